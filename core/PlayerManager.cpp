// Staff users and rights, target lookup, the join queue and the join checks
// that are the same in every engine. The engine-specific members
// (getPlayerCount, tryToResolve, reservedSlotCheck) live with the engine's
// bodies.
#include "PlayerManager.h"

#include <memory>
#include <vector>

#include "Actions.h"
#include "CoreThreading.h"
#include "Database.h"
#include "DatabaseWorker.h"
#include "EngineAccess.h"

namespace {

// Bucket-count hint of the per-map hash containers.
constexpr size_t kBucketHint = 100;

// The values of column 1 of a statement's rows; none when it fails.
std::vector<StringEx> firstColumn(MYSQL* connection, const char* statement) {
  std::vector<StringEx> values;
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, statement, result)) return values;
  while (MYSQL_ROW row = mysql_fetch_row(result)) values.emplace_back(row[0] != nullptr ? row[0] : "");
  mysql_free_result(result);
  return values;
}

// Compiles each pattern once and appends it to the list. A pattern that does
// not compile stays in the list (it never matches) and is logged here, once
// per load.
void compilePatterns(const std::vector<StringEx>& patterns, const char* what,
                     std::vector<std::unique_ptr<Regex>>& out) {
  for (const StringEx& pattern : patterns) {
    auto regex = std::make_unique<Regex>();
    if (!regex->compile(pattern)) {
      UTIL_LogPrintf("[ZELVARIN] Restricted %s pattern (%s) does not compile and is ignored: %s\n", what,
                     pattern.c_str(), regex->error().c_str());
    }
    out.push_back(std::move(regex));
  }
}

// The first pattern of the list that matches the text, or none.
const Regex* firstMatch(const std::vector<std::unique_ptr<Regex>>& patterns, const StringEx& text) {
  for (const auto& regex : patterns) {
    if (regex->search(text)) return regex.get();
  }
  return nullptr;
}

}  // namespace

PlayerManager::PlayerManager() { resetVectorsAndQueues(); }

PlayerManager::~PlayerManager() { freeVectorsAndQueues(); }

void PlayerManager::resetVectorsAndQueues() {
  freeVectorsAndQueues();
  allocateVectorsAndQueues();
}

void PlayerManager::allocateVectorsAndQueues() {
  users.reserve(kBucketHint);
  revealNames.reserve(kBucketHint);
  gaggedIds.reserve(kBucketHint);
}

void PlayerManager::freeVectorsAndQueues() {
  ipRegexes.clear();
  tagRegexes.clear();
  connectQueue = std::priority_queue<CommandObject>();
  users.clear();
  revealNames.clear();
  gaggedIds.clear();
}

void PlayerManager::setMaxPlayers(int n) { maxPlayers = n; }

int PlayerManager::getMaxPlayers() const { return maxPlayers; }

// ---- Staff users and rights -------------------------------------------------

void PlayerManager::populateUsers(MYSQL* connection) {
  StringEx statement("SELECT t1.playername, t2.steamid, t4.userlevel, t4.id");
  statement += " FROM staff AS t1, steamids AS t2, servers AS t3, usergroups AS t4";
  statement += " WHERE t1.id = t2.staffid AND t1.id = t3.staffid AND t3.usergroupid = t4.id AND t3.servervalue = ";
  statement.appendInt(UTIL_ThisServerValue());

  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, statement, result)) return;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    auto user = std::make_unique<User>();
    user->setUsername(row[0] != nullptr ? row[0] : "");
    user->setSteamid(row[1] != nullptr ? row[1] : "");
    user->setUserlevel(StringEx(row[2] != nullptr ? row[2] : "").parseInt());
    user->setUsergroup(StringEx(row[3] != nullptr ? row[3] : "").parseInt());
    const StringEx key = user->getSteamid();
    // The first row of a steam id decides; later rows are discarded.
    users.emplace(key, std::move(user));
  }
  mysql_free_result(result);
}

User* PlayerManager::findUser(StringEx steamid) {
  auto it = users.find(steamid);
  return it == users.end() ? nullptr : it->second.get();
}

bool PlayerManager::addGaggedInServer(player_t* p) {
  if (p == nullptr) return false;
  return gaggedIds.insert(p->steamid).second;
}

bool PlayerManager::playerChangedIrc(StringEx key, bool inIrc) {
  User* user = findUser(key);
  if (user == nullptr) return false;
  user->setInIrc(inIrc);
  return true;
}

