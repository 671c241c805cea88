// How long the engine thread waits in the Source plug-in while the map-start
// reload runs, measured through the simulated Source server with the built
// zelvarin_source library.
//
// Per database delay (0, 20 and 200 ms, added by a proxy in front of the
// private MariaDB server), a fresh server and database with the reload
// benchmarks' data (ReloadData.h): a first map start (the ban file, nothing
// applied), eight players, then a later map start whose ban synchronisation
// applies the 10,000 bans of another server by command. From that map start
// until the reload's last engine call (the exec of the configuration file)
// has run, and for at least 1,000 frames, the engine thread runs a frame
// every millisecond with a chat line in each frame and a player connecting
// every tenth frame (the oldest newcomer leaves when the server is full).
// Flood control is off: no real player chats every millisecond.
//
// The server's profiler times each call into the plug-in; printed per delay
// (EngineStallFigures.h): p99 and max of the chat and connect callbacks (the
// engine thread's wait), the longest frame callback (GameFrame runs the
// queued engine calls: the swap of the loaded lists and the
// synchronisation's commands), and how long the reload took. An engine
// failure (a call off the engine thread, a bad index, ...) fails the run.
// Needs the private MariaDB server (scripts/test_mariadb.sh).
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "DbProxy.h"
#include "EngineStallFigures.h"
#include "ReloadData.h"
#include "SourceServer.h"
#include "TestDatabase.h"

namespace {

constexpr char kProgram[] = "bench_engine_stall_source";
constexpr char kConfigExec[] = "exec zelvarin.cfg";

// Frames at real-time pace until the configuration file was executed.
bool runUntilConfigExec(zvsim::SourceServer& srv) {
  return srv.runUntil([&srv]() { return stallbench::configExecuted(srv.serverCommandsRun(), kConfigExec); }, 10.0f);
}

stallbench::Figures measure(int delayMs) {
  stallbench::Figures f("say", "GameFrame");
  TestDatabase db;
  fillReloadData(db);
  DbProxy proxy;
  zvsim::SourceServer srv("cstrike");
  srv.setFailureCallback([&f](const std::string& what) { f.engineFailure(what); });
  srv.writeGameFile("addons/zelvarin/zelvarin.ini", proxy.pluginIni(db.name()));
  std::string why;
  if (!srv.load(ZV_PLUGIN_PATH, &why)) stallbench::fail(kProgram, "cannot load the plug-in: " + why);
  srv.setVar("zelvarin_serverid", "1");
  srv.setVar("zelvarin_servercount", "2");
  srv.setVar("zelvarin_flood", "0");

  // The first map start of the process: the ban file, nothing applied.
  srv.changeLevel("de_dust", stallbench::kMaxClients);
  if (!runUntilConfigExec(srv)) stallbench::fail(kProgram, "the first map start's reload did not end");
  for (int i = 1; i <= stallbench::kPlayers; ++i) {
    if (srv.join("Player" + std::to_string(i), "STEAM_0:0:" + std::to_string(i)) != i) {
      stallbench::fail(kProgram, "a player could not join");
    }
  }
  srv.runFor(1.5f);
  srv.clearRecords();

  proxy.setDelay(std::chrono::milliseconds(delayMs));
  stallbench::ReloadWatch watch(kProgram, f, proxy.accepted(), kConfigExec);
  srv.changeLevel("de_aztec", stallbench::kMaxClients);
  srv.setCallbackTimer(f.profiler());
  std::deque<int> newcomers;
  int joined = 0;
  while (watch.running()) {
    srv.clientCommand(1 + watch.frame() % stallbench::kPlayers, stallbench::kChatLine);
    if (watch.frame() % 10 == 0) {
      if (static_cast<int>(newcomers.size()) == stallbench::kMaxClients - stallbench::kPlayers) {
        srv.disconnect(newcomers.front());
        newcomers.pop_front();
      }
      ++joined;
      const int slot = srv.join("Newcomer" + std::to_string(joined), "STEAM_0:1:" + std::to_string(700000 + joined));
      if (slot == 0) stallbench::fail(kProgram, "a newcomer could not connect");
      newcomers.push_back(slot);
    }
    srv.frame(0.001f);
    watch.afterFrame(proxy.accepted(), srv.serverCommandsRun());
    srv.clearRecords();  // keeps the records of a frame short
  }
  srv.setCallbackTimer(nullptr);
  srv.unload();
  return f;
}

}  // namespace

int main() {
  return stallbench::runAllDelays(kProgram, "Source plug-in on the simulated Source server", measure);
}
