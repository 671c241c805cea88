// The commands that act on the server (level change, password, round
// restarts, live on three, server commands), the vote commands and the
// listings (players on one network, hidden players), and the idle answer.
#include <cstdio>
#include <string>

#include "Engine.h"
#include "FunctionManager.h"
#include "FunctionManagerCommon.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "TimeManager.h"
#include "VoteManager.h"

using namespace zv::cmd;

namespace {

// Longest map name put into a server command.
constexpr size_t kMaxMapName = 63;

// The rule line under the titles of zv_lan and zv_reveal.
constexpr const char* kListRule = "------------------------------------------------\n";

// Only ASCII letters and digits pass. Bytes of other encodings are not letters here.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first three numbers of an address text ("a.b.c.d:port"); false when
// it has fewer than three parts.
bool networkOf(const StringEx& ip, int (&net)[3]) {
  for (int k = 0; k < 3; ++k) {
    StringEx part;
    // An address with fewer than three parts returns false, and zv_lan then skips that player.
    if (!ip.getTokenAt(k + 1, ".:", part)) return false;
    net[k] = part.parseInt();
  }
  return true;
}

// Starts of the values that zv_rcon keeps out of the log.
constexpr const char* kSecretSettings[] = {"rcon_password", "sv_password"};

}  // namespace