bool PlayerManager::hasRight(player_t* p, const char* cvarName) {
  const int mask = UTIL_GetCvarInt(cvarName);
  const int level = p != nullptr ? p->userlevel : 0;
  return (mask & level) == mask;
}

bool PlayerManager::hasVote(player_t* p) { return hasRight(p, "zelvarin_vote"); }
bool PlayerManager::hasAdmin(player_t* p) { return hasRight(p, "zelvarin_admin"); }
bool PlayerManager::hasReveal(player_t* p) { return hasRight(p, "zelvarin_reveal"); }
bool PlayerManager::hasName(player_t* p) { return hasRight(p, "zelvarin_name"); }
bool PlayerManager::hasKick(player_t* p) { return hasRight(p, "zelvarin_kick"); }
bool PlayerManager::hasBan(player_t* p) { return hasRight(p, "zelvarin_ban"); }
bool PlayerManager::hasGag(player_t* p) { return hasRight(p, "zelvarin_gag"); }
bool PlayerManager::hasSay(player_t* p) { return hasRight(p, "zelvarin_say"); }
bool PlayerManager::hasChat(player_t* p) { return hasRight(p, "zelvarin_chat"); }
bool PlayerManager::hasLan(player_t* p) { return hasRight(p, "zelvarin_lan"); }
bool PlayerManager::hasSlay(player_t* p) { return hasRight(p, "zelvarin_slay"); }
bool PlayerManager::hasSlap(player_t* p) { return hasRight(p, "zelvarin_slap"); }
bool PlayerManager::hasBitchslap(player_t* p) { return hasRight(p, "zelvarin_bitchslap"); }
bool PlayerManager::hasBury(player_t* p) { return hasRight(p, "zelvarin_bury"); }
bool PlayerManager::hasCharacter(player_t* p) { return hasRight(p, "zelvarin_character"); }
bool PlayerManager::hasSwitch(player_t* p) { return hasRight(p, "zelvarin_switch"); }
bool PlayerManager::hasTsay(player_t* p) { return hasRight(p, "zelvarin_tsay"); }
bool PlayerManager::hasSsay(player_t* p) { return hasRight(p, "zelvarin_ssay"); }
bool PlayerManager::hasPsay(player_t* p) { return hasRight(p, "zelvarin_psay"); }
bool PlayerManager::hasCsay(player_t* p) { return hasRight(p, "zelvarin_csay"); }
bool PlayerManager::hasMap(player_t* p) { return hasRight(p, "zelvarin_map"); }
bool PlayerManager::hasPass(player_t* p) { return hasRight(p, "zelvarin_password"); }
bool PlayerManager::hasRestartRound(player_t* p) { return hasRight(p, "zelvarin_restartround"); }
bool PlayerManager::hasReservedSlot(player_t* p) { return hasRight(p, "zelvarin_reservedslot"); }
bool PlayerManager::hasExecClient(player_t* p) { return hasRight(p, "zelvarin_execclient"); }
bool PlayerManager::hasOwner(player_t* p) { return hasRight(p, "zelvarin_owner"); }

// ---- Lookup ----------------------------------------------------------------

player_t* PlayerManager::returnMostLikely(StringEx text) {
  if (text.empty() || text.size() >= 40) return nullptr;

  // A number is only ever a user id.
  const int uid = text.parseInt();
  if (uid != 0) {
    for (int i = 1; i <= maxplayers; ++i) {
      if (players[i].inGame && players[i].userid == uid) return &players[i];
    }
    return nullptr;
  }

  for (int i = 1; i <= maxplayers; ++i) {
    if (players[i].inGame && players[i].steamid.compareCase(text) == 0) return &players[i];
  }

  player_t* found = nullptr;
  StringEx name;
  for (int i = 1; i <= maxplayers; ++i) {
    if (!players[i].inGame) continue;
    UTIL_GetName(&players[i], name);
    if (name.findCase(text) < 0) continue;
    if (found != nullptr) return nullptr;  // more than one candidate
    found = &players[i];
  }
  return found;
}

// ---- Join queue and join checks -------------------------------------------

bool PlayerManager::anyUnresolvedIDs() {
  for (int i = 1; i <= maxplayers; ++i) {
    if (!players[i].resolved) return true;
  }
  return false;
}

