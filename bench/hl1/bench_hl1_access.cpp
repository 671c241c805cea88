// The Half-Life 1 engine access functions the core calls most per tick
// (team, name, health), with the plug-in linked into this program and driven
// by the simulated engine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "EngineAccess.h"
#include "Exports.h"
#include "HlServer.h"
#include "Hl1Support.h"


namespace {

// Builds the simulated server on the first call only and keeps it for the whole program: 20
// players joined and two frames run, so every benchmark reads from the same joined slots.
hlsim::HlServer& server() {
  static std::unique_ptr<hlsim::HlServer> instance;
  if (!instance) {
    // The working directory is set to the scratch directory before the server is made, and the
    // program aborts if that fails.
    if (chdir(hl1test::scratchDir().c_str()) != 0) std::abort();
    hlsim::HlServer::EntryPoints entries{GiveFnptrsToDll, Meta_Query, Meta_Attach, Meta_Detach};
    instance = std::make_unique<hlsim::HlServer>(entries, hlsim::HlServer::Options());
    instance->load();
    instance->activate("de_dust", 32);
    for (int slot = 1; slot <= 20; ++slot) {
      instance->join(slot, "Player" + std::to_string(slot), "STEAM_0:1:" + std::to_string(slot));
    }
    instance->frames(2);
  }
  return *instance;
}

void BM_PlayerTeam(benchmark::State& state) {
  server();
  int slot = 0;
  // slot++ % 20 + 1 walks indices 1 to 20 and wraps, e.g. counter 19 gives 20 and counter 20 gives
  // 1 again, so only the joined slots are read.
  for (auto _ : state) benchmark::DoNotOptimize(UTIL_GetPlayerTeam(&players[slot++ % 20 + 1]));
}
BENCHMARK(BM_PlayerTeam);

void BM_PlayerName(benchmark::State& state) {
  server();
  int slot = 0;
  StringEx name;
  for (auto _ : state) {
    UTIL_GetName(&players[slot++ % 20 + 1], name);
    // DoNotOptimize on the name's data keeps the filled-in name from being optimised away.
    benchmark::DoNotOptimize(name.data());
  }
}
BENCHMARK(BM_PlayerName);

void BM_PlayerHealth(benchmark::State& state) {
  server();
  int slot = 0;
  for (auto _ : state) benchmark::DoNotOptimize(UTIL_GetPlayerHealth(&players[slot++ % 20 + 1]));
}
BENCHMARK(BM_PlayerHealth);

}  // namespace

BENCHMARK_MAIN();
