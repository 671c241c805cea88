// Join checks per joiner with 100 restricted-tag and 100 restricted-address
// patterns, none of which matches (every pattern is tried):
//  - compiled once: the patterns as PlayerManager keeps them, compiled when
//    the lists are loaded (what the plug-in does);
//  - compiled per call: every pattern compiled again for every check, as a
//    scan that keeps only the pattern texts would do.
// Each figure is one joiner's checks: status from the loaded lists, the
// reserved-slot rule (room on the server), the tag and the address check.
// Target: under 50 microseconds per joiner. No database is needed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "EngineAccess.h"
#include "PlayerManager.h"
#include "PlayerTable.h"
#include "Regex.h"
#include "TestEngine.h"

namespace {

constexpr int kPatterns = 100;

std::vector<StringEx> tagPatterns() {
  std::vector<StringEx> out;
  for (int i = 0; i < kPatterns; ++i) {
    switch (i % 4) {
      case 0:
        out.emplace_back("\\[clan" + std::to_string(i) + "\\]");
        break;
      case 1:
        out.emplace_back("^(?:xx|yy|zz)" + std::to_string(i) + "[|:]");
        break;
      case 2:
        out.emplace_back("t+a+g+" + std::to_string(i) + "\\b");
        break;
      default:
        out.emplace_back(".*-=" + std::to_string(i) + "=-.*");
        break;
    }
  }
  return out;
}

std::vector<StringEx> ipPatterns() {
  std::vector<StringEx> out;
  for (int i = 0; i < kPatterns; ++i) {
    out.emplace_back("^(?:10|172)\\." + std::to_string(i + 100) + "\\.\\d{1,3}\\.\\d{1,3}");
  }
  return out;
}

// A fresh core on the in-memory engine with one joiner in slot 1.
class JoinBench : public CoreHarness {
 public:
  JoinBench() {
    {
      zv::CoreLock lock;
      pm->setMaxPlayers(kMaxClients);
    }
    eng().join(1, "Ordinary [Player] Name", "STEAM_0:1:123456", 42, "192.168.17.4:27005");
    zv::CoreLock lock;
    pm->addRestrictedPatterns(tagPatterns(), ipPatterns());
  }
};

// The join check's "server has room" line is logged for every joiner; the
// records are dropped now and then so they do not pile up.
void dropRecordsNowAndThen(TestEngine& engine, benchmark::State& state) {
  if ((state.iterations() & 4095) == 0) engine.clearLog();
}

// One joiner's checks per iteration: status and the reserved-slot rule as
// the plug-in runs them, then the tag and address checks given.
template <class PatternChecks>
void runJoinChecks(benchmark::State& state, PatternChecks patternChecks) {
  JoinBench bench;
  player_t* p = &players[1];
  StringEx name;
  zv::CoreLock lock;
  UTIL_GetName(p, name);
  for (auto _ : state) {
    pm->setUpPlayerStatus(p);
    bool passed = pm->reservedSlotCheck(p);
    passed = patternChecks(p, name) && passed;
    benchmark::DoNotOptimize(passed);
    dropRecordsNowAndThen(bench.eng(), state);
  }
  state.SetLabel("per joiner");
}

void BM_JoinChecksCompiledOnce(benchmark::State& state) {
  runJoinChecks(state, [](player_t* p, const StringEx& name) { return pm->runTagCheck(p, name) && pm->runIpCheck(p); });
}
BENCHMARK(BM_JoinChecksCompiledOnce)->Unit(benchmark::kMicrosecond);

// The same checks with every pattern compiled at each use.
bool matchesCompilingEach(const std::vector<StringEx>& patterns, const StringEx& text) {
  for (const StringEx& pattern : patterns) {
    Regex regex(pattern);
    if (regex.search(text)) return true;
  }
  return false;
}

void BM_JoinChecksCompiledPerCall(benchmark::State& state) {
  const std::vector<StringEx> tags = tagPatterns();
  const std::vector<StringEx> ips = ipPatterns();
  runJoinChecks(state, [&](player_t* p, const StringEx& name) {
    return !matchesCompilingEach(tags, name) && !matchesCompilingEach(ips, p->ip);
  });
}
BENCHMARK(BM_JoinChecksCompiledPerCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