bool PlayerManager::connectedInQueue() { return !connectQueue.empty(); }

namespace {

// The league database's ban of a steam id: its minutes, or -1 when it holds
// none (or the statement failed, which lets the player in).
int readLeagueBan(MYSQL* league, const StringEx& steamid) {
  StringEx statement;
  statement.paramString("SELECT time FROM banned WHERE steamid='%s'", zv::sqlEscape(league, steamid, 256).c_str());
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(league, statement, result)) return -1;
  int minutes = -1;
  if (MYSQL_ROW row = mysql_fetch_row(result)) minutes = StringEx(row[0] != nullptr ? row[0] : "").parseInt();
  mysql_free_result(result);
  return minutes;
}

// A player of the join queue waiting for the league database: his slot and
// the client that held it when the check began.
struct LeagueCandidate {
  player_t* player;
  unsigned generation;
  StringEx steamid;
  int minutes = -1;
};

}  // namespace

void PlayerManager::handlePlayerConnect() {
  StringEx host, database, user, pass;
  UTIL_GetCvarString("zelvarin_leaguehost", host);
  UTIL_GetCvarString("zelvarin_leaguedatabase", database);
  UTIL_GetCvarString("zelvarin_leagueuser", user);
  UTIL_GetCvarString("zelvarin_leaguepass", pass);
  if (user.compareCase("user") == 0 || pass.compareCase("wrby") == 0) {
    checkConnectedQueue();
    return;
  }

  // The league database is asked on the database worker, never under the
  // core mutex: the players of the queue wait for its answer, then pass the
  // join checks on the engine thread, in queue order.
  auto candidates = std::make_shared<std::vector<LeagueCandidate>>();
  while (!connectQueue.empty()) {
    player_t* p = connectQueue.top().getDoPlayer();
    connectQueue.pop();
    if (p != nullptr) candidates->push_back(LeagueCandidate{p, p->generation, p->steamid});
  }
  if (candidates->empty()) return;
  zv::dbQueueTask("league check", [host, database, user, pass, candidates]() {
    UTIL_LogPrintf("[ZELVARIN] league DB active!\n");
    bool connected = false;
    MYSQL* league = zv::connectWithSessionSettings(host.c_str(), user.c_str(), pass.c_str(), database.c_str(), connected);
    // An unreachable league database lets players through; it is optional and
    // must not count toward switching off the main database.
    if (league == nullptr) {
      UTIL_LogPrintf("[ZELVARIN] league DB unavailable (mysql_init failed), league check skipped.\n");
    } else if (!connected) {
      UTIL_LogPrintf("[ZELVARIN] league DB unavailable (%u), league check skipped.\n", mysql_errno(league));
    } else {
      for (LeagueCandidate& c : *candidates) c.minutes = readLeagueBan(league, c.steamid);
    }
    if (league != nullptr) mysql_close(league);
    zv::runOnEngineThread([candidates]() {
      if (pm == nullptr) return;
      for (const LeagueCandidate& c : *candidates) {
        // A player who left meanwhile, or whose slot another client took,
        // is not checked (the newcomer is queued on his own).
        if (c.player->generation != c.generation) continue;
        pm->runJoinChecks(c.player, c.minutes);
      }
    });
  });
}

void PlayerManager::checkConnectedQueue() {
  while (!connectQueue.empty()) {
    const CommandObject entry = connectQueue.top();
    connectQueue.pop();
    player_t* p = entry.getDoPlayer();
    if (p == nullptr) continue;
    runJoinChecks(p, -1);
  }
}

void PlayerManager::runJoinChecks(player_t* p, int leagueMinutes) {
  setUpPlayerStatus(p);
  if (!reservedSlotCheck(p)) return;
  if (!checkLeagueBanned(p, leagueMinutes)) return;
  StringEx name;
  UTIL_GetName(p, name);
  runTagCheck(p, name);
  runIpCheck(p);
}

bool PlayerManager::setUpPlayerStatus(player_t* p) {
  const User* user = findUser(p->steamid);
  p->userlevel = user != nullptr ? user->getUserlevel() : 0;
  p->revealName = "NONE";
  isReveal(p, p->revealName);
  p->isGagged = isGagged(p);
  return p->isGagged;
}

bool PlayerManager::isReveal(player_t* p, StringEx& out) {
  if (p == nullptr) return false;
  auto it = revealNames.find(p->steamid);
  if (it == revealNames.end()) return false;
  out = it->second;
  return true;
}

