// Player votes: ban, gag, kick or slap a player when no admin is present.
//
// One vote at a time. It is decided 20 s after its start (timed job, on the
// timer thread in the Source plug-in) or at the last vote of the present
// voters (engine thread). Each operation holds the core mutex, and the
// decision takes the vote out of the manager before it acts, so whichever of
// the two comes second finds no vote.
#include "VoteManager.h"

#include <mysql.h>

#include "Actions.h"
#include "CoreThreading.h"
#include "Database.h"
#include "EngineAccess.h"
#include "PlayerManager.h"
#include "TimeManager.h"

namespace {

// Name of a vote kind, or none for a kind that does not exist.
const char* kindName(int action) {
  switch (action) {
    case kVoteBan:
      return "Ban";
    case kVoteGag:
      return "Gag";
    case kVoteKick:
      return "Kick";
    case kVoteSlap:
      return "Slap";
    default:
      return nullptr;
  }
}

edict_t* consoleOf(const player_t* p) { return p != nullptr ? p->edict : nullptr; }

bool isVoter(player_t* p) { return zv_InGame(p) && pm->hasVote(p); }

void appendSteamId(StringEx& list, const StringEx& steamid) {
  if (!list.empty()) list += ",";
  list += steamid;
}

}  // namespace

VoteManager::VoteManager() = default;

void VoteManager::clearVoting() {
  // Every slot, not only 1..maxplayers: the client maximum may have shrunk
  // since the flags were set.
  for (int i = 1; i < kMaxPlayerSlots; ++i) {
    voted[i] = false;
    choice[i] = 0;
  }
  starter = nullptr;
  target = nullptr;
  action = 0;
  voting = false;
}

void VoteManager::stopVoting() {
  zv::CoreLock lock;
  clearVoting();
}

void VoteManager::resetForMapEnd() {
  zv::CoreLock lock;
  clearVoting();
}

bool VoteManager::hasPersonVoted(player_t* p) {
  int index = zv_SlotNumber(p);
  return index != 0 && voted[index];
}

int VoteManager::countVoters() const {
  int voters = 0;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    if (isVoter(&players[i])) ++voters;
  }
  return voters;
}

void VoteManager::startVoting(player_t* who, player_t* whom, float /*now*/, int kind, StringEx reason) {
  zv::CoreLock lock;
  if (voting) {
    System_Response("There is a vote already in progress.\n", consoleOf(who));
    return;
  }

  int voters = 0;
  int admins = 0;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    choice[i] = 0;
    player_t* p = &players[i];
    if (!zv_InGame(p)) continue;
    if (pm->hasVote(p)) ++voters;
    if (pm->hasAdmin(p)) ++admins;
  }
  if (admins > 0) {
    System_Response("There is an admin in the server. Please ask him for the request.\n", consoleOf(who));
    return;
  }
  if (voters < UTIL_GetCvarInt("zelvarin_num_mods")) {
    System_Response("There is not enough t7 people to start a vote.\n", consoleOf(who));
    return;
  }

  // An unknown kind is refused before anything is queued, so that no finish
  // job outlives the refusal.
  const char* name = kindName(kind);
  if (name == nullptr) {
    System_Response("Error with voting call.", consoleOf(who));
    clearVoting();
    return;
  }

  voting = true;
  starter = who;
  target = whom;
  tmgr->votingFinishTime();
  action = kind;

  StringEx targetName;
  UTIL_GetName(whom, targetName);
  text.paramString("%s %s due to %s", name, targetName.c_str(), reason.c_str());
  StringEx menu;
  menu.paramString("%s %s?\nReason: %s\n1 - Yes\n2 - No\n", name, targetName.c_str(), text.c_str());

  StringEx announce;
  announce.paramString("Vote Initiated.\n%s\n", text.c_str());
  UTIL_ClientPrintAllButOne(kPrintChat, static_cast<const player_t*>(whom), announce);

  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    player_t* p = &players[i];
    if (isVoter(p)) UTIL_ShowMenu(p, 3, 30, menu);
  }
}

bool VoteManager::enterVoteKey(player_t* p, int option) {
  if (hasPersonVoted(p) || (option != 1 && option != 2)) return false;
  setPlayerVote(p, option);
  StringEx name;
  UTIL_GetName(p, name);
  StringEx line;
  line.paramString("%s voted for option #%i\n", name.c_str(), option);
  UTIL_ClientPrintVoters(kPrintChat, line);
  return true;
}

void VoteManager::setPlayerVote(player_t* p, int option) {
  zv::CoreLock lock;
  int index = zv_SlotNumber(p);
  if (!voting || index == 0 || !pm->hasVote(p)) return;
  voted[index] = true;
  choice[index] = option;

  int votes = 0;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    if (voted[i]) ++votes;
  }
  if (votes == countVoters()) finishVoting();
}

void VoteManager::updateSettings(player_t* p, bool stillHere) {
  zv::CoreLock lock;
  int index = zv_SlotNumber(p);
  if (index != 0) {
    voted[index] = false;
    choice[index] = 0;
  }
  if (stillHere || p == nullptr) return;
  // The slot itself identifies the target: a user id would be -1 for every
  // client whose steam id is not validated yet.
  if (target != nullptr && p == target) {
    UTIL_ClientPrintVoters(kPrintChat, "Voting was cancelled because player has left.\n");
    stopVoting();
  } else if (p == starter) {
    // A starter who left acts as nobody, even if his slot is taken again
    // before the vote ends.
    starter = nullptr;
  }
}

void VoteManager::finishVoting() {
  zv::CoreLock lock;
  if (!voting) return;

  int voters = 0;
  int yes = 0;
  StringEx yesList;
  StringEx noList;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    player_t* p = &players[i];
    if (!isVoter(p)) continue;
    ++voters;
    if (choice[i] == 1) {
      ++yes;
      appendSteamId(yesList, p->steamid);
    } else {
      appendSteamId(noList, p->steamid);
    }
  }
  if (yesList.empty()) yesList = "NONE";
  if (noList.empty()) noList = "NONE";

  // The vote leaves the manager before anything is carried out: a second
  // finish (the other thread, or a call from inside the action) finds none.
  const int kind = action;
  player_t* const who = starter;
  player_t* const whom = target;
  const StringEx description = text;
  clearVoting();

  if (voters < UTIL_GetCvarInt("zelvarin_num_mods")) {
    UTIL_ClientPrintVoters(kPrintChat, "Voter member dropped. Not enough voters to complete the vote.\n");
    return;
  }

  zv_queueVoteLog(who, whom, kind, yesList, noList, description);

  // Without any voter present there is no share of yes votes: the vote fails.
  float ratio = voters > 0 ? static_cast<float>(yes) / static_cast<float>(voters) : 0.0f;
  if (voters == 0 || UTIL_GetCvarFloat("zelvarin_vote_percent") > ratio) {
    UTIL_ClientPrintVoters(kPrintChat, "Vote failed.\n");
    return;
  }

  StringEx success;
  success.paramString("Sucessful vote! Action: %s.\n", description.c_str());
  UTIL_ClientPrintVoters(kPrintChat, success);

  switch (kind) {
    case kVoteBan:
      zv_doBan(who, whom, 1440, description);
      break;
    case kVoteGag:
      zv_doGag(who, whom, 1440, description);
      break;
    case kVoteKick:
      zv_doKick(who, whom, description);
      break;
    case kVoteSlap:
      zv_doSlap(who, whom);
      break;
    default:
      break;
  }
}
