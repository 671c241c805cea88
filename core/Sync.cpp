// Ban and gag synchronisation between the engine's ban list and the shared
// banned and gagged tables.
//
// The first run of a process hands every active ban to the engine through
// the ban file "zvbanned.cfg", which it then executes. Later runs age this
// server's temporary bans and gags by one map length, ban here what other
// servers banned since (by console command), lift here what was finished,
// and delete the rows every server has dealt with; they remove the first
// run's ban file and execute none, so the engine never reads old bans from
// it and never looks for a file that is not there.
//
// A server marks a row as dealt with (its bit in `action`) by the ids it has
// just selected, never by the bit test alone: a row another server inserts or
// finishes between the select and the marking update must stay unmarked, so
// that the next run still applies it here.
#include "Sync.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Actions.h"
#include "CoreThreading.h"
#include "Database.h"
#include "DatabaseWorker.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "Helpers.h"

namespace {

// Ids per marking statement.
constexpr size_t kIdsPerUpdate = 500;

std::atomic<void (*)()> selectHook{nullptr};

// Runs that have finished and whose setting of zelvarin_firstround has not
// reached the engine yet (one token per run, released with the queued call
// that sets it, whether that call runs or is dropped).
std::atomic<int> firstRoundsPending{0};

struct FirstRoundPending {
  FirstRoundPending() { ++firstRoundsPending; }
  ~FirstRoundPending() { --firstRoundsPending; }
  FirstRoundPending(const FirstRoundPending&) = delete;
  FirstRoundPending& operator=(const FirstRoundPending&) = delete;
};

bool firstRun() { return UTIL_GetCvarInt("zelvarin_firstround") == 0 && firstRoundsPending.load() == 0; }

// Length of a map in minutes; a negative time limit ages nothing.
int mapMinutes() {
  const int minutes = UTIL_GetCvarInt("mp_timelimit");
  return minutes < 0 ? 0 : minutes;
}

// This server's temporary rows of the table with less than one map left are
// finished; the others lose one map length.
void ageTemporaryRows(MYSQL* connection, const char* table) {
  const int s = UTIL_ThisServerValue();
  const int t = mapMinutes();
  StringEx statement;
  statement.paramString("UPDATE %s SET status = 32 WHERE (status & 12) = 12 AND server = %i AND time < %i", table, s,
                        t);
  UTIL_ExecuteQuery(connection, statement);
  statement.paramString("UPDATE %s SET time = time - %i WHERE (status & 12) = 12 AND server = %i", table, t, s);
  UTIL_ExecuteQuery(connection, statement);
}

StringEx banFilePath() {
  StringEx dir;
  UTIL_GetZelvarinCFGDir(dir);
  StringEx path;
  path.paramString("%s/zvbanned.cfg", dir.c_str());
#ifdef _WIN32
  HLPR_Win32Replace(path);
#endif
  return path;
}

// A steam id from the table is only handed to the engine when it is safe in
// a console command and names one player (not a stand-in such as
// "STEAM_ID_PENDING" that rows written before validation may hold);
// anything else is skipped and logged.
bool usableSteamId(const char* steamid, long long id) {
  if (steamid != nullptr && zv_IsUsableSteamId(steamid)) return true;
  UTIL_LogPrintf("[ZELVARIN] Skipped banned row %lld: unusable steam id.\n", id);
  return false;
}

long long rowId(const char* text) { return text != nullptr ? std::strtoll(text, nullptr, 10) : 0; }

int rowInt(const char* text) { return StringEx(text != nullptr ? text : "").parseInt(); }

// "banid 0" bans for good, so a temporary ban whose minutes have run down to
// 0 (its time was exactly one map length) or below must not reach the engine
// with them: it has no time left here, and the next run finishes it.
bool temporaryBanExpired(int status, int minutes) { return (status & 8) == 8 && minutes <= 0; }

// Sets this server's bit on the listed rows, provided they still are in the
// state they were selected in (the condition of the marking statement). Long
// lists take several statements, run as one transaction: the database then
// writes its log once instead of once per statement.
void markRows(MYSQL* connection, const StringEx& markStatement, const std::vector<long long>& ids) {
  const bool several = ids.size() > kIdsPerUpdate;
  if (several) UTIL_ExecuteQuery(connection, "START TRANSACTION");
  for (size_t start = 0; start < ids.size(); start += kIdsPerUpdate) {
    std::string statement(markStatement);
    statement += " AND id IN (";
    const size_t end = std::min(ids.size(), start + kIdsPerUpdate);
    for (size_t i = start; i < end; ++i) {
      if (i != start) statement += ',';
      statement += std::to_string(ids[i]);
    }
    statement += ')';
    UTIL_ExecuteQuery(connection, StringEx(statement));
  }
  if (several) UTIL_ExecuteQuery(connection, "COMMIT");
}

// True when the file was written (it may hold no line).
bool firstRunBanFile(MYSQL* connection) {
  const StringEx path = banFilePath();
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) UTIL_LogPrintf("[ZELVARIN] ERROR: Couldnt Write to File!\n");

