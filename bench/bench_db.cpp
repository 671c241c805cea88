// The database stall of one in-game ban: open a connection from the plug-in
// INI file, insert one banned row and one logged row, close. Prints the
// median and the 99th percentile in microseconds against the private
// MariaDB server (scripts/test_mariadb.sh; its ZV_TEST_MYSQL_* environment
// must be set).
//
//   bench_db [iterations]     (default 500)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Actions.h"
#include "CoreHarness.h"
#include "CoreThreading.h"
#include "Database.h"
#include "PlayerTable.h"
#include "TestDatabase.h"
#include "TestEngine.h"

namespace {

double percentile(const std::vector<double>& sorted, double p) {
  const size_t rank = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(rank, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  CoreHarness core;
  TestEngine& eng = core.eng();
  std::string why;
  const std::unique_ptr<TestDatabase> db = core.openDatabase(why);
  if (db == nullptr) {
    std::fprintf(stderr, "bench_db: %s\n", why.c_str());
    return 1;
  }
  eng.mapStart("de_dust");
  eng.join(1, "Admin", "STEAM_0:0:1", 11);
  eng.join(2, "Cheater O'Neil", "STEAM_0:1:2", 12);

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(iterations));
  int failures = 0;
  for (int i = 0; i < iterations; ++i) {
    zv::CoreLock lock;
    const auto start = std::chrono::steady_clock::now();
    MYSQL* connection = nullptr;
    if (UTIL_OpenSQL(connection)) {
      zv_doBanGagInsert(connection, &players[1], &players[2], kRowBan, 60, "wallhack");
      zv_doLog(connection, &players[1], &players[2], kRowBan, "wallhack");
    } else {
      ++failures;
    }
    mysql_close(connection);
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }

  const long long banned = db->rowCount("banned");
  const long long logged = db->rowCount("logged");
  if (failures != 0 || banned != iterations || logged != iterations) {
    std::fprintf(stderr, "bench_db: %d connects failed; %lld banned and %lld logged rows of %d\n", failures, banned,
                 logged, iterations);
    return 1;
  }
  std::sort(micros.begin(), micros.end());
  std::printf("bench_db: open + insert banned + insert logged + close, %d iterations\n", iterations);
  std::printf("  median %.0f us\n", percentile(micros, 0.50));
  std::printf("  p99    %.0f us\n", percentile(micros, 0.99));
  std::printf("  min    %.0f us, max %.0f us\n", micros.front(), micros.back());
  return 0;
}
