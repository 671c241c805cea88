// Player votes: ban, gag, kick or slap a player when no admin is present.
#pragma once

#include "PlayerTable.h"
#include "StringEx.h"

// Vote kinds.
enum VoteKind { kVoteBan = 1, kVoteGag = 2, kVoteKick = 3, kVoteSlap = 5 };

class VoteManager {
 public:
  VoteManager();

  void clearVoting();
  void stopVoting();
  bool isVoting() const { return voting; }
  player_t* whoStartedVote() const { return starter; }
  player_t* getTarget() const { return target; }
  int getAction() const { return action; }
  StringEx getText() const { return text; }
  bool hasPersonVoted(player_t* p);

  void startVoting(player_t* starter, player_t* target, float now, int action, StringEx reason);
  void setPlayerVote(player_t* p, int option);
  // A voter's menu key: option 1 or 2 counts once per voter, and the voters
  // are told who voted for which option. True when the key was his vote.
  bool enterVoteKey(player_t* p, int option);
  void updateSettings(player_t* p, bool stillHere);
  void finishVoting();

  // Map end: a vote still running is dropped with the map's other state (its
  // finish job goes with the timed queue, so it could never end otherwise).
  void resetForMapEnd();

 private:
  // Counts the voters present now (in game, holding the vote right).
  int countVoters() const;

  int action = 0;
  player_t* starter = nullptr;
  player_t* target = nullptr;
  StringEx text;
  bool voting = false;
  bool voted[kMaxPlayerSlots] = {};
  int choice[kMaxPlayerSlots] = {};
};
