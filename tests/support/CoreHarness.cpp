/*
 * Builds and tears down a fresh core for tests. The constructor first resets process-wide state
 * (client library, queued engine calls, SQL state, logged-once set, wall clock), then makes the
 * TestEngine, and only then, under the core lock, resets the player table and globals and creates
 * the managers. The destructor undoes this in roughly reverse order, with the managers destroyed
 * outside the lock. settleDatabase alternates between waiting for the database worker and running
 * a frame until neither has work left, and openDatabase builds a TestDatabase once the environment
 * check passes.
 */
#include "CoreHarness.h"

#include <cstdlib>
#include <exception>

#include "CoreThreading.h"
#include "EngineAccess.h"
#include "Database.h"
#include "DatabaseWorker.h"
#include "Helpers.h"
#include "PlayerTable.h"
#include "TestDatabase.h"

CoreHarness::CoreHarness(const std::string& gameName) {
  zv::dbLibraryInit();
  zv::clearEngineQueue();
  zv::resetSqlStateForTests();
  zv_ResetLoggedOnceForTests();
  zv::setWallClockForTests(nullptr);
  // The engine must exist before the next line, because the error log path is taken from its
  // scratch directory.
  engine_ = std::make_unique<TestEngine>(gameName);
  HLPR_SetErrorLogPath(engine_->errorLogPath().c_str());
  // The lock is held until the constructor returns, so it also covers the manager creation and the
  // warning sink below.
  zv::CoreLock lock;
  zv_ResetPlayerTable();
  maxplayers = kMaxClients;
  gametype = 0;
  changing_maps = false;
  nexttime = 0.0f;
  zv_CreateManagers();
  // Warnings straight into the engine's log, also from other threads, so
  // that tests see them without waiting for a frame.
  HLPR_SetWarningSink(&TestEngine::warningSink);
}

CoreHarness::~CoreHarness() {
  zv::clearEngineQueue();
  zv_DestroyManagers();  // never under the core mutex: the link listener joins threads
  // Cleared a second time to drop any engine calls queued while the managers were being destroyed.
  zv::clearEngineQueue();
  {
    zv::CoreLock lock;
    zv_ResetPlayerTable();
  }
  zv::setWallClockForTests(nullptr);
  zv::resetSqlStateForTests();
  HLPR_SetWarningSink(nullptr);
  HLPR_SetErrorLogPath(nullptr);
  // The engine goes last, after the log path and warning sink that refer to it have been detached.
  engine_.reset();
}

bool CoreHarness::settleDatabase(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A frame's calls may queue more database work: until both rest.
  for (;;) {
    // After the deadline this difference is negative; the next line clamps it to zero, so
    // dbWaitIdle only polls and a busy worker makes this return false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!zv::dbWaitIdle(left > std::chrono::milliseconds(0) ? left : std::chrono::milliseconds(0))) return false;
    if (zv::pendingEngineCalls() == 0) return true;
    // Running a frame executes the queued engine calls, which may queue more database work; that
    // is why the loop goes back to waiting.
    engine_->frame();
  }
}

bool CoreHarness::databaseEnvironmentPresent(std::string& why) {
  // The first variable that is unset or empty ends the check, and why names that one.
  for (const char* name : {"ZV_TEST_MYSQL_HOST", "ZV_TEST_MYSQL_PORT", "ZV_TEST_MYSQL_USER",
                           "ZV_TEST_MYSQL_PASSWORD", "MYSQL_TCP_PORT"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
      why = std::string(name) +
            " is not set: start the private MariaDB server with "
            "`scripts/test_mariadb.sh start /tmp/zv.env && . /tmp/zv.env` first.";
      return false;
    }
  }
  return true;
}

std::unique_ptr<TestDatabase> CoreHarness::openDatabase(std::string& why) {
  if (!databaseEnvironmentPresent(why)) return nullptr;
  // Building the database or writing the INI file may throw; the exception becomes a null result
  // with its message in why.
  try {
    auto db = std::make_unique<TestDatabase>();
    db->writePluginIni(engine_->gameDir());
    return db;
  } catch (const std::exception& e) {
    why = e.what();
    return nullptr;
  }
}