bool FunctionManager::isSafeMapName(const StringEx& name) {
  // A valid name has 1 to 63 characters, does not start with '.', and uses only letters, digits,
  // '_', '-' and '.'. "de_dust2" passes; "..x" fails on its first character and "a;quit" on the
  // ';'.
  if (name.empty() || name.size() > kMaxMapName || name[0] == '.') return false;
  for (char c : name) {
    if (!isAsciiAlnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

bool FunctionManager::isSafePassword(const StringEx& word) {
  if (word.empty()) return false;
  for (char c : word) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control bytes, DEL, '"' and ';' are refused, while spaces and bytes from 0x80 up pass,
    // because the comparison is done on the unsigned value.
    if (u < 0x20 || u == 0x7f || c == '"' || c == ';') return false;
  }
  return true;
}

StringEx FunctionManager::maskSecrets(const StringEx& command) {
  // Lower-cased copy for the search; positions are the same in both.
  StringEx lower = command;
  lower.toLower();
  StringEx out;
  out.reserve(command.size());
  size_t copied = 0;
  size_t at = 0;
  // Each round looks for the earliest match of any key at or after at. "rcon_password abc; status"
  // gives found 0, keyLength 13 and valueStart 14, and the value ends at the ';' at 17. The output
  // is "rcon_password ***; status".
  while (at < lower.size()) {
    size_t found = std::string::npos;
    size_t keyLength = 0;
    for (const char* key : kSecretSettings) {
      const size_t pos = lower.find(key, at);
      // An unmatched find returns npos, which never wins. When both keys match at the same
      // position, the one listed first is kept.
      if (pos < found) {
        found = pos;
        keyLength = std::char_traits<char>::length(key);
      }
    }
    if (found == std::string::npos) break;
    // Blanks between the key and its value are copied through unmasked.
    size_t valueStart = found + keyLength;
    while (valueStart < command.size() && (command[valueStart] == ' ' || command[valueStart] == '\t')) ++valueStart;
    // The value runs to the end of that command: the next ';' outside
    // quotes, a line end, or the end of the text.
    size_t valueEnd = valueStart;
    bool quoted = false;
    while (valueEnd < command.size()) {
      const char c = command[valueEnd];
      // A ';' inside quotes belongs to the value, so in sv_password "a;b" all of "a;b" is masked.
      if (c == '"') quoted = !quoted;
      if ((c == ';' && !quoted) || c == '\n' || c == '\r') break;
      ++valueEnd;
    }
    out.append(command, copied, valueStart - copied);
    // When nothing follows the key, or ';' follows it directly, nothing is masked and no "***" is
    // added.
    if (valueEnd > valueStart) out.append("***");
    copied = valueEnd;
    // at always moves past the key, so a key with an empty value cannot be found again and the
    // loop ends.
    at = valueEnd > found + keyLength ? valueEnd : found + keyLength;
  }
  // The text after the last masked value is copied unchanged.
  out.append(command, copied, std::string::npos);
  return out;
}

bool FunctionManager::zv_map(player_t* caller, StringEx map) {
  // An empty name and a name that fails isSafeMapName get the same message. The right is checked
  // between the two.
  if (refuse(caller, map.empty(), "Invalid map name.\n") || refuse(caller, !pm->hasMap(caller), kNoAccess) ||
      // The name goes into a server command: nothing that could end it.
      refuse(caller, !isSafeMapName(map), "Invalid map name.\n")) {
    return false;
  }
  UTIL_LogPrintf("[ZELVARIN] %s (%s) changed the level to %s.\n", nameOf(caller).c_str(), steamIdOf(caller),
                 map.c_str());
  StringEx command;
  command.paramString("changelevel %s\n", map.c_str());
  UTIL_RunServerCmd(command);
  return true;
}

bool FunctionManager::zv_pass(player_t* caller, StringEx password) {
  if (refuse(caller, password.empty(), "Not a valid password!\n") || refuse(caller, !pm->hasPass(caller), kNoAccess)) {
    return false;
  }
  // "NONE" in any case clears the password with an empty quoted value, and it is matched before
  // isSafePassword is asked.
  if (password.compareCase("NONE") == 0) {
    UTIL_RunServerCmd("sv_password \"\"\n");
    answer(caller, "Password removed.\n");
    return true;
  }
  // The word goes into a server command: nothing that could end it.
  if (refuse(caller, !isSafePassword(password), "Not a valid password!\n")) return false;
  // The word is put into the command without quotes; isSafePassword has already kept out '"', ';'
  // and line ends.
  UTIL_RunServerCmd(StringEx("sv_password ") + password + "\n");
  answer(caller, "Password set.\n");
  return true;
}

bool FunctionManager::zv_restartround(player_t* caller, StringEx seconds) {
  if (refuse(caller, !pm->hasRestartRound(caller), kNoAccess)) return false;
  int n = seconds.parseInt();
  // Anything outside 1 to 10 becomes 10: "5" stays 5, while "0" and "30" both become 10.
  if (n < 1 || n > 10) n = 10;
  answer(caller, "Restarting round!\n");
  StringEx command;
  command.paramString(zvengine::kRestartFormat, n);
  UTIL_RunServerCmd(command);
  return true;
}

bool FunctionManager::zv_lo3(player_t* caller, StringEx league) {
  if (refuse(caller, !pm->hasRestartRound(caller), kNoAccess)) return false;
  const char* file = nullptr;
  // League names match in any case and each maps to a fixed file name, so the caller's text never
  // reaches the server command.
  if (league.compareCase("cal") == 0) {
    file = "cal.cfg";
  } else if (league.compareCase("calot") == 0) {
    file = "calot.cfg";
  } else if (league.compareCase("ugs") == 0) {
    file = "ugs.cfg";
  } else {
    answer(caller, "Unknown league config! Valid configs: cal.cfg and ugs.cfg.\n");
    return false;
  }
  StringEx dir;
  UTIL_GetZelvarinCFGDir(dir);
  const std::string path = std::string(dir) + "/" + file;
  // The file is opened only to see that it exists and is closed right away; the engine's exec
  // reads it.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (refuse(caller, f == nullptr, "League config file does not exist. Please place it in your cstrike directory\n")) {
    return false;
  }
  std::fclose(f);
  // The Lo3 slot in tmgr is asked for only once the config file has been found.
  if (refuse(caller, !tmgr->doLo3(caller), "There is a Lo3 command already running!\n")) return false;
  StringEx command;
  command.paramString("exec %s\n", file);
  UTIL_RunServerCmd(command);
  return true;
}

bool FunctionManager::zv_rcon(player_t* caller, StringEx command) {
  // Only the owner right may send raw server commands.
  if (refuse(caller, command.empty(), kNoClientCommand) || refuse(caller, !pm->hasOwner(caller), kNoAccess)) {
    return false;
  }
  UTIL_LogPrintf("[ZELVARIN] %s (%s) rcon'ed %s.\n", nameOf(caller).c_str(), steamIdOf(caller),
                 maskSecrets(command).c_str());
  answer(caller, "Command executed!\n");
  UTIL_RunServerCmd(command + "\n");
  return true;
}

// ---- Votes ------------------------------------------------------------------------

bool FunctionManager::startVote(player_t* caller, player_t* target, StringEx reason, int action,
                                const char* kindWord) {
  // As with the slap cool-down, the vote allowance is reached only after the reason, the target
  // and the right pass.
  if (refuse(caller, reason.empty(), kNoReason) || refuse(caller, !zv_InGame(target), kNotFound) ||
      refuse(caller, !pm->hasVote(caller), kNoAccess) ||
      refuse(caller, !tmgr->doVote(caller), "Unable to run another vote so quickly.\n")) {
    return false;
  }
  // The allowance stays taken even when a vote already runs.
  if (vm->isVoting()) return false;
  UTIL_LogPrintf("[ZELVARIN] %s (%s) started a vote to %s %s (%s).\n", nameOf(caller).c_str(), steamIdOf(caller),
                 kindWord, nameOf(target).c_str(), target->steamid.c_str());
  // The vote's start time is the engine time read from tmgr.
  vm->startVoting(caller, target, tmgr->getCurrentTime(), action, reason);
  return true;
}

bool FunctionManager::zv_vote_ban(player_t* caller, player_t* target, StringEx reason) {
  return startVote(caller, target, reason, kVoteBan, "ban");
}

bool FunctionManager::zv_vote_gag(player_t* caller, player_t* target, StringEx reason) {
  return startVote(caller, target, reason, kVoteGag, "gag");
}

bool FunctionManager::zv_vote_kick(player_t* caller, player_t* target, StringEx reason) {
  return startVote(caller, target, reason, kVoteKick, "kick");
}

bool FunctionManager::zv_vote_slap(player_t* caller, player_t* target, StringEx reason) {
  // A slap vote is logged with the word "bitchslap".
  return startVote(caller, target, reason, kVoteSlap, "bitchslap");
}

bool FunctionManager::zv_stop_vote(player_t* caller) {
  if (refuse(caller, !pm->hasVote(caller), kNoAccess)) return false;
  if (!vm->isVoting()) {
    answer(caller, "zv_stop_vote: The is currently no vote in progress.\n");
    answer(caller, "zv_stop_vote allows only the vote starter to stop the vote.\n");
    return false;
  }
  // Only a starter still in game with a validated id can match: a freed or
  // unvalidated slot holds -1, which an unvalidated caller holds too.
  player_t* starter = vm->whoStartedVote();
  // A null caller never matches.
  const bool isStarter = caller != nullptr && zv_InGame(starter) && starter->resolved && starter->userid > 0 &&
                         starter->userid == caller->userid;
  if (refuse(caller, !isStarter, "You can not stop a vote you didn't start.\n")) return false;
  vm->stopVoting();
  UTIL_ClientPrintVoters(kPrintChat, "The vote was cancelled by originator.\n");
  UTIL_LogPrintf("[ZELVARIN] %s (%s) cancelled the vote.\n", nameOf(caller).c_str(), steamIdOf(caller));
  return true;
}

// ---- Listings and the idle answer -----------------------------------------------------

bool FunctionManager::zv_lan(player_t* caller) {
  if (refuse(caller, !pm->hasLan(caller), kNoAccess)) return false;
  answer(caller, "zv_lan list:\n");
  answer(caller, kListRule);
  // listed keeps each pair to one line. With slots 2, 5 and 7 on one network, slot 2 prints pairs
  // with 5 and 7 and marks both, so when i reaches 5 its partners 2 and 7 are already marked.
  bool listed[kMaxPlayerSlots] = {};
  bool found = false;
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    if (!zv_InGame(p)) {
      listed[i] = true;
      continue;
    }
    int net[3];
    // A player whose address has fewer than three parts is left out on both sides of the
    // comparison.
    if (!networkOf(p->ip, net)) continue;
    for (int o = 1; o <= maxplayers; ++o) {
      player_t* q = &players[o];
      if (o == i || !zv_InGame(q) || listed[o]) continue;
      int other[3];
      if (!networkOf(q->ip, other)) continue;
      if (net[0] != other[0] || net[1] != other[1] || net[2] != other[2]) continue;
      StringEx line;
      // Each line shows the first player's full address, port included.
      line.paramString("%s and %s (%s)\n", nameOf(p).c_str(), nameOf(q).c_str(), p->ip.c_str());
      answer(caller, line);
      listed[o] = true;
      found = true;
    }
    listed[i] = true;
  }
  if (!found) answer(caller, "There is no one on lan.\n");
  return true;
}

bool FunctionManager::zv_reveal(player_t* caller) {
  if (refuse(caller, !pm->hasReveal(caller), kNoAccess)) return false;
  answer(caller, "zv_reveal list:\n");
  answer(caller, kListRule);
  bool any = false;
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    // A revealName of "NONE", in any case, means the player is not hidden and is not listed.
    if (!zv_InGame(p) || p->revealName.compareCase("NONE") == 0) continue;
    StringEx entry;
    entry.paramString("%s -> %s", nameOf(p).c_str(), p->revealName.c_str());
    answer(caller, entry);
    any = true;
  }
  if (!any) answer(caller, "No hidden players found.\n");
  return true;
}

bool FunctionManager::zv_present(player_t* caller) {
  // Only an in-game spectator is answered, and only their idle state is reset.
  if (!zv_InGame(caller) || UTIL_GetPlayerTeam(caller) != zvengine::kTeamSpectator) return false;
  posm->playerHereResetAfkOnly(caller);
  return true;
}
