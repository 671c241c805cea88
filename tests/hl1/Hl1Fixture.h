// Fixtures of the Half-Life 1 plug-in tests: one simulated Metamod server per
// test program (the plug-in library is loaded once and stays loaded), run
// from a scratch directory whose game directory holds the plug-in's INI file.
//
// Hl1Test: each test starts with the plug-in attached, a map started and
// its map-start reload done, and ends with every client gone, the map ended
// and the plug-in detached. Engine failures (a message in a message, a call
// off the engine thread, ...) fail the running test.
// Hl1DbTest: the same with a fresh database on the private MariaDB server,
// written into the plug-in's INI file (and an [Ircbot] section when asked).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Hl1Support.h"

namespace hl1test {

class Hl1Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs before the map starts (database, INI file, variables).
  virtual void prepare() {}
  // Frames until the map-start reload ran (it is due 0.5 s after map start
  // and reads the database on the plug-in's database worker; it ends with
  // the exec of the configuration file).
  void startMap(const std::string& map = "de_dust", int maxClients = 32);
  // Frames of a millisecond, at real-time pace, until done() holds (true)
  // or `wallSeconds` of real time ran out (false): for what the plug-in's
  // worker threads hand to the engine thread.
  bool runUntil(const std::function<bool()>& done, double wallSeconds = 10.0);
  // Whether the map-start reload ended (it ends with the exec of the
  // configuration file) since the records were last cleared.
  bool reloadEnded() const;
  // Frames until the map-start reload ended, after a map start or an attach
  // while a map runs (false when it did not).
  bool awaitReload();
  // "zv_kick NAME bye" at the server console: the engine gets the kick of
  // the slot's user id and the client leaves.
  void consoleKick(int slot, const std::string& name);

  hlsim::HlServer& sv() { return *server_; }
  // Log lines that contain the text.
  size_t countLog(const std::string& text) const { return server_->countLog(text); }

  hlsim::HlServer* server_ = nullptr;
  bool startMapInSetUp_ = true;
};

class Hl1DbTest : public Hl1Test {
 protected:
  void prepare() override;
  void TearDown() override;
  // Extra INI text (an [Ircbot] section) written before the map starts.
  virtual std::string extraIni() const { return ""; }
  TestDatabase& db() { return *db_; }

  std::unique_ptr<TestDatabase> db_;
};

}  // namespace hl1test
