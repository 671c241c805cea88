// How long the engine thread waits while the map-start reload runs.
//
// A later map start (the ban synchronisation applies 10,000 bans of another
// server by command) with the reload benchmarks' data (ReloadData.h), the
// database behind a proxy that delays every request by 0, 20 or 200 ms. A
// timer thread ticks as in the Source plug-in and serves the reload job;
// the engine thread runs frames (one every millisecond): a chat line each
// frame, a player connecting every tenth frame, and the queued engine calls.
// Printed per delay, over the frames from the reload job until the reload's
// last engine call has run (at least 1,000):
//  - the engine thread's wait for the core mutex per callback (p99, max);
//  - the longest callback (chat line or connect) and the longest run of
//    the queued engine calls in one frame (the swap of the loaded lists and
//    the synchronisation's commands, within the frame budget; target under
//    1 ms);
//  - how long the reload took.
// Needs the private MariaDB server (scripts/test_mariadb.sh).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "DatabaseWorker.h"
#include "DbProxy.h"
#include "EngineStallFigures.h"
#include "FilterManager.h"
#include "Lifecycle.h"
#include "PlayerTable.h"
#include "ReloadData.h"
#include "TestDatabase.h"
#include "TestEngine.h"

namespace {

using stallbench::Clock;
using stallbench::ms;
using stallbench::percentile;

struct Figures {
  int frames = 0;
  double waitP99 = 0;
  double waitMax = 0;
  double callbackMax = 0;
  double drainMax = 0;
  double reloadMs = 0;
  size_t commands = 0;
};

Figures measure(int delayMs) {
  Figures f;
  CoreHarness core;
  TestEngine& eng = core.eng();
  std::string why;
  const std::unique_ptr<TestDatabase> db = core.openDatabase(why);
  if (db == nullptr) {
    std::fprintf(stderr, "bench_engine_stall: %s\n", why.c_str());
    return f;
  }
  fillReloadData(*db);
  DbProxy proxy;
  eng.writeGameFile("addons/zelvarin/zelvarin.ini", proxy.pluginIni(db->name()));
  eng.setCvar("zelvarin_serverid", "1");
  eng.setCvar("zelvarin_servercount", "2");

  // The first map start of the process (ban file, nothing applied).
  eng.setTime(100.0f);
  eng.mapStart("de_dust");
  eng.setTime(101.0f);
  eng.tick();
  core.settleDatabase();
  for (int i = 1; i <= 8; ++i) eng.join(i, "Player" + std::to_string(i), "STEAM_0:0:" + std::to_string(i), 10 + i);
  eng.mapEnd();
  eng.clearRecords();

  proxy.setDelay(std::chrono::milliseconds(delayMs));
  eng.setTime(1000.0f);
  eng.mapStart("de_aztec");
  for (int i = 1; i <= 8; ++i) eng.putInServer(i);
  eng.setTime(1001.0f);

  // The timer thread serves the reload job, as in the Source plug-in.
  std::atomic<bool> stop{false};
  std::thread timer([&stop] {
    while (!stop.load()) {
      zv_TimerTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<double> waits;
  const StringEx line("hello there, anyone up for a round of de_dust2 tonight?");
  const auto start = Clock::now();
  int connectSlot = 9;
  bool reloaded = false;
  for (int frame = 0;; ++frame) {
    // The reload has ended once the worker is idle and its engine calls ran.
    if (!reloaded && zv::dbWaitIdle(std::chrono::milliseconds(0)) && zv::pendingEngineCalls() == 0 &&
        eng.serverCommands().size() > 1) {
      reloaded = true;
      f.reloadMs = ms(Clock::now() - start);
    }
    if (frame >= 1000 && reloaded) {
      f.frames = frame;
      break;
    }
    const auto t0 = Clock::now();
    {
      zv::CoreLock lock;
      waits.push_back(ms(Clock::now() - t0));
      const bool shown = flm->canSpeak(&players[1]) && !flm->needsToFilter(&players[1], line);
      (void)shown;
    }
    f.callbackMax = std::max(f.callbackMax, ms(Clock::now() - t0));
    if (frame % 10 == 0) {
      const auto c0 = Clock::now();
      eng.connect(connectSlot, "Newcomer");
      eng.putInServer(connectSlot);
      f.callbackMax = std::max(f.callbackMax, ms(Clock::now() - c0));
      eng.disconnect(connectSlot);
      connectSlot = connectSlot == 20 ? 9 : connectSlot + 1;
    }
    const auto d0 = Clock::now();
    // The plug-ins' frame: the queued calls within the frame budget.
    zv::drainEngineQueue();
    f.drainMax = std::max(f.drainMax, ms(Clock::now() - d0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.store(true);
  timer.join();
  f.waitP99 = percentile(waits, 0.99);
  f.waitMax = waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
  f.commands = eng.serverCommands().size();
  if (flm->filterCount() != 100 || flm->getAnimalList().size() != 51) std::fprintf(stderr, "bench_engine_stall: the reload did not load the filters\n");
  return f;
}

}  // namespace

int main() {
  std::string why;
  if (!CoreHarness::databaseEnvironmentPresent(why)) {
    std::fprintf(stderr, "bench_engine_stall needs the private MariaDB server: %s\n", why.c_str());
    return 1;
  }
  std::printf("Engine thread during a later map-start reload (10,000 bans applied by command, 100 filters, "
              "50 animals, 200 staff), chat every frame, a connect every 10th frame:\n");
  for (int delay : {0, 20, 200}) {
    const Figures f = measure(delay);
    std::printf("  database +%3d ms: %5d frames, core mutex wait p99 %7.3f ms, max %7.3f ms | longest callback "
                "%7.3f ms | longest frame of queued engine calls %7.2f ms %s | reload %8.1f ms (%zu server commands)\n",
                delay, f.frames, f.waitP99, f.waitMax, f.callbackMax, f.drainMax,
                f.drainMax < stallbench::kTargetFrameMs ? "(target < 1 ms met)" : "(TARGET < 1 ms MISSED)", f.reloadMs,
                f.commands);
  }
  return 0;
}
