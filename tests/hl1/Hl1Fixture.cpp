/*
 * Drives the shared simulated server through each test's life. SetUp fails the running test on
 * engine failures, resets records and plug-in variables, and attaches only when not yet attached,
 * so the plug-in stays loaded across tests. It then runs prepare() and, unless a test turned it
 * off, starts a map. runUntil frames in 1 ms steps with real sleeps so that worker-thread results
 * reach the engine thread. TearDown undoes SetUp in reverse.
 */
#include "Hl1Fixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace hl1test {

void Hl1Test::SetUp() {
  server_ = &server();
  server_->setFailureHandler([](const std::string& what) { ADD_FAILURE() << "engine failure: " << what; });
  server_->clearViolations();
  server_->resetPluginCvars();
  server_->setCvar("mp_timelimit", "20");
  server_->setCvar("developer", "0");
  if (!server_->attached()) {
    ASSERT_EQ(server_->query(), 1);
    ASSERT_EQ(server_->attach(), 1);
  }
  prepare();
  // An ASSERT inside prepare() returns only from prepare(), so a fatal failure is checked here
  // before a map starts on a half-prepared setup.
  if (HasFatalFailure()) return;
  if (startMapInSetUp_) startMap();
}

void Hl1Test::startMap(const std::string& map, int maxClients) {
  server_->activate(map, maxClients);
  // The reload job is due half a second after the start; the tick serves it
  // at the next whole second.
  EXPECT_TRUE(awaitReload()) << "the map-start reload did not end";
  server_->clearRecords();
}

bool Hl1Test::reloadEnded() const {
  for (const std::string& line : server_->executed()) {
    if (line.find("exec addons/zelvarin/zelvarin.cfg") != std::string::npos) return true;
  }
  return false;
}

bool Hl1Test::awaitReload() {
  // 1.6 simulated seconds pass the 0.5 s due time and the tick at 1 s; runUntil then waits in real
  // time for the database worker.
  server_->runFor(1.6f);
  return runUntil([this]() { return reloadEnded(); });
}

void Hl1Test::consoleKick(int slot, const std::string& name) {
  const int uid = server_->userId(slot);
  // Clearing first leaves only this kick in serverCommands().
  server_->clearRecords();
  server_->console("zv_kick " + name + " bye");
  EXPECT_EQ(server_->serverCommands(), std::vector<std::string>{"kick #" + std::to_string(uid) + "\n"}) << name;
  EXPECT_FALSE(server_->client(slot).connected) << name;
}

bool Hl1Test::runUntil(const std::function<bool()>& done, double wallSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    server_->frame(0.001f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Hl1Test::TearDown() {
  // server_ stays null only when server() threw in SetUp, leaving nothing to undo.
  if (server_ == nullptr) return;
  for (int slot = 1; slot <= hlsim::kMaxClients; ++slot) server_->disconnect(slot);
  server_->deactivate();
  if (server_->attached()) server_->detach(PT_ANYTIME, PNL_CMD_FORCED);
  server_->frames(2);
  server_->clearRecords();
}

void Hl1DbTest::prepare() {
  db_ = std::make_unique<TestDatabase>();
  db_->writePluginIni(gameDir(), extraIni());
}

void Hl1DbTest::TearDown() {
  Hl1Test::TearDown();
  // The base TearDown runs first, so the plug-in is detached before its INI file and database go.
  std::filesystem::remove(std::filesystem::path(gameDir()) / "addons" / "zelvarin" / "zelvarin.ini");
  db_.reset();
}

}  // namespace hl1test
