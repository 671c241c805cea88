// Sanction actions (kick, ban, gag, HUD messages, reports) and the rows that
// record them. The slay and slap bodies are engine-specific and live with
// the engine's bodies.
#include "Actions.h"

#include <cctype>
#include <initializer_list>
#include <utility>

#include "Database.h"
#include "DatabaseWorker.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "Helpers.h"
#include "ListenServer.h"
#include "PlayerManager.h"

namespace {

// Raw-byte limits of the texts placed into the inserts (each is cut before
// it is escaped). The statements are formatted without a length limit, so
// escaping can never cut a statement short.
constexpr size_t kSqlSteamId = 64;
constexpr size_t kSqlName = 256;
constexpr size_t kSqlReason = 2048;
constexpr size_t kSqlList = 2048;
constexpr size_t kSqlVoteText = 2048;

// Longest text zv_doCsay and zv_doTsay show.
constexpr size_t kHudTextMax = 80;

// The steam id of a player in the game whose id is validated, else the
// given stand-in: a row never holds an id that names nobody for good.
StringEx steamIdOr(player_t* p, const char* absent) {
  return zv_InGame(p) && zv_HasUsableSteamId(p) ? p->steamid : StringEx(absent);
}

StringEx nameOf(player_t* p) {
  StringEx name;
  UTIL_GetName(p, name);
  return name;
}

// Queues an action's rows for the database worker: the engine effects of
// the action do not wait for the database. Statements that have nothing to
// write (empty) are left out.
void queueRows(const char* failureLine, std::initializer_list<zv::DbStatement> statements) {
  zv::DbRow row;
  row.failureLine = failureLine;
  for (const zv::DbStatement& statement : statements) {
    if (statement) row.statements.push_back(statement);
  }
  zv::dbQueueRow(std::move(row));
}

// Runs a statement on the caller's connection now.
void runNow(MYSQL* connection, const zv::DbStatement& statement) {
  if (statement) UTIL_ExecuteQuery(connection, statement(connection));
}

// The insert of a banned or gagged row, its values taken now; empty when
// there is nothing to write.
zv::DbStatement banGagInsert(player_t* admin, player_t* target, int type, int minutes, const StringEx& reason) {
  if (!zv_InGame(target) || !zv_HasUsableSteamId(target) || (type != kRowBan && type != kRowGag)) return nullptr;
  const char* table = type == kRowBan ? "banned" : "gagged";
  const int server = UTIL_ThisServerValue();
  const int status = minutes == 0 ? 20 : 12;
  const int created = static_cast<int>(zv::wallClock());
  const StringEx adminId = steamIdOr(admin, "NA");
  const StringEx targetId = target->steamid;
  const StringEx targetName = nameOf(target);
  return [=](MYSQL* connection) {
    return HLPR_Format(
        "INSERT INTO %s VALUES ( 'LAST_INSERT_ID()+1', '%s', '%s', %i, %i, %i, %i, 0, '%s', 'NA', '%s', 'NA' )", table,
        zv::sqlEscape(connection, targetId, kSqlSteamId).c_str(),
        zv::sqlEscape(connection, targetName, kSqlName).c_str(), created, minutes, status, server,
        zv::sqlEscape(connection, adminId, kSqlSteamId).c_str(), zv::sqlEscape(connection, reason, kSqlReason).c_str());
  };
}

// The insert of a logged row, its values taken now; empty for action 0.
zv::DbStatement logInsert(player_t* admin, player_t* target, int action, const StringEx& text) {
  if (action == 0) return nullptr;
  const StringEx adminId = steamIdOr(admin, "NA");
  const StringEx targetId = steamIdOr(target, "NA");
  const StringEx adminName = nameOf(admin);
  const StringEx targetName = nameOf(target);
  const int now = static_cast<int>(zv::wallClock());

  const StringEx line = HLPR_Format("%s (%s) requested banned (ingame) on %s (%s) because %s", adminName.c_str(),
                                        adminId.c_str(), targetName.c_str(), targetId.c_str(), text.c_str());
  return [=](MYSQL* connection) {
    return HLPR_Format(
        "INSERT INTO logged VALUES ( 'LAST_INSERT_ID()+1', %i, %i, '%s', '%s', '%s', '%s', '%s' )", action, now,
        zv::sqlEscape(connection, adminId, kSqlSteamId).c_str(), zv::sqlEscape(connection, adminName, kSqlName).c_str(),
        zv::sqlEscape(connection, targetId, kSqlSteamId).c_str(),
        zv::sqlEscape(connection, targetName, kSqlName).c_str(), zv::sqlEscape(connection, line, kSqlReason).c_str());
  };
}

// The insert of a votelog row, its values taken now.
zv::DbStatement voteLogInsert(player_t* starter, player_t* target, int kind, const StringEx& yesList,
                              const StringEx& noList, const StringEx& text) {
  const StringEx starterId = steamIdOr(starter, "0");
  const StringEx targetId = steamIdOr(target, "0");
  const StringEx starterName = nameOf(starter);
  const StringEx targetName = nameOf(target);
  const int now = static_cast<int>(zv::wallClock());
  return [=](MYSQL* connection) {
    return HLPR_Format(
        "INSERT INTO votelog VALUES ( 'LAST_INSERT_ID()+1', %i, %i, '%s', '%s', '%s', '%s', '%s', '%s', '%s' )", kind,
        now, zv::sqlEscape(connection, starterId, kSqlSteamId).c_str(),
        zv::sqlEscape(connection, starterName, kSqlName).c_str(),
        zv::sqlEscape(connection, targetId, kSqlSteamId).c_str(),
        zv::sqlEscape(connection, targetName, kSqlName).c_str(), zv::sqlEscape(connection, yesList, kSqlList).c_str(),
        zv::sqlEscape(connection, noList, kSqlList).c_str(), zv::sqlEscape(connection, text, kSqlVoteText).c_str());
  };
}

// The rows of a ban or a gag: the banned or gagged row and the logged row.
void writeSanctionRows(player_t* admin, player_t* target, int type, int minutes, const StringEx& reason,
                       const char* failureLine) {
  queueRows(failureLine, {banGagInsert(admin, target, type, minutes, reason), logInsert(admin, target, type, reason)});
}

void showHudText(player_t* player, StringEx text, const hudtextparms_t& params, const char* tooLong) {
  if (text.empty()) return;
  if (text.size() > kHudTextMax) {
    if (zv_InGame(player)) System_Response(tooLong, player->edict);
    return;
  }
  text.strSubst("\\n", "\n");
  UTIL_HudMessageAll(params, text);
}

hudtextparms_t hudParams(float x, float y, float fadeIn, float fxTime) {
  hudtextparms_t params;
  params.x = x;
  params.y = y;
  params.effect = 2;
  params.r1 = 0;
  params.g1 = 255;
  params.b1 = 0;
  params.a1 = 0;
  params.r2 = 0;
  params.g2 = 255;
  params.b2 = 0;
  params.a2 = 0;
  params.fadeinTime = fadeIn;
  params.fadeoutTime = 0.0f;
  params.holdTime = 20.0f;
  params.fxTime = fxTime;
  params.channel = 1;
  return params;
}

}  // namespace

