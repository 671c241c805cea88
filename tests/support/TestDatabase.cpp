/*
 * Gives each test a database of its own on the private server. The constructor reads the server
 * settings from the environment and opens a latin1 connection with multi-statements enabled. It
 * then creates a uniquely named database, selects it and runs the schema file as one
 * multi-statement text. exec, query and the await variants all share this one connection, so each
 * call reads every result before it returns and the next call finds the connection idle.
 * dropAndClose runs from the destructor and from a failing constructor, and it drops the database
 * only once its name has been recorded.
 */
#include "TestDatabase.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Database.h"

#ifndef ZV_SCHEMA_SQL_PATH
#error "ZV_SCHEMA_SQL_PATH must name db/schema.sql"
#endif

namespace {

// An empty value is treated like an unset one: both throw, so no test connects with a blank
// setting.
std::string requireEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') {
    throw std::runtime_error(std::string("TestDatabase: environment variable ") + name +
                             " is not set. Database tests need the private MariaDB server: run "
                             "`scripts/test_mariadb.sh start /tmp/zv.env && . /tmp/zv.env` first.");
  }
  return value;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("TestDatabase: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id separates parallel test processes, and the counter separates databases within one
// process. The steady clock's ticks, reduced modulo 1000000007, are added on top; a name looks
// like zvtest_4242_0_123456.
std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "zvtest_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(counter++) + "_" +
         std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
}

}  // namespace

std::string TestDatabase::host() { return requireEnv("ZV_TEST_MYSQL_HOST"); }
unsigned TestDatabase::port() { return static_cast<unsigned>(std::stoul(requireEnv("ZV_TEST_MYSQL_PORT"))); }
std::string TestDatabase::user() { return requireEnv("ZV_TEST_MYSQL_USER"); }
std::string TestDatabase::password() { return requireEnv("ZV_TEST_MYSQL_PASSWORD"); }
std::string TestDatabase::schemaPath() { return ZV_SCHEMA_SQL_PATH; }

// All the settings are read before the client library allocates anything, so a missing variable
// throws while there is nothing yet to clean up.
TestDatabase::TestDatabase() {
  // The code under test connects on the client library's default port.
  requireEnv("MYSQL_TCP_PORT");
  const std::string h = host();
  const unsigned p = port();
  const std::string u = user();
  const std::string pw = password();
  zv::dbLibraryInit();
  conn_ = mysql_init(nullptr);
  if (conn_ == nullptr) throw std::runtime_error("TestDatabase: mysql_init failed");
  mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "latin1");
  if (mysql_real_connect(conn_, h.c_str(), u.c_str(), pw.c_str(), nullptr, p, nullptr, CLIENT_MULTI_STATEMENTS) ==
      nullptr) {
    const std::string why = mysql_error(conn_);
    mysql_close(conn_);
    conn_ = nullptr;
    throw std::runtime_error("TestDatabase: cannot connect to " + h + ":" + std::to_string(p) + ": " + why);
  }
  try {
    const std::string name = uniqueName();
    // name_ is set only after CREATE succeeds, so dropAndClose never drops a database that this
    // object did not create.
    exec("CREATE DATABASE `" + name + "` CHARACTER SET latin1");
    name_ = name;
    if (mysql_select_db(conn_, name_.c_str()) != 0) {
      throw std::runtime_error("TestDatabase: cannot use " + name_ + ": " + mysql_error(conn_));
    }
    // The schema runs as one multi-statement text. exec reads each result, so a statement that
    // fails partway through throws here and the catch below drops the database.
    exec(readFile(schemaPath()));
  } catch (...) {
    dropAndClose();  // the destructor does not run for a half-built object
    throw;
  }
}

TestDatabase::~TestDatabase() { dropAndClose(); }

void TestDatabase::dropAndClose() {
  // conn_ is cleared at the end, so a second call returns at once; a constructor that failed to
  // connect has already cleared it.
  if (conn_ == nullptr) return;
  if (!name_.empty()) {
    const std::string drop = "DROP DATABASE IF EXISTS `" + name_ + "`";
    // The drop's result is not checked, and teardown goes on to close the connection whatever the
    // server answers.
    mysql_real_query(conn_, drop.data(), drop.size());
    // Drain whatever a failed multi-statement text left behind.
    while (mysql_next_result(conn_) == 0) {
      MYSQL_RES* rows = mysql_store_result(conn_);
      if (rows != nullptr) mysql_free_result(rows);
    }
  }
  mysql_close(conn_);
  conn_ = nullptr;
}

