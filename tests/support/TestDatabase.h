// A fresh database on the tests' private MariaDB server, per test.
//
// The server comes from scripts/test_mariadb.sh, whose environment file
// exports ZV_TEST_MYSQL_HOST, ZV_TEST_MYSQL_PORT, ZV_TEST_MYSQL_USER and
// ZV_TEST_MYSQL_PASSWORD (and MYSQL_TCP_PORT, through which the code under
// test, which always connects on the client library's default port, reaches
// the same server). When they are missing the constructor throws
// std::runtime_error telling how to start the server: database tests never
// skip silently.
//
// The constructor creates a database with a unique name and loads
// db/schema.sql into it; the destructor drops it. TestDatabase has its own
// connection (latin1), separate from the code under test.
#pragma once

#include <mysql.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TestDatabase {
 public:
  using Row = std::vector<std::string>;

  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Environment of the private server (throws when missing).
  static std::string host();
  static unsigned port();
  static std::string user();
  static std::string password();
  // Path of db/schema.sql in the source tree.
  static std::string schemaPath();

  const std::string& name() const { return name_; }

  // Writes "<gameDir>/addons/zelvarin/zelvarin.ini" with the Mysql section
  // (Username, Password, Ip 127.0.0.1, Database = this database), followed
  // by extraText (for example an [Ircbot] section). Creates the directories.
  void writePluginIni(const std::string& gameDir, const std::string& extraText = "") const;

  // Runs statements (several may be separated by ";"); throws
  // std::runtime_error with the server's message when one fails.
  void exec(const std::string& sql);
  // Rows of a query, every value as its bytes ("NULL" for SQL NULL); throws
  // on failure.
  std::vector<Row> query(const std::string& sql);
  // Column 1 of row 1 ("" when there is no row).
  std::string scalar(const std::string& sql);
  long long rowCount(const std::string& table);
  // For code under test that writes its rows from a worker thread a moment
  // after the call that caused them (a loaded plug-in): the rows of the
  // query as soon as they equal `expected`, read again every few
  // milliseconds; the last rows read when `timeout` ran out (so a failed
  // comparison shows them).
  std::vector<Row> awaitRows(const std::string& sql, const std::vector<Row>& expected,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for column 1 of row 1.
  std::string awaitScalar(const std::string& sql, const std::string& expected,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The text as a quoted-literal body for this connection.
  std::string escape(const std::string& text);

  MYSQL* handle() { return conn_; }

  // Called before every read (query, scalar, rowCount): the core fixture
  // waits there for the database worker to write what was queued.
  void setBeforeRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }

 private:
  void dropAndClose();

  std::function<void()> beforeRead_;
  MYSQL* conn_ = nullptr;
  std::string name_;
};
