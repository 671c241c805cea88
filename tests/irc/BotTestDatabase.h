// A fresh database with the schema on the tests' private MariaDB server (see
// scripts/test_mariadb.sh; its environment file gives ZV_TEST_MYSQL_HOST,
// _PORT, _USER, _PASSWORD and MYSQL_TCP_PORT, through which the bot, which
// connects on the client library's default port, reaches the same server).
// Without that environment the constructor throws: database tests never
// skip silently. The database is dropped with the object.
#pragma once

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class BotTestDatabase {
 public:
  BotTestDatabase() {
    const char* host = std::getenv("ZV_TEST_MYSQL_HOST");
    const char* port = std::getenv("ZV_TEST_MYSQL_PORT");
    const char* user = std::getenv("ZV_TEST_MYSQL_USER");
    const char* password = std::getenv("ZV_TEST_MYSQL_PASSWORD");
    if (host == nullptr || port == nullptr || user == nullptr || password == nullptr) {
      throw std::runtime_error(
          "no test database: run scripts/test_mariadb.sh start build/test-services.env && . build/test-services.env");
    }
    user_ = user;
    password_ = password;
    conn_ = mysql_init(nullptr);
    if (mysql_real_connect(conn_, host, user, password, nullptr, static_cast<unsigned>(std::atoi(port)), nullptr,
                           CLIENT_MULTI_STATEMENTS) == nullptr) {
      std::string error = mysql_error(conn_);
      mysql_close(conn_);
      throw std::runtime_error("test database: " + error);
    }
    static std::atomic<int> counter{0};
    name_ = "zv_bot_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    exec("DROP DATABASE IF EXISTS " + name_ + "; CREATE DATABASE " + name_ + "; USE " + name_);
    std::ifstream schema(std::string(ZV_SOURCE_DIR) + "/db/schema.sql");
    std::stringstream text;
    text << schema.rdbuf();
    exec(text.str());
  }

  ~BotTestDatabase() {
    if (conn_ == nullptr) return;
    try {
      exec("DROP DATABASE IF EXISTS " + name_);
    } catch (...) {
    }
    mysql_close(conn_);
  }
  BotTestDatabase(const BotTestDatabase&) = delete;
  BotTestDatabase& operator=(const BotTestDatabase&) = delete;

  // Runs statements (several may be separated by ";"); throws on failure.
  void exec(const std::string& sql) {
    if (mysql_real_query(conn_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      throw std::runtime_error("test database: " + std::string(mysql_error(conn_)) + " in " + sql.substr(0, 200));
    }
    do {
      MYSQL_RES* result = mysql_store_result(conn_);
      if (result != nullptr) mysql_free_result(result);
    } while (mysql_next_result(conn_) == 0);
    if (mysql_errno(conn_) != 0) throw std::runtime_error("test database: " + std::string(mysql_error(conn_)));
  }

  // The rows of a query, each a list of its fields ("NULL" for a null).
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    if (mysql_real_query(conn_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      throw std::runtime_error("test database: " + std::string(mysql_error(conn_)) + " in " + sql.substr(0, 200));
    }
    std::vector<std::vector<std::string>> rows;
    MYSQL_RES* result = mysql_store_result(conn_);
    if (result == nullptr) return rows;
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      std::vector<std::string>& out = rows.emplace_back();
      for (unsigned i = 0; i < fields; ++i) out.push_back(row[i] != nullptr ? std::string(row[i], lengths[i]) : "NULL");
    }
    mysql_free_result(result);
    return rows;
  }

  // A staff member with an IRC account and a level per server value.
  void addStaff(const std::string& account, const std::vector<std::pair<int, int>>& levels) {
    const int staffId = ++staff_;
    exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + std::to_string(staffId) + ", 'player" +
         std::to_string(staffId) + "', '" + account + "')");
    exec("INSERT INTO steamids (staffid, steamid) VALUES (" + std::to_string(staffId) + ", 'STEAM_0:1:" +
         std::to_string(1000 + staffId) + "')");
    for (const auto& [serverValue, level] : levels) {
      const int groupId = ++groups_;
      exec("INSERT INTO usergroups (id, userlevel) VALUES (" + std::to_string(groupId) + ", " +
           std::to_string(level) + ")");
      exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + std::to_string(staffId) + ", " +
           std::to_string(groupId) + ", " + std::to_string(serverValue) + ")");
    }
  }

  // Takes every right of the account away.
  void removeStaff(const std::string& account) {
    exec("DELETE s FROM servers s JOIN staff t ON t.id = s.staffid WHERE t.ircauth = '" + account + "'");
  }

  // The daemon's [Mysql] section for this database.
  std::string mysqlSection() const {
    return "[Mysql]\nUser = " + user_ + "\nPassword = " + password_ + "\nIp = 127.0.0.1\nDatabase = " + name_ + "\n";
  }

 private:
  MYSQL* conn_ = nullptr;
  std::string name_;
  std::string user_;
  std::string password_;
  int staff_ = 0;
  int groups_ = 0;
};
