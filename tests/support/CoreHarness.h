// A fresh core on a fresh in-memory engine, without GoogleTest: what the
// tests' fixture (CoreTestFixture.h) and the benchmarks start from.
//
// Constructor: MySQL client library initialised; queued engine calls
// dropped; database failure counter and wall clock reset; a TestEngine
// (the constructing thread is the engine thread); the error log pointed at
// <engine scratch dir>/zelvarin_error.txt; library warnings routed to the
// engine's log; the player table freed and the globals at their load values
// (maxplayers 32, gametype 0, changing_maps false, nexttime 0); the nine
// managers created (zv_CreateManagers).
// Destructor: queued engine calls dropped, the managers deleted (outside the
// core mutex: do not destroy a harness while holding it), the player table
// freed, everything above restored.
//
// openDatabase gives programs without GoogleTest (the benchmarks) what
// CoreDbTestFixture gives a test: a fresh database with the plug-in INI file
// pointing at it.
//
// One harness at a time (one TestEngine at a time).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "TestEngine.h"

class TestDatabase;

class CoreHarness {
 public:
  explicit CoreHarness(const std::string& gameName = "cstrike");
  ~CoreHarness();
  CoreHarness(const CoreHarness&) = delete;
  CoreHarness& operator=(const CoreHarness&) = delete;

  TestEngine& eng() { return *engine_; }

  // Waits until the database worker has done what it can now (rows written
  // or waiting for the database, tasks run) and runs, on this thread (the
  // engine thread), the calls it queued for the engine: log lines, the
  // lists of a map-start reload, the synchronisation's commands. False when
  // the worker did not come to rest within the timeout.
  bool settleDatabase(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // True when the private MariaDB server's environment is set; otherwise
  // false, with why telling how to start it (for benchmarks' own message).
  static bool databaseEnvironmentPresent(std::string& why);

  // A fresh database on the private MariaDB server (schema loaded) with the
  // plug-in INI file pointing at it written into the engine's game
  // directory. Null, with why telling what is missing or what failed, when
  // the server's environment is not set or the database cannot be made.
  std::unique_ptr<TestDatabase> openDatabase(std::string& why);

 private:
  std::unique_ptr<TestEngine> engine_;
};