  MYSQL_RES* result = nullptr;
  if (UTIL_ExecuteQuery(connection,
                        "SELECT id, steamid, time, status FROM banned WHERE (status & 4) = 4 ORDER BY id ASC",
                        result)) {
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      if (!usableSteamId(row[1], rowId(row[0])) || file == nullptr) continue;
      if (temporaryBanExpired(rowInt(row[3]), rowInt(row[2]))) continue;
      std::fprintf(file, "banid %i %s\n", rowInt(row[2]), row[1]);
    }
    mysql_free_result(result);
  }
  return file != nullptr && std::fclose(file) == 0;
}

// Runs the selection, hands each usable row to the engine with the command
// the callback builds, and marks every selected row (applied, or refused as
// unusable) as dealt with by this server.
// The callback gives the empty text for a row that needs no engine command.
template <class MakeCommand>
void applyAndMark(MYSQL* connection, const StringEx& select, const StringEx& mark, MakeCommand makeCommand) {
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, select, result)) return;
  std::vector<long long> ids;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const long long id = rowId(row[0]);
    ids.push_back(id);
    if (usableSteamId(row[1], id)) UTIL_RunServerCmd(makeCommand(row));
  }
  mysql_free_result(result);
  if (auto hook = selectHook.load()) hook();
  markRows(connection, mark, ids);
}

}  // namespace

void zv_Reload() {
  zv::dbQueueTask("ban synchronisation", &zv::runBanSyncNow);
}

void zv::runBanSyncNow() {
  // Runs on the database worker, which runs one task at a time: runs never
  // interleave. What it has for the engine (log lines, ban commands, the
  // first run's exec line) is queued for the engine thread in this order.
  UTIL_LogPrintf("[ZELVARIN] zv_Reload ENTER.\n");

  MYSQL* connection = nullptr;
  if (!UTIL_OpenSQL(connection)) {
    if (connection != nullptr) mysql_close(connection);
    UTIL_LogPrintf("[ZELVARIN] Error opening mysql in zv_Reload.\n");
    return;
  }
  const bool banFileWritten = updateAndDoTempBans(connection);
  doUnbans(connection);
  doRemove(connection);
  updateAndDoTempGags(connection);
  doGagRemove(connection);
  mysql_close(connection);

  if (banFileWritten) UTIL_RunServerCmd(zvengine::kExecBanFile);
  // Until the engine thread has set zelvarin_firstround, a next run must
  // not take itself for the first one: the token says a set is on its way.
  auto pending = std::make_shared<FirstRoundPending>();
  zv::runOnEngineThread([pending] { UTIL_SetCvarFloat("zelvarin_firstround", 1.0f); });
  UTIL_LogPrintf("[ZELVARIN] zv_Reload LEAVE.\n");
}

bool updateAndDoTempBans(MYSQL* connection) {
  if (firstRun()) return firstRunBanFile(connection);

  std::remove(banFilePath().c_str());

  ageTemporaryRows(connection, "banned");
  const int s = UTIL_ThisServerValue();

  StringEx select;
  select.paramString(
      "SELECT id, steamid, time, status FROM banned WHERE (status & 4) = 4 AND (action & %i) = 0 ORDER BY id ASC",
      s);
  StringEx mark;
  mark.paramString("UPDATE banned SET action = action | %i WHERE (status & 4) = 4 AND (action & %i) = 0", s, s);
  applyAndMark(connection, select, mark, [](MYSQL_ROW row) {
    StringEx command;
    if (!temporaryBanExpired(rowInt(row[3]), rowInt(row[2]))) command.paramString("banid %i %s\n", rowInt(row[2]), row[1]);
    return command;
  });
  return false;
}

void doUnbans(MYSQL* connection) {
  const int s = UTIL_ThisServerValue();
  StringEx select;
  select.paramString("SELECT id, steamid FROM banned WHERE (status & 32) = 32 AND (action & %i) = 0 ORDER BY id ASC",
                     s);
  StringEx mark;
  mark.paramString("UPDATE banned SET action = action | %i WHERE (status & 32) = 32 AND (action & %i) = 0", s, s);
  applyAndMark(connection, select, mark, [](MYSQL_ROW row) {
    StringEx command("removeid ");
    command += row[1];
    command += "\n";
    return command;
  });
}

void doRemove(MYSQL* connection) {
  StringEx statement("DELETE FROM banned WHERE (status & 32) = 32 AND action >= ");
  statement.appendInt(UTIL_TopMostMalue());
  UTIL_ExecuteQuery(connection, statement);
}

void updateAndDoTempGags(MYSQL* connection) {
  if (firstRun()) return;
  ageTemporaryRows(connection, "gagged");
}

void doGagRemove(MYSQL* connection) { UTIL_ExecuteQuery(connection, "DELETE FROM gagged WHERE (status & 32) = 32"); }

void zv::setSyncSelectHookForTests(void (*hook)()) { selectHook.store(hook); }