void TestDatabase::writePluginIni(const std::string& gameDir, const std::string& extraText) const {
  const std::filesystem::path dir = std::filesystem::path(gameDir) / "addons" / "zelvarin";
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / "zelvarin.ini", std::ios::binary | std::ios::trunc);
  out << "[Mysql]\n"
      << "Username = " << user() << "\n"
      << "Password = " << password() << "\n"
      << "Ip = 127.0.0.1\n"
      << "Database = " << name_ << "\n";
  if (!extraText.empty()) out << "\n" << extraText;
  if (!out) throw std::runtime_error("TestDatabase: cannot write the plug-in INI file in " + dir.string());
}

void TestDatabase::exec(const std::string& sql) {
  // Only the first statement's error shows up here; errors in later statements of a
  // multi-statement text surface through mysql_next_result below.
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    throw std::runtime_error("TestDatabase: statement failed (" + std::string(mysql_error(conn_)) + "): " + sql);
  }
  // Every result of a multi-statement text, so that an error in a later
  // statement is reported and the connection is ready for the next call.
  for (;;) {
    MYSQL_RES* rows = mysql_store_result(conn_);
    if (rows != nullptr) mysql_free_result(rows);
    const int next = mysql_next_result(conn_);
    // mysql_next_result returns -1 when no result is left, 0 when another is ready, and above 0
    // when the next statement failed. The text quoted in that message is cut to 2000 characters,
    // because bulk inserts can be very long.
    if (next == -1) break;
    if (next > 0) {
      throw std::runtime_error("TestDatabase: statement failed (" + std::string(mysql_error(conn_)) + ") in: " +
                               sql.substr(0, 2000));
    }
  }
}

std::vector<TestDatabase::Row> TestDatabase::query(const std::string& sql) {
  // The hook runs before every query, and awaitRows and awaitScalar call it again on each retry
  // through query.
  if (beforeRead_) beforeRead_();
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    throw std::runtime_error("TestDatabase: query failed (" + std::string(mysql_error(conn_)) + "): " + sql);
  }
  MYSQL_RES* rows = mysql_store_result(conn_);
  std::vector<Row> out;
  // A missing result set is normal for a statement without columns (field count 0) and an error
  // otherwise.
  if (rows == nullptr) {
    if (mysql_field_count(conn_) != 0) {
      throw std::runtime_error("TestDatabase: cannot read rows (" + std::string(mysql_error(conn_)) + "): " + sql);
    }
    return out;
  }
  const unsigned columns = mysql_num_fields(rows);
  while (MYSQL_ROW row = mysql_fetch_row(rows)) {
    const unsigned long* lengths = mysql_fetch_lengths(rows);
    Row values;
    for (unsigned i = 0; i < columns; ++i) {
      // The lengths keep values with embedded zero bytes whole. SQL NULL becomes the text "NULL",
      // which reads the same as a stored string "NULL".
      values.push_back(row[i] != nullptr ? std::string(row[i], lengths[i]) : std::string("NULL"));
    }
    out.push_back(std::move(values));
  }
  mysql_free_result(rows);
  return out;
}

std::string TestDatabase::scalar(const std::string& sql) {
  const std::vector<Row> rows = query(sql);
  // No row, or a row with no columns, gives an empty string, which awaitScalar compares like any
  // other value.
  if (rows.empty() || rows[0].empty()) return std::string();
  return rows[0][0];
}

namespace {

// Reads a value again every few milliseconds until it is the expected one
// or the time ran out; the last value read.
template <class Value, class Read>
Value readUntil(const Value& expected, std::chrono::milliseconds timeout, Read read) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Value value = read();
    // The deadline is checked only after a read, so even a zero timeout reads once and returns
    // that value.
    if (value == expected || std::chrono::steady_clock::now() >= deadline) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::vector<TestDatabase::Row> TestDatabase::awaitRows(const std::string& sql, const std::vector<Row>& expected,
                                                       std::chrono::milliseconds timeout) {
  return readUntil(expected, timeout, [&]() { return query(sql); });
}

std::string TestDatabase::awaitScalar(const std::string& sql, const std::string& expected,
                                      std::chrono::milliseconds timeout) {
  return readUntil(expected, timeout, [&]() { return scalar(sql); });
}

long long TestDatabase::rowCount(const std::string& table) {
  // The table name goes between backticks without escaping, and std::stoll throws if the count
  // comes back as an empty string.
  return std::stoll(scalar("SELECT COUNT(*) FROM `" + table + "`"));
}

std::string TestDatabase::escape(const std::string& text) {
  // Twice the length plus one is the worst case, where every byte is escaped, plus the terminator.
  // The buffer is then trimmed to the length the library reports.
  std::string buffer(text.size() * 2 + 1, '\0');
  const unsigned long n = mysql_real_escape_string(conn_, &buffer[0], text.data(), text.size());
  buffer.resize(n);
  return buffer;
}
