// A simulated Source server with the plug-in loaded, for the benchmarks:
// records off, failures printed, and (when the private MariaDB server's
// environment is set) a database with staff members loaded at map start.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "SourceServer.h"
#include "TestDatabase.h"

class SourceBenchServer {
 public:
  SourceBenchServer() : server_(std::make_unique<zvsim::SourceServer>("cstrike")) {
    server_->setFailureCallback([](const std::string& what) { std::fprintf(stderr, "engine: %s\n", what.c_str()); });
    if (std::getenv("ZV_TEST_MYSQL_HOST") != nullptr) {
      db_ = std::make_unique<TestDatabase>();
      db_->writePluginIni(server_->gameDir());
    }
    std::string why;
    if (!server_->load(ZV_PLUGIN_PATH, &why)) {
      std::fprintf(stderr, "cannot load the plug-in: %s\n", why.c_str());
      std::exit(1);
    }
  }
  ~SourceBenchServer() {
    server_.reset();
    db_.reset();
  }

  zvsim::SourceServer& srv() { return *server_; }
  TestDatabase* db() { return db_.get(); }

  // Starts a map and waits for its map-start reload.
  void startMap(int maxClients = 32) {
    server_->changeLevel("de_dust", maxClients);
    server_->runUntil([&]() { return server_->countLog("zv_Reload LEAVE") + server_->countLog("Error ini") > 0; },
                      4.0f);
  }

  // Players joined and through their join checks (best effort).
  void fill(int count, int firstSteamNumber = 100) {
    for (int i = 1; i <= count; ++i) {
      server_->join("player" + std::to_string(i), "STEAM_0:0:" + std::to_string(firstSteamNumber + i));
    }
    server_->runFor(2.5f);
  }

  void addStaff(int id, const std::string& steamId, int level) {
    if (!db_) return;
    const std::string n = std::to_string(id);
    db_->exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + n + ", 'staff" + n + "', 'auth" + n + "')");
    db_->exec("INSERT INTO steamids (staffid, steamid) VALUES (" + n + ", '" + steamId + "')");
    db_->exec("INSERT INTO usergroups (id, userlevel) VALUES (" + n + ", " + std::to_string(level) + ")");
    db_->exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + n + ", " + n + ", 1)");
  }

 private:
  std::unique_ptr<zvsim::SourceServer> server_;
  std::unique_ptr<TestDatabase> db_;
};

// The one server of a benchmark program, set up by setup on first use.
template <class Setup>
SourceBenchServer& sharedBenchServer(Setup setup) {
  static SourceBenchServer server;
  static bool ready = false;
  if (!ready) {
    ready = true;
    setup(server);
  }
  return server;
}
