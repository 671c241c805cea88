// The chat hook and the client-command callback through the loaded plug-in:
// one "say" line with 0, 20 and 100 chat-filter rows (flood control on, the
// engine time moving half a second per line so that nobody floods), and a
// client command that is not a zv_ command.
#include <benchmark/benchmark.h>

#include <string>

#include "SourceBenchServer.h"
#include "convar.h"
#include "iserverplugin.h"

namespace {

SourceBenchServer& bench() {
  return sharedBenchServer([](SourceBenchServer& server) {
    server.startMap();
    server.fill(8);
  });
}

// Filter rows that never match an ordinary line, then a map so that the
// map-start reload loads them.
void loadFilterRows(SourceBenchServer& b, int rows) {
  if (b.db() == nullptr) return;
  b.db()->exec("DELETE FROM filterreplace");
  for (int i = 0; i < rows; ++i) {
    b.db()->exec("INSERT INTO filterreplace (regexp_filter, text_replace) VALUES ('bad(word|term)" +
                 std::to_string(i) + "', 'NONE')");
  }
  b.srv().clearRecords();
  b.startMap();
  b.srv().runFor(0.5f);
}

void BM_SayThroughTheHook(benchmark::State& state) {
  SourceBenchServer& b = bench();
  const int rows = static_cast<int>(state.range(0));
  if (b.db() == nullptr && rows > 0) {
    state.SkipWithError("needs the private MariaDB server (scripts/test_mariadb.sh)");
    return;
  }
  loadFilterRows(b, rows);
  b.srv().setRecording(false);
  b.srv().prepareClientCommand(2, "say well played everybody, good game");
  ConCommand* say = b.srv().command("say");
  float now = b.srv().time();
  for (auto _ : state) {
    now += 0.5f;
    b.srv().setTime(now);
    say->Dispatch();
  }
  state.counters["filter_rows"] = rows;
  b.srv().setRecording(true);
}
BENCHMARK(BM_SayThroughTheHook)->Arg(0)->Arg(20)->Arg(100);

// "buy ak47": not a zv_ command, no vote key, no shield: back to the game.
void BM_ClientCommandNotZv(benchmark::State& state) {
  SourceBenchServer& b = bench();
  b.srv().prepareClientCommand(3, "buy ak47");
  edict_t* edict = b.srv().edictOf(3);
  IServerPluginCallbacks* plugin = b.srv().plugin();
  for (auto _ : state) benchmark::DoNotOptimize(plugin->ClientCommand(edict));
}
BENCHMARK(BM_ClientCommandNotZv);

}  // namespace

BENCHMARK_MAIN();