bool PlayerManager::isGagged(player_t* p) { return p != nullptr && gaggedIds.count(p->steamid) != 0; }

bool PlayerManager::checkLeagueBanned(player_t* p, int leagueMinutes) {
  if (leagueMinutes < 0) return true;
  StringEx name;
  UTIL_GetName(p, name);
  StringEx text;
  text.paramString("%s has been banned from the league database for %i minutes.\n", name.c_str(), leagueMinutes);
  UTIL_ClientPrintTotal(kPrintChat, text);
  zv_doBan(nullptr, p, leagueMinutes, text);
  return false;
}

bool PlayerManager::runTagCheck(player_t* p, StringEx name) {
  const Regex* hit = firstMatch(tagRegexes, name);
  if (hit == nullptr) return true;
  UTIL_LogPrintf("[ZELVARIN] %s was banned for using a restricted tag (%s).\n", name.c_str(), hit->pattern().c_str());
  StringEx reason;
  reason.paramString("Using a flagged user/clan tag (%s).", hit->pattern().c_str());
  zv_doBan(nullptr, p, 0, reason);
  return false;
}

bool PlayerManager::runIpCheck(player_t* p) {
  if (firstMatch(ipRegexes, p->ip) == nullptr) return true;
  StringEx name;
  UTIL_GetName(p, name);
  UTIL_LogPrintf("[ZELVARIN] %s was banned for using a restricted ip (%s).\n", name.c_str(), p->ip.c_str());
  StringEx reason;
  reason.paramString("Using a flagged ip address (%s).", p->ip.c_str());
  zv_doBan(nullptr, p, 0, reason);
  return false;
}

// ---- Loaders of the map-start reload ---------------------------------------

void PlayerManager::populateGagged(MYSQL* connection) {
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, "SELECT DISTINCT steamid FROM gagged", result)) return;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    if (row[0] != nullptr) gaggedIds.insert(row[0]);
  }
  mysql_free_result(result);
}

void PlayerManager::populateReveal(MYSQL* connection) {
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, "SELECT DISTINCT steamid, playername FROM reveal", result)) return;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    if (row[0] == nullptr) continue;
    // A steam id already present keeps its first name.
    revealNames.emplace(row[0], row[1] != nullptr ? row[1] : "");
  }
  mysql_free_result(result);
}

void PlayerManager::populateTagsAndIps(MYSQL* connection) {
  const std::vector<StringEx> tags = firstColumn(connection, "SELECT regexp_tag FROM restrictedtag");
  const std::vector<StringEx> ips = firstColumn(connection, "SELECT regexp_ip FROM restrictedip");
  addRestrictedPatterns(tags, ips);
}

void PlayerManager::addRestrictedPatterns(const std::vector<StringEx>& tags, const std::vector<StringEx>& ips) {
  compilePatterns(tags, "tag", tagRegexes);
  compilePatterns(ips, "ip", ipRegexes);
}

void PlayerManager::adoptMapLists(PlayerManager& loaded) {
  for (auto& regex : loaded.tagRegexes) tagRegexes.push_back(std::move(regex));
  for (auto& regex : loaded.ipRegexes) ipRegexes.push_back(std::move(regex));
  if (users.empty()) {
    users.swap(loaded.users);
  } else {
    for (auto& entry : loaded.users) users.emplace(entry.first, std::move(entry.second));
  }
  if (revealNames.empty()) {
    revealNames.swap(loaded.revealNames);
  } else {
    for (auto& entry : loaded.revealNames) revealNames.emplace(entry.first, entry.second);
  }
  // Gags given while the lists were loading are kept.
  if (gaggedIds.empty()) {
    gaggedIds.swap(loaded.gaggedIds);
  } else {
    gaggedIds.insert(loaded.gaggedIds.begin(), loaded.gaggedIds.end());
  }
  loaded.freeVectorsAndQueues();
  // Clients validated before the lists arrived (early at the map start, or
  // taken in at a mid-map attach) passed their join checks against empty
  // lists: their rights, reveal name and gag are set again, and the tag and
  // address checks run again, now against this map's lists.
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    if (!p->resolved || !zv_InGame(p)) continue;
    setUpPlayerStatus(p);
    StringEx name;
    UTIL_GetName(p, name);
    if (runTagCheck(p, name)) runIpCheck(p);
  }
}
