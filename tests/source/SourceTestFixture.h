// GoogleTest fixtures of the Source plug-in's tests: the simulated Source
// server (sim/source) loading the built zelvarin_source library.
//
// SourceTest: a fresh simulated server per test whose engine failures
// (off-thread calls, bad indexes, oversized messages) fail the test; load()
// loads the plug-in. TearDown unloads it and closes the library, so every
// test starts from a fresh copy of the plug-in.
//
// SourceDbTest adds a fresh database on the private MariaDB server with the
// plug-in INI file pointing at it, loads the plug-in, and offers the steps
// most tests take: a map whose map-start reload has run, staff members, and
// players who joined and passed the join checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SourceServer.h"
#include "TestDatabase.h"
#include "ProcessCounts.h"

namespace source_test {

inline std::size_t countOf(const std::vector<std::string>& records, const std::string& text) {
  return static_cast<std::size_t>(std::count(records.begin(), records.end(), text));
}

inline long indexOf(const std::vector<std::string>& records, const std::string& text) {
  auto it = std::find(records.begin(), records.end(), text);
  return it == records.end() ? -1 : static_cast<long>(it - records.begin());
}

using zv_test::ThreadBaseline;

// A staff member with a user level on server 1.
inline void addStaff(TestDatabase& db, int id, const std::string& name, const std::string& steamId, int level) {
  const std::string n = std::to_string(id);
  db.exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + n + ", '" + db.escape(name) + "', 'auth" + n + "')");
  db.exec("INSERT INTO steamids (staffid, steamid) VALUES (" + n + ", '" + db.escape(steamId) + "')");
  db.exec("INSERT INTO usergroups (id, userlevel) VALUES (" + std::to_string(id * 100) + ", " + std::to_string(level) +
          ")");
  db.exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + n + ", " + std::to_string(id * 100) +
          ", 1)");
}

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<zvsim::SourceServer>(gameName());
    server_->setFailureCallback([](const std::string& what) { ADD_FAILURE() << "engine: " << what; });
  }
  void TearDown() override { server_.reset(); }

  virtual std::string gameName() const { return "cstrike"; }

  zvsim::SourceServer& srv() { return *server_; }

  // Loads the built plug-in; a failure fails the test.
  bool load() {
    std::string why;
    const bool ok = srv().load(ZV_PLUGIN_PATH, &why);
    if (!ok) ADD_FAILURE() << "load: " << why;
    return ok;
  }

  // Runs frames (at real-time pace, so the plug-in's timer keeps up) until
  // the buffer line was run.
  bool runUntilRun(const std::string& line, float engineSeconds = 3.0f) {
    return srv().runUntil([&]() { return countOf(srv().serverCommandsRun(), line) != 0; }, engineSeconds);
  }

  std::string dump() const { return server_->transcript(); }

 private:
  std::unique_ptr<zvsim::SourceServer> server_;
};

class SourceDbTest : public SourceTest {
 protected:
  void SetUp() override {
    SourceTest::SetUp();
    db_ = std::make_unique<TestDatabase>();
    db_->writePluginIni(srv().gameDir(), extraIniText());
    if (!loadPlugin()) return;
    ASSERT_TRUE(load());
  }
  void TearDown() override {
    SourceTest::TearDown();
    db_.reset();
  }

  virtual std::string extraIniText() const { return ""; }
  // False: the test loads the plug-in itself.
  virtual bool loadPlugin() const { return true; }

  TestDatabase& db() { return *db_; }

  // A map whose map-start reload has run (it ends with the config exec);
  // the records start empty.
  void startMap(const std::string& map = "de_dust", int maxClients = 32) {
    srv().clearRecords();
    srv().changeLevel(map, maxClients);
    ASSERT_TRUE(runUntilRun("exec zelvarin.cfg")) << dump();
  }

  // Players who joined, all at once, and passed the join checks (their log
  // lines); their slots in order.
  std::vector<int> joinAllAndCheck(const std::vector<std::pair<std::string, std::string>>& namesAndSteamIds) {
    std::vector<int> slots;
    for (const auto& p : namesAndSteamIds) {
      slots.push_back(srv().join(p.first, p.second));
      EXPECT_NE(slots.back(), 0);
    }
    EXPECT_TRUE(srv().runUntil(
        [&]() {
          for (const auto& p : namesAndSteamIds) {
            if (!srv().containsLog("[ZELVARIN] Player " + p.second + " connected with level")) return false;
          }
          return true;
        },
        3.0f))
        << dump();
    return slots;
  }

  // A player who joined and passed the join checks (their log line).
  int joinAndCheck(const std::string& name, const std::string& steamId) { return joinAllAndCheck({{name, steamId}})[0]; }

 private:
  std::unique_ptr<TestDatabase> db_;
};

// An admin with the rights adminRights() (slot 1) and bob (slot 2), both
// past the join checks, on a map whose reload has run; the records start
// empty. prepareDatabase() adds what the test needs before the map starts.
class AdminAndBobTest : public SourceDbTest {
 protected:
  void SetUp() override {
    SourceDbTest::SetUp();
    if (HasFatalFailure()) return;
    addStaff(db(), 1, "Admin", "STEAM_0:0:1", adminRights());
    prepareDatabase();
    startMap();
    if (HasFatalFailure()) return;
    const auto slots = joinAllAndCheck({{"Admin", "STEAM_0:0:1"}, {"bob", "STEAM_0:1:4"}});
    admin = slots[0];
    bob = slots[1];
    srv().runFor(0.2f);
    srv().clearRecords();
  }

  virtual int adminRights() const = 0;
  virtual void prepareDatabase() {}

  int admin = 0;
  int bob = 0;
};

}  // namespace source_test
