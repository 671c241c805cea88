// Staff users and rights, player lookup, steam-id validation and the join
// checks (reserved slots, league ban, restricted tags and addresses).
#pragma once

#include <memory>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <mysql.h>

#include "CommandObject.h"
#include "PlayerTable.h"
#include "Regex.h"
#include "StringEx.h"

// One staff member as loaded for this server.
class User {
 public:
  User() = default;
  void setUsername(StringEx v) { username = v; }
  void setSteamid(StringEx v) { steamid = v; }
  void setUserlevel(int v) { userlevel = v; }
  void setUsergroup(int v) { usergroup = v; }
  void setInIrc(bool v) { inIrc = v; }
  StringEx getUsername() const { return username; }
  StringEx getSteamid() const { return steamid; }
  int getUserlevel() const { return userlevel; }
  int getUsergroup() const { return usergroup; }
  bool getInIrc() const { return inIrc; }

 private:
  StringEx username = StringEx("NONE");
  StringEx steamid = StringEx("NONE");
  int userlevel = 0;
  int usergroup = 0;
  bool inIrc = false;
};

class PlayerManager {
 public:
  PlayerManager();
  ~PlayerManager();
  PlayerManager(const PlayerManager&) = delete;
  PlayerManager& operator=(const PlayerManager&) = delete;

  // Per-map lists: emptied at every map end, loaded by the map-start reload.
  void resetVectorsAndQueues();
  void allocateVectorsAndQueues();
  void freeVectorsAndQueues();

  void setMaxPlayers(int n);
  int getMaxPlayers() const;

  // Staff users and rights.
  void populateUsers(MYSQL* connection);
  User* findUser(StringEx steamid);
  bool addGaggedInServer(player_t* p);
  bool playerChangedIrc(StringEx key, bool inIrc);

  bool hasVote(player_t* p);
  bool hasAdmin(player_t* p);
  bool hasReveal(player_t* p);
  bool hasName(player_t* p);
  bool hasKick(player_t* p);
  bool hasBan(player_t* p);
  bool hasGag(player_t* p);
  bool hasSay(player_t* p);
  bool hasChat(player_t* p);
  bool hasLan(player_t* p);
  bool hasSlay(player_t* p);
  bool hasSlap(player_t* p);
  bool hasBitchslap(player_t* p);
  bool hasBury(player_t* p);
  bool hasCharacter(player_t* p);
  bool hasSwitch(player_t* p);
  bool hasTsay(player_t* p);
  bool hasSsay(player_t* p);
  bool hasPsay(player_t* p);
  bool hasCsay(player_t* p);
  bool hasMap(player_t* p);
  bool hasPass(player_t* p);
  bool hasRestartRound(player_t* p);
  bool hasReservedSlot(player_t* p);
  bool hasExecClient(player_t* p);
  bool hasOwner(player_t* p);

  // Lookup and join checks.
  player_t* returnMostLikely(StringEx text);
  int getPlayerCount();
  bool anyUnresolvedIDs();
  bool connectedInQueue();
  void tryToResolve();
  // The join checks of the players queued since the last tick. With a
  // league database configured they wait for its answer (asked on the
  // database worker) and run at a later engine frame.
  void handlePlayerConnect();
  void checkConnectedQueue();
  // One player's join checks; leagueMinutes is his league ban (-1: none).
  void runJoinChecks(player_t* p, int leagueMinutes);
  bool setUpPlayerStatus(player_t* p);
  bool isReveal(player_t* p, StringEx& out);
  bool isGagged(player_t* p);
  bool reservedSlotCheck(player_t* p);
  bool checkLeagueBanned(player_t* p, int leagueMinutes);
  bool runTagCheck(player_t* p, StringEx name);
  bool runIpCheck(player_t* p);
  // Half-Life 1 only: the Condition Zero bot quota, and the tracked team of
  // a player from the game's TeamInfo message.
  void readjustBots();
  void playerJoinedTeam(player_t* p, StringEx teamName);

  // Loaders of the map-start reload.
  void populateGagged(MYSQL* connection);
  void populateReveal(MYSQL* connection);
  void populateTagsAndIps(MYSQL* connection);
  // Appends restricted-tag and restricted-address patterns, each compiled
  // once here; a pattern that does not compile is logged and never matches.
  void addRestrictedPatterns(const std::vector<StringEx>& tags, const std::vector<StringEx>& ips);
  // Takes over the per-map lists another PlayerManager loaded (the map-start
  // reload loads into one of its own on the database worker): patterns are
  // appended, staff users and reveal names already present stay, gagged ids
  // are added. `loaded` is left empty. Clients already validated get their
  // status and the tag and address checks again, against the new lists.
  void adoptMapLists(PlayerManager& loaded);

 private:
  bool hasRight(player_t* p, const char* cvarName);

  int maxPlayers = kMaxClients;
  // Restricted-address and restricted-tag patterns, compiled when loaded.
  std::vector<std::unique_ptr<Regex>> ipRegexes;
  std::vector<std::unique_ptr<Regex>> tagRegexes;
  std::priority_queue<CommandObject> connectQueue;
  std::unordered_map<StringEx, std::unique_ptr<User>, StringHasher> users;
  std::unordered_map<StringEx, StringEx, StringHasher> revealNames;
  std::unordered_set<StringEx, StringHasher> gaggedIds;
};
