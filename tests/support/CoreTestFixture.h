// GoogleTest fixtures of the core's tests (header-only; gtest only here).
//
// CoreTestFixture gives every test a fresh core on a fresh in-memory engine
// (a CoreHarness, see CoreHarness.h: TestEngine on this thread, error log in
// the engine's scratch directory, warnings to the engine's log, free player
// table, globals at their load values, the nine managers), and the engine's
// violations (off-thread engine calls) fail the test. TearDown deletes the
// managers outside the core mutex and restores everything.
// No map is started: call eng().mapStart(...) when the test needs one.
//
// CoreDbTestFixture adds a fresh database on the private MariaDB server
// (TestDatabase, schema loaded) and writes the plug-in INI file pointing at
// it into the engine's game directory. Without the ZV_TEST_MYSQL_*
// environment its SetUp fails with a message saying how to start the server.
// rows(table) reads a whole table back. Database work runs on the core's
// database worker: every read through db() first waits until the worker has
// written what was queued, and settle() also runs the calls the worker
// queued for the engine thread (log lines, the lists of a map-start reload,
// the synchronisation's commands); call it before looking at those.
//
// countOf(records, text) counts the entries of an engine record list (the
// commands, prints or console lines TestEngine keeps) that are the text.
//
// The header includes the core's manager headers, EngineAccess.h,
// EnginePrimitives.h, Lifecycle.h and Database.h for the tests' convenience.
//
// Derive your own fixture: class MyTest : public CoreTestFixture {...};
// When you override SetUp/TearDown, call the base's first/last.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "Database.h"
#include "DatabaseWorker.h"
#include "EngineAccess.h"
#include "EnginePrimitives.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "Helpers.h"
#include "Lifecycle.h"
#include "MapCycle.h"
#include "PlayerManager.h"
#include "PlayerTable.h"
#include "PositionManager.h"
#include "TestDatabase.h"
#include "TestEngine.h"
#include "TimeManager.h"
#include "VoteManager.h"
#include "Zvtb.h"

// How many entries of a record list (engine commands, prints, console
// lines) are exactly the text.
inline std::size_t countOf(const std::vector<std::string>& records, const std::string& text) {
  return static_cast<std::size_t>(std::count(records.begin(), records.end(), text));
}

class CoreTestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<CoreHarness>(gameName());
    eng().setFailureCallback([](const std::string& what) { ADD_FAILURE() << "engine violation: " << what; });
  }

  void TearDown() override { harness_.reset(); }

  // Last component of the engine's game directory (decides the game kind).
  virtual std::string gameName() const { return "cstrike"; }

  TestEngine& eng() { return harness_->eng(); }
  CoreHarness& harness() { return *harness_; }
  // The database worker's work done and its results run on the engine
  // thread (CoreHarness::settleDatabase); fails the test when it hangs.
  void settle() { ASSERT_TRUE(harness_->settleDatabase()) << "the database worker did not come to rest"; }
  std::string errorLog() const { return harness_->eng().errorLogText(); }
  player_t* slot(int index) { return &players[index]; }

  // Replaces the core's wall clock (zv::wallClock) by a clock the test sets.
  static void setWallClock(std::time_t now) {
    clockNow().store(now);
    zv::setWallClockForTests(&fixedClock);
  }
  static void advanceWallClock(std::time_t seconds) { clockNow().fetch_add(seconds); }

 private:
  static std::atomic<std::time_t>& clockNow() {
    static std::atomic<std::time_t> now{0};
    return now;
  }
  static std::time_t fixedClock() { return clockNow().load(); }

  std::unique_ptr<CoreHarness> harness_;
};

class CoreDbTestFixture : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    db_ = std::make_unique<TestDatabase>();
    db_->writePluginIni(eng().gameDir(), extraIniText());
    // A test reads the tables as they are once the rows queued so far are
    // written (or wait for a database that does not answer).
    db_->setBeforeRead([]() { EXPECT_TRUE(zv::dbWaitIdle(std::chrono::seconds(30))) << "database worker busy"; });
  }

  void TearDown() override {
    CoreTestFixture::TearDown();
    db_.reset();
  }

  // Appended to the plug-in INI file after the Mysql section.
  virtual std::string extraIniText() const { return ""; }

  TestDatabase& db() { return *db_; }

  // Every row of a table, in the order of its first column, once the
  // database worker has written what was queued.
  std::vector<TestDatabase::Row> rows(const std::string& table) {
    settle();
    return db().query("SELECT * FROM " + table + " ORDER BY 1");
  }

 private:
  std::unique_ptr<TestDatabase> db_;
};