bool zv_IsSafeSteamId(const StringEx& steamid) {
  if (steamid.empty() || steamid.size() > 63) return false;
  for (char c : steamid) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) != 0 && u < 128) && c != '_' && c != ':') return false;
  }
  return true;
}

bool zv_IsUsableSteamId(const StringEx& steamid) {
  static const char* const kStandIns[] = {"STEAM_ID_PENDING", "STEAM_ID_LAN", "UNKNOWN"};
  if (!zv_IsSafeSteamId(steamid)) return false;
  for (const char* standIn : kStandIns) {
    if (steamid.compareCase(standIn) == 0) return false;
  }
  return true;
}

bool zv_HasUsableSteamId(const player_t* p) { return p != nullptr && p->resolved && zv_IsUsableSteamId(p->steamid); }

void zv_KickByEngineId(player_t* p) {
  const int uid = UTIL_GetServerID(p);
  if (uid < 0) return;  // the engine no longer knows the client
  StringEx command;
  command.paramString(zvengine::kKickFormat, uid);
  UTIL_RunServerCmd(command);
}

void zv_doKick(player_t* admin, player_t* target, StringEx reason) {
  if (!zv_InGame(target)) return;
  StringEx text;
  text.paramString("%s was kicked for %s", nameOf(target).c_str(), reason.c_str());
  queueRows("[ZELVARIN] Error opening mysql in zv_doKick.\n", {logInsert(admin, target, kRowKick, text)});
  zv_KickByEngineId(target);
}

