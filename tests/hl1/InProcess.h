// The fixture of the unit tests that link the plug-in into the test program:
// the simulated server gets the plug-in's entry points instead of loading the
// library, so that a test reads and sets the core's state (the player table,
// the managers) directly while the engine's side is driven through the
// simulator's hooks. The core mutex is held by the test's thread, which is
// the engine thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreThreading.h"
#include "EngineAccess.h"
#include "Exports.h"
#include "HlServer.h"
#include "Hl1Plugin.h"
#include "Hl1Support.h"
#include "PlayerTable.h"


namespace hl1test {

// The program's server, made at the first call with that call's options
// (another game: a test program's global environment calls it first).
inline hlsim::HlServer& inProcessServer(const hlsim::HlServer::Options& options = hlsim::HlServer::Options()) {
  static std::unique_ptr<hlsim::HlServer> instance;
  if (!instance) {
    if (chdir(scratchDir().c_str()) != 0) throw std::runtime_error("cannot enter the scratch directory");
    hlsim::HlServer::EntryPoints entries;
    entries.give = GiveFnptrsToDll;
    entries.query = Meta_Query;
    entries.attach = Meta_Attach;
    entries.detach = Meta_Detach;
    instance = std::make_unique<hlsim::HlServer>(entries, options);
  }
  return *instance;
}

// Attached, a Counter-Strike map started (its reload done) and Alice (slot 1)
// and Bob (slot 2) in the game; everybody leaves and the plug-in detaches at
// the end.
class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = &inProcessServer();
    s->setFailureHandler([](const std::string& what) { ADD_FAILURE() << "engine failure: " << what; });
    s->clearViolations();
    s->resetPluginCvars();
    if (!s->attached()) {
      ASSERT_TRUE(s->load());
    }
    prepare();
    s->activate(map_, 32);
    s->runFor(1.6f);
    s->join(1, "Alice", "STEAM_0:1:1");
    s->join(2, "Bob", "STEAM_0:1:2");
    s->runFor(1.1f);
    s->clearRecords();
  }
  void TearDown() override {
    for (int slot = 1; slot <= hlsim::kMaxClients; ++slot) s->disconnect(slot);
    s->deactivate();
    s->detach();
  }
  virtual void prepare() {}

  // Last pre-hook result of a client command.
  META_RES command(int slot, const std::string& text) {
    s->clientCommand(slot, text);
    return s->lastResult();
  }

  hlsim::HlServer* s = nullptr;
  std::string map_ = "de_dust";
  zv::CoreLock lock_;
};

}  // namespace hl1test
