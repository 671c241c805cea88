// One ban synchronisation run (zv_Reload) with 10,000 and 100,000 rows in
// banned, against the private MariaDB server (scripts/test_mariadb.sh; its
// ZV_TEST_MYSQL_* environment must be set). For each size it prints:
//  - the first run of a process (every active ban into "zvbanned.cfg");
//  - a later run in which every row is new to this server (each is banned in
//    the engine and marked by id) — the heaviest later run;
//  - a later run in the steady state (everything applied; only the aging
//    statements and the empty selections run).
// Half of the rows are temporary bans of this server (aged at every later
// run), half permanent bans of the other server. Target: a later run over
// 100,000 rows under 1 second.
//
//   bench_sync [sizes...]     (default 10000 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CoreHarness.h"
#include "Sync.h"
#include "TestDatabase.h"
#include "TestEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

void fillBanned(TestDatabase& db, int rows) {
  constexpr int kBatch = 1000;
  for (int first = 0; first < rows; first += kBatch) {
    std::string sql = "INSERT INTO banned VALUES ";
    for (int i = first; i < first + kBatch && i < rows; ++i) {
      const bool own = i % 2 == 0;
      if (i != first) sql += ',';
      sql += "(" + std::to_string(i + 1) + ", 'STEAM_0:" + std::to_string(i % 2) + ":" + std::to_string(100000 + i) +
             "', 'Player " + std::to_string(i) + "', 1700000000, " + (own ? "100000" : "0") + ", " +
             (own ? "12" : "20") + ", " + (own ? "1" : "2") + ", 0, 'NA', 'NA', 'bench', 'NA')";
    }
    db.exec(sql);
  }
}

// One run, from the request to its last command on the engine thread.
double timedRun(CoreHarness& core) {
  core.eng().clearRecords();
  const Clock::time_point start = Clock::now();
  zv_Reload();
  core.settleDatabase();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ms;
}

int runSize(int rows) {
  CoreHarness core;
  TestEngine& eng = core.eng();
  std::string why;
  const std::unique_ptr<TestDatabase> db = core.openDatabase(why);
  if (db == nullptr) {
    std::fprintf(stderr, "bench_sync: %s\n", why.c_str());
    return 1;
  }
  try {
    fillBanned(*db, rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync: %s\n", e.what());
    return 1;
  }
  eng.setCvar("zelvarin_serverid", "1");
  eng.setCvar("zelvarin_servercount", "2");
  eng.setCvar("mp_timelimit", "30");
  eng.setCvar("zelvarin_firstround", "0");

  const double first = timedRun(core);
  const size_t fileBytes = eng.readGameFile("cfg/zvbanned.cfg").size();
  const double allNew = timedRun(core);
  const size_t commands = eng.serverCommands().size();
  const double steady = timedRun(core);
  const size_t steadyCommands = eng.serverCommands().size();

  std::printf(
      "%7d rows: first run (file, %zu bytes) %8.1f ms | later run, all rows new (%zu commands) %8.1f ms | "
      "later run, steady state (%zu commands) %8.1f ms\n",
      rows, fileBytes, first, commands, allNew, steadyCommands, steady);
  const std::string errors = eng.errorLogText();
  if (!errors.empty()) std::printf("  error log: %s\n", errors.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!CoreHarness::databaseEnvironmentPresent(why)) {
    std::fprintf(stderr, "bench_sync needs the private MariaDB server: %s\n", why.c_str());
    return 1;
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  int status = 0;
  for (int rows : sizes) status |= runSize(rows);
  return status;
}