void zv_doBan(player_t* admin, player_t* target, int minutes, StringEx reason) {
  if (!zv_InGame(target)) return;

  // Without a validated steam id there is nothing to store, relay or hand
  // to the engine's ban list: the player is only removed.
  if (!zv_HasUsableSteamId(target)) {
    UTIL_LogPrintf("[ZELVARIN] Ban of %s could not be stored: steam id %s is not validated.\n", nameOf(target).c_str(),
                   target->steamid.c_str());
    zv_KickByEngineId(target);
    return;
  }

  // Every linked server bans the same player at once, whatever the database does.
  if (ls != nullptr) ls->broadcastMsg(target->steamid, minutes);

  writeSanctionRows(admin, target, kRowBan, minutes, reason, "[ZELVARIN] Error opening mysql in zv_doBan.\n");

  const int uid = UTIL_GetServerID(target);
  if (uid < 0) return;  // the engine no longer knows the client
  StringEx command;
  command.paramString(zvengine::kBanKickFormat, minutes, uid);
  UTIL_RunServerCmd(command);
}

bool zv_doGag(player_t* admin, player_t* target, int minutes, StringEx reason) {
  if (!zv_InGame(target)) return false;
  // Without a validated steam id the gag holds for this connection only:
  // no row, and nothing in the gagged set (which is keyed by steam id).
  if (!zv_HasUsableSteamId(target)) {
    UTIL_LogPrintf("[ZELVARIN] Gag of %s could not be stored: steam id %s is not validated.\n", nameOf(target).c_str(),
                   target->steamid.c_str());
    const bool added = !target->isGagged;
    target->isGagged = true;
    return added;
  }
  writeSanctionRows(admin, target, kRowGag, minutes, reason, "[ZELVARIN] Error opening mysql in zv_doGag.\n");

  const bool added = pm != nullptr && pm->addGaggedInServer(target);
  target->isGagged = true;
  return added;
}

void zv_doCsay(player_t* player, StringEx text) {
  static const hudtextparms_t params = hudParams(-1.0f, 0.25f, 0.0f, 10.0f);
  showHudText(player, text, params, "Max Csay Length is 80!\n");
}

void zv_doTsay(player_t* player, StringEx text) {
  static const hudtextparms_t params = hudParams(0.05f, 0.65f, 0.02f, 0.06f);
  showHudText(player, text, params, "Max Tsay Length is 80!\n");
}

void zv_doReport(player_t* reporter, player_t* reported, StringEx reason) {
  if (!zv_InGame(reporter) || !zv_InGame(reported)) return;
  const StringEx reporterName = nameOf(reporter);
  const StringEx reporterId = steamIdOr(reporter, "NA");
  const int now = static_cast<int>(zv::wallClock());

  const StringEx reportedName = nameOf(reported);
  const StringEx reportedId = steamIdOr(reported, "NA");
  // A report that cannot be written logs nothing.
  queueRows(nullptr, {[=](MYSQL* connection) {
              return HLPR_Format(
                  "INSERT INTO report VALUES ( 'LAST_INSERT_ID()+1', '%s', '%s', '%s', '%s', '%i', '0', '%s' )",
                  zv::sqlEscape(connection, reporterId, kSqlSteamId).c_str(),
                  zv::sqlEscape(connection, reportedId, kSqlSteamId).c_str(),
                  zv::sqlEscape(connection, reporterName, kSqlName).c_str(),
                  zv::sqlEscape(connection, reportedName, kSqlName).c_str(), now,
                  zv::sqlEscape(connection, reason, kSqlReason).c_str());
            }});
}

void zv_doBanGagInsert(MYSQL* connection, player_t* admin, player_t* target, int type, int minutes, StringEx reason) {
  runNow(connection, banGagInsert(admin, target, type, minutes, reason));
}

void zv_doLog(MYSQL* connection, player_t* admin, player_t* target, int action, StringEx text) {
  runNow(connection, logInsert(admin, target, action, text));
}

void zv_doVoteLog(MYSQL* connection, player_t* starter, player_t* target, int kind, StringEx yesList, StringEx noList,
                  StringEx text) {
  runNow(connection, voteLogInsert(starter, target, kind, yesList, noList, text));
}

void zv_queueVoteLog(player_t* starter, player_t* target, int kind, StringEx yesList, StringEx noList, StringEx text) {
  queueRows("[ZELVARIN] Error opening mysql in Vote Logging.\n",
            {voteLogInsert(starter, target, kind, yesList, noList, text)});
}
