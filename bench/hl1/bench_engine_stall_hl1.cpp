// How long the engine thread waits in the Half-Life 1 plug-in while the
// map-start reload runs, measured through the simulated Metamod server with
// the built zelvarin_mm library.
//
// Per database delay (0, 20 and 200 ms, added by a proxy in front of the
// private MariaDB server), a fresh database with the reload benchmarks' data
// (ReloadData.h) and the plug-in attached afresh: a first map start (the ban
// file, nothing applied), eight players, then a later map start whose ban
// synchronisation applies the 10,000 bans of another server by command.
// From that map start until the reload's last engine call (the exec of the
// configuration file) has run, and for at least 1,000 frames, the engine
// thread runs a frame every millisecond with a chat line in each frame and a
// player connecting every tenth frame (the oldest newcomer leaves when the
// server is full). Flood control is off: no real player chats every
// millisecond.
//
// The server's profiler times the plug-in's hooks of each dispatched
// function; printed per delay (EngineStallFigures.h): p99 and max of the
// chat and connect callbacks (the engine thread's wait), the longest frame
// callback (StartFrame runs the queued engine calls, the swap of the loaded
// lists and the synchronisation's commands, and the once-a-second tick), and
// how long the reload took. An engine failure (a call off the engine thread,
// a bad index, ...) fails the run.
// Needs the private MariaDB server (scripts/test_mariadb.sh).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DbProxy.h"
#include "EngineStallFigures.h"
#include "Hl1Support.h"
#include "ReloadData.h"

namespace {

constexpr char kProgram[] = "bench_engine_stall_hl1";
constexpr char kConfigExec[] = "exec addons/zelvarin/zelvarin.cfg";

// Frames of a millisecond at real-time pace until the configuration file was
// executed.
bool runUntilConfigExec(hlsim::HlServer& s) {
  const auto deadline = stallbench::Clock::now() + std::chrono::seconds(10);
  while (!stallbench::configExecuted(s.executed(), kConfigExec)) {
    if (stallbench::Clock::now() >= deadline) return false;
    s.frame(0.001f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void writeIni(const std::string& text) {
  const std::filesystem::path dir = std::filesystem::path(hl1test::gameDir()) / "addons" / "zelvarin";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "zelvarin.ini", std::ios::binary | std::ios::trunc) << text;
}

stallbench::Figures measure(int delayMs) {
  stallbench::Figures f("ClientCommand", "StartFrame");
  TestDatabase db;
  fillReloadData(db);
  DbProxy proxy;
  writeIni(proxy.pluginIni(db.name()));

  hlsim::HlServer& s = hl1test::server();
  s.setFailureHandler([&f](const std::string& what) { f.engineFailure(what); });
  s.clearViolations();
  s.resetPluginCvars();
  s.setCvar("mp_timelimit", "20");
  if (s.query() != 1 || s.attach() != 1) stallbench::fail(kProgram, "the plug-in did not attach");
  s.setCvar("zelvarin_serverid", "1");
  s.setCvar("zelvarin_servercount", "2");
  s.setCvar("zelvarin_flood", "0");

  // The first map start of the attach: the ban file, nothing applied.
  s.activate("de_dust", stallbench::kMaxClients);
  s.runFor(1.6f);
  if (!runUntilConfigExec(s)) stallbench::fail(kProgram, "the first map start's reload did not end");
  for (int slot = 1; slot <= stallbench::kPlayers; ++slot) {
    s.join(slot, "Player" + std::to_string(slot), "STEAM_0:0:" + std::to_string(slot));
  }
  s.runFor(1.5f);
  s.clearRecords();

  proxy.setDelay(std::chrono::milliseconds(delayMs));
  stallbench::ReloadWatch watch(kProgram, f, proxy.accepted(), kConfigExec);
  s.changeLevel("de_aztec");
  s.setCallbackTimer(f.profiler());
  int joined = 0;
  while (watch.running()) {
    s.clientCommand(1 + watch.frame() % stallbench::kPlayers, stallbench::kChatLine);
    if (watch.frame() % 10 == 0) {
      // Newcomers take the slots after the players', the oldest leaving
      // first when the server is full.
      const int slot = stallbench::kPlayers + 1 + joined % (stallbench::kMaxClients - stallbench::kPlayers);
      if (s.client(slot).connected) s.disconnect(slot);
      ++joined;
      s.join(slot, "Newcomer" + std::to_string(joined), "STEAM_0:1:" + std::to_string(700000 + joined));
      if (!s.client(slot).connected) stallbench::fail(kProgram, "a newcomer could not connect");
    }
    s.frame(0.001f);
    watch.afterFrame(proxy.accepted(), s.executed());
    s.clearRecords();  // keeps the records of a frame short
  }
  s.setCallbackTimer(nullptr);

  for (int slot = 1; slot <= stallbench::kMaxClients; ++slot) s.disconnect(slot);
  s.deactivate();
  s.detach(PT_ANYTIME, PNL_CMD_FORCED);
  s.frames(2);
  s.clearRecords();
  s.setFailureHandler(nullptr);  // from now on a failure aborts
  return f;
}

}  // namespace

int main() {
  return stallbench::runAllDelays(kProgram, "Half-Life 1 plug-in on the simulated Metamod server", measure);
}
