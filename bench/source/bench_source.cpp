// The Source plug-in through the loaded library: a frame with nothing
// queued, a console-variable read by name, and a chat print to 32 players.
#include <benchmark/benchmark.h>

#include "SourceBenchServer.h"
#include "iserverplugin.h"

namespace {

// One server for all: a staff member with the say right (slot 1) among 32
// players.
SourceBenchServer& bench() {
  return sharedBenchServer([](SourceBenchServer& server) {
    server.addStaff(1, "STEAM_0:0:101", 16);
    server.startMap(32);
    server.fill(32);
  });
}

// GameFrame with nothing queued for the engine thread.
void BM_GameFrameIdle(benchmark::State& state) {
  SourceBenchServer& b = bench();
  b.srv().runFor(0.2f);
  IServerPluginCallbacks* plugin = b.srv().plugin();
  for (auto _ : state) plugin->GameFrame(true);
}
BENCHMARK(BM_GameFrameIdle);

// A client command whose handling reads one console variable by name
// (zelvarin_shield) and goes back to the game: "cl_setautobuy" without a
// shield, called straight into the plug-in's ClientCommand.
void BM_ConVarReadByName(benchmark::State& state) {
  SourceBenchServer& b = bench();
  b.srv().setRecording(false);
  const int slot = 1;
  b.srv().prepareClientCommand(slot, "cl_setautobuy m4a1 ak47");
  edict_t* edict = b.srv().edictOf(slot);
  IServerPluginCallbacks* plugin = b.srv().plugin();
  for (auto _ : state) benchmark::DoNotOptimize(plugin->ClientCommand(edict));
  b.srv().setRecording(true);
}
BENCHMARK(BM_ConVarReadByName);

// UTIL_ClientPrintTotal to 32 players: a staff member's "zv_say", each line
// one user message to every player (the simulated clients decode it).
void BM_ClientPrintTotal32(benchmark::State& state) {
  SourceBenchServer& b = bench();
  if (b.db() == nullptr) {
    state.SkipWithError("needs the private MariaDB server (scripts/test_mariadb.sh)");
    return;
  }
  b.srv().setRecording(false);
  b.srv().prepareClientCommand(1, "zv_say hello everybody");
  edict_t* edict = b.srv().edictOf(1);
  IServerPluginCallbacks* plugin = b.srv().plugin();
  for (auto _ : state) benchmark::DoNotOptimize(plugin->ClientCommand(edict));
  state.counters["recipients"] = 32;
  b.srv().setRecording(true);
}
BENCHMARK(BM_ClientPrintTotal32);

}  // namespace

BENCHMARK_MAIN();
