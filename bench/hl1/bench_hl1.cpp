// Benchmarks of the loaded Half-Life 1 plug-in on the simulated Metamod
// server. Needs the private MariaDB server (scripts/test_mariadb.sh) for the
// console ban.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Hl1Support.h"

namespace {

struct World {
  std::unique_ptr<TestDatabase> db;
  hlsim::HlServer* s = nullptr;

  World() {
    db = std::make_unique<TestDatabase>();
    db->writePluginIni(hl1test::gameDir());
    s = &hl1test::server();
    s->setFailureHandler([](const std::string& what) {
      std::fprintf(stderr, "engine failure: %s\n", what.c_str());
      std::abort();
    });
    if (!s->attached()) s->load();
    s->activate("de_dust", 32);
    s->runFor(1.6f);
    for (int slot = 1; slot <= 20; ++slot) {
      s->join(slot, "Player" + std::to_string(slot), "STEAM_0:1:" + std::to_string(slot));
      s->setOrigin(slot, static_cast<float>(slot * 100), 0, 0);
    }
    s->runFor(1.5f);
    s->clearRecords();
  }
};

World& world() {
  static World w;
  return w;
}

// "zv_ban" typed at the server console: parse, the rows over the ban's own
// database connection, the engine's ban and kick. The banned player joins
// again (not timed).
void BM_ConsoleBan(benchmark::State& state) {
  World& w = world();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = "Target" + std::to_string(++round);
    w.s->join(25, name, "STEAM_0:0:" + std::to_string(100000 + round));
    w.s->clearRecords();
    state.ResumeTiming();
    w.s->console("zv_ban " + name + " 30 benchmark");
    state.PauseTiming();
    if (w.s->client(25).connected) state.SkipWithError("the target was not banned");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConsoleBan)->Unit(benchmark::kMicrosecond);

// The frame hook when no tick is due (the engine's clock stands still).
void BM_StartFrameNoTick(benchmark::State& state) {
  World& w = world();
  w.s->frame(1.0f);  // a tick now, the next one a second later
  auto startFrame = w.s->gameHooks().pfnStartFrame;
  for (auto _ : state) startFrame();
}
BENCHMARK(BM_StartFrameNoTick);

// One Write hook of a message nobody parses.
void BM_WriteHookUnparsed(benchmark::State& state) {
  World& w = world();
  const enginefuncs_t& hooks = w.s->engineHooks();
  hooks.pfnMessageBegin(MSG_ALL, w.s->userMessageId("Health"), nullptr, nullptr);
  auto writeByte = hooks.pfnWriteByte;
  int value = 0;
  for (auto _ : state) writeByte(++value & 0xFF);
}
BENCHMARK(BM_WriteHookUnparsed);

// A shot between two players through the TraceLine hook (the engine's own
// trace included).
void BM_TraceLineHook(benchmark::State& state) {
  World& w = world();
  auto traceLine = w.s->engineHooks().pfnTraceLine;
  const float* from = w.s->edict(1)->v.origin;
  const float* to = w.s->edict(2)->v.origin;
  TraceResult result;
  for (auto _ : state) {
    traceLine(from, to, 0, w.s->edict(1), &result);
    benchmark::DoNotOptimize(result.flFraction);
  }
}
BENCHMARK(BM_TraceLineHook);

// One say line through the client-command hook and the game.
void BM_SayLine(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) w.s->clientCommand(3, "say good game everybody");
  w.s->clearRecords();
}
BENCHMARK(BM_SayLine);

}  // namespace

BENCHMARK_MAIN();
