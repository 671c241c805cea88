// Cost of the in-game command set on the engine thread.
//
// 1. Pass-through: every client command a client sends passes the engine
//    adapter's test (longer than 3 characters, "zv_" prefix in any case);
//    one that is not a zv_ command costs nothing more. Target: under 100 ns.
// 2. zv_ban typed by a staff member with the ban right: dispatch, the right
//    check, parsing into target, minutes and reason, and the ban itself with
//    the database switched off (its log line and engine command are
//    recorded by the in-memory engine), with argument texts of 100 bytes
//    and of 4 KB made of one-letter words; and the parser alone on the same
//    texts. The time per byte shows whether parsing grows linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "Database.h"
#include "FunctionManager.h"
#include "PlayerTable.h"
#include "TestEngine.h"

namespace {

// The client commands of a round of play that are not the command set's.
const std::vector<const char*>& ordinaryCommands() {
  static const std::vector<const char*> names = {"say",        "menuselect", "buy",     "cl_setautobuy", "+attack",
                                                 "-attack",    "drop",       "slot1",   "jointeam",      "spec_next",
                                                 "zvote",      "zv",         "vmodenable", "use",         "nightvision"};
  return names;
}

void BM_PassThrough(benchmark::State& state) {
  const auto& names = ordinaryCommands();
  size_t i = 0;
  for (auto _ : state) {
    const bool taken = FunctionManager::isCommandName(names[i]);
    benchmark::DoNotOptimize(taken);
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_PassThrough);

// A core on the in-memory engine: "Admin" (slot 1) with the ban right and
// "bob" (slot 2) in game, the database switched off.
class BanCore : public CoreHarness {
 public:
  BanCore() {
    eng().join(1, "Admin", "STEAM_0:0:1", 11);
    eng().join(2, "bob", "STEAM_0:1:2", 12);
    zv::CoreLock lock;
    players[1].userlevel = 16;
    // Connections that cannot open switch the database off.
    eng().writeGameFile("addons/zelvarin/zelvarin.ini",
                        "[Mysql]\nUsername=nobody\nPassword=wrong\nIp=127.0.0.1\nDatabase=none\n");
    for (int i = 0; i < 10 && !zv::sqlDisabled(); ++i) {
      MYSQL* connection = nullptr;
      UTIL_OpenSQL(connection);
      mysql_close(connection);
    }
  }
};

// "bob 30" and one-letter words up to the length.
std::string banArguments(size_t length) {
  std::string text = "bob 30";
  for (size_t i = 0; text.size() + 2 <= length; ++i) {
    text += ' ';
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

void perByte(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // Seconds per byte, shown with its prefix ("n" is nanoseconds per byte).
  state.counters["per_byte"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_BanDispatch(benchmark::State& state) {
  BanCore core;
  if (!zv::sqlDisabled()) {
    state.SkipWithError("the database could not be switched off");
    return;
  }
  const StringEx name("zv_ban");
  const StringEx args(banArguments(static_cast<size_t>(state.range(0))));
  int argc = 1;
  for (size_t i = 0; i < args.size(); ++i) argc += (args[i] != ' ' && (i == 0 || args[i - 1] == ' ')) ? 1 : 0;
  size_t n = 0;
  for (auto _ : state) {
    zv::CoreLock lock;
    const bool handled = fm->dispatchClientCommand(&players[1], name, argc, args);
    benchmark::DoNotOptimize(handled);
    // The engine keeps what it was asked to do: let it forget now and then.
    if (++n % 1024 == 0) core.eng().clearRecords();
  }
  core.eng().clearRecords();
  {
    zv::CoreLock lock;
    fm->dispatchClientCommand(&players[1], name, argc, args);
  }
  if (core.eng().serverCommands() != std::vector<std::string>{"banid 30 12 kick\n"}) {
    state.SkipWithError("the ban did not reach the engine");
  }
  perByte(state, args.size());
}
BENCHMARK(BM_BanDispatch)->Arg(100)->Arg(4096);

void BM_BanParse(benchmark::State& state) {
  BanCore core;
  const StringEx args(banArguments(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    zv::CoreLock lock;
    player_t* target = nullptr;
    int minutes = 0;
    StringEx reason;
    const bool ok = fm->parseArgs(args, target, minutes, reason);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(reason.data());
  }
  perByte(state, args.size());
}
BENCHMARK(BM_BanParse)->Arg(100)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
