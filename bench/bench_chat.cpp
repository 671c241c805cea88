// Chat line cost and map-start reload cost.
//
// 1. One chat line through flood control (canSpeak) and the chat filter
//    (needsToFilter) with 0, 50 and 500 filter rows, none of which matches
//    the line (every row is tried). Target: under 10 microseconds per line
//    at 50 rows.
// 2. The whole map-start reload (timed job 19) with 100 filters, 50 animals,
//    200 staff members and 10,000 active bans in the private MariaDB: the
//    reload time, and how long it holds the core mutex, seen by a thread
//    that keeps taking the mutex meanwhile. Needs the ZV_TEST_MYSQL_*
//    environment (scripts/test_mariadb.sh); without it only part 1 runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "FilterManager.h"
#include "PlayerTable.h"
#include "ReloadData.h"
#include "TestDatabase.h"
#include "TestEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ChatLine(benchmark::State& state) {
  CoreHarness core;
  const int rows = static_cast<int>(state.range(0));
  core.eng().setTime(1000.0f);
  core.eng().join(1, "Talker", "STEAM_0:1:77", 77);
  player_t* p = &players[1];
  for (int i = 0; i < rows; ++i) {
    flm->addFilter(reloadFilterPattern(i).c_str(), i % 2 == 0 ? "NONE" : "be nice");
  }
  const StringEx line("hello there, anyone up for a round of de_dust2 tonight? gg wp all");
  float now = 1000.0f;
  for (auto _ : state) {
    // One line a second: flood control counts it in its window and opens a
    // new window every few lines.
    now += 1.0f;
    if (now > 100000.0f) {
      now = 1000.0f;
      flm->playerJoined(p);
    }
    core.eng().setTime(now);
    zv::CoreLock lock;
    const bool shown = flm->canSpeak(p) && !flm->needsToFilter(p, line);
    benchmark::DoNotOptimize(shown);
  }
  if (!core.eng().clientCommands().empty() || !core.eng().serverCommands().empty()) {
    state.SkipWithError("a filter row or the flood control acted on the line");
  }
  state.SetLabel(std::to_string(rows) + " filter rows");
}
BENCHMARK(BM_ChatLine)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

struct ReloadFigures {
  double reloadMs = 0;
  double longestWaitMs = 0;
};

// One map start and the tick that serves its reload, while a probe thread
// keeps taking the core mutex and records the longest wait.
ReloadFigures measureReload(CoreHarness& core, const char* map, float at) {
  core.eng().setTime(at);
  core.eng().mapStart(map);
  core.eng().setTime(at + 1.0f);

  std::atomic<bool> stop{false};
  std::atomic<long long> longestWaitNs{0};
  std::atomic<bool> probing{false};
  std::thread probe([&] {
    while (!stop.load()) {
      const auto t0 = Clock::now();
      {
        zv::CoreLock lock;
        probing.store(true);
      }
      const long long waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
      if (waited > longestWaitNs.load()) {
        longestWaitNs.store(waited);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  while (!probing.load()) {
    std::this_thread::yield();
  }
  const auto t0 = Clock::now();
  core.eng().tick();
  core.settleDatabase();  // the reload runs on the database worker
  const auto t1 = Clock::now();
  stop.store(true);
  probe.join();

  ReloadFigures figures;
  figures.reloadMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
  figures.longestWaitMs = static_cast<double>(longestWaitNs.load()) / 1e6;
  return figures;
}

void runReloadFigures() {
  CoreHarness core;
  std::string why;
  const std::unique_ptr<TestDatabase> db = core.openDatabase(why);
  if (db == nullptr) {
    std::printf("\nMap-start reload: skipped (%s)\n", why.c_str());
    return;
  }
  fillReloadData(*db);

  std::printf("\nMap-start reload with 100 filters, 50 animals, 200 staff members and 10,000 active bans:\n");
  const ReloadFigures first = measureReload(core, "de_dust", 100.0f);
  if (flm->filterCount() != 100 || flm->getAnimalList().size() != 51) {
    std::printf("  reload did not load the lists (filters %zu, animals %zu)\n", flm->filterCount(),
                flm->getAnimalList().size());
    return;
  }
  std::printf("  first map start (writes zvbanned.cfg with the bans):    reload %8.2f ms, core mutex held up to "
              "%8.2f ms\n",
              first.reloadMs, first.longestWaitMs);
  core.eng().mapEnd();
  core.eng().clearRecords();
  const ReloadFigures later = measureReload(core, "de_aztec", 4000.0f);
  std::printf("  later map start (ages bans, applies 10,000 by command): reload %8.2f ms, core mutex held up to "
              "%8.2f ms (%zu server commands)\n",
              later.reloadMs, later.longestWaitMs, core.eng().serverCommands().size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  runReloadFigures();
  return 0;
}
