// The team balancer of Counter-Strike servers.
//
// Half-Life 1 mode keeps its own view of the teams from the game's messages
// and menus, corrects team choices, moves a strong player away from a team
// that wins too much and evens the head counts at round end. In Source mode
// the event operations do nothing; reset and switchPlayer (the switch
// command) work there with the Source team numbers and no head counts.
#include "Zvtb.h"

#include "EngineAccess.h"
#include "PlayerManager.h"
#include "TimeManager.h"

namespace {

// Half-Life 1 Counter-Strike numbers (the balancer's own mode, independent
// of the plug-in the core is compiled for).
constexpr int kHlTeamT = 1;
// Only switchPlayerHalfLife and updatePlayerJoinedTeam move players between 1 and 2; the other
// numbers are passed through or tested as they stand.
constexpr int kHlTeamCT = 2;
constexpr int kHlTeamSpectator = 3;
// switchPlayerHalfLife leaves a player on this team where he is.
constexpr int kHlTeamRelay = 600;
// The "auto" choice, which updatePlayerJoinedTeam replaces with 1 or 2 when the player is an admin
// or both head counts are equal.
constexpr int kHlTeamAuto = 5;
// In Half-Life mode, counterStrikeGame accepts only these two game kinds, not the engine header's
// values.
constexpr int kHlGameCstrike = 1;
constexpr int kHlGameCzero = 5;

// Only the exact value 1 turns the balancer on; with it off, the menu getters report false and
// calculateTeams does nothing.
bool balancerOn() { return UTIL_GetCvarInt("zelvarin_teambalance") == 1; }

// A console variable with a lowest value it counts as.
int cvarAtLeast(const char* name, int lowest) {
  // For example, zelvarin_tbwinstreak set to 0 with lowest 2 counts as 2, so a streak must still
  // exceed 2.
  int value = UTIL_GetCvarInt(name);
  return value < lowest ? lowest : value;
}

// 1 or 2 by chance, as the game does for "auto".
int randomTeam() { return UTIL_GetRandomInt(0, 100) > 50 ? kHlTeamCT : kHlTeamT; }

}  // namespace

Zvtb::Zvtb(bool halfLifeMode) : halfLife(halfLifeMode), tClasses{2, 3, 4, 8}, ctClasses{1, 5, 6, 7} {
  reset();
}

Zvtb::~Zvtb() = default;

bool Zvtb::counterStrikeGame() const {
  if (halfLife) return gametype == kHlGameCstrike || gametype == kHlGameCzero;
  return zvengine::isCounterStrike(gametype);
}

int Zvtb::randomClass(const std::vector<int>& classes) const {
  // An empty list gives model 0. A pick outside the list's range falls back to its first entry.
  if (classes.empty()) return 0;
  int pick = UTIL_GetRandomInt(0, static_cast<int>(classes.size()) - 1);
  if (pick < 0 || pick >= static_cast<int>(classes.size())) pick = 0;
  return classes[static_cast<size_t>(pick)];
}

void Zvtb::reset() {
  ctScore = tScore = 0;
  {
    // The head counts are the only fields kept under countLock, since adjustTeamCount and the
    // count getters take it too.
    std::lock_guard<std::mutex> lock(countLock);
    ctCount = tCount = 0;
  }
  ctStreak = tStreak = 0;
  streakReactions = scoreReactions = 0;
  // Only slots up to maxplayers are cleared here, while resetEven clears every slot's moved flag.
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    kills[i] = deaths[i] = 0;
    moved[i] = teamMenuOpen[i] = classMenuOpen[i] = false;
  }
}

void Zvtb::setTeamMenuOpen(player_t* p, bool open) {
  if (zv_InGame(p) && zv_SlotNumber(p) != 0) teamMenuOpen[zv_SlotNumber(p)] = open;
}

void Zvtb::setClassMenuOpen(player_t* p, bool open) {
  if (zv_InGame(p) && zv_SlotNumber(p) != 0) classMenuOpen[zv_SlotNumber(p)] = open;
}

bool Zvtb::getTeamMenuOpen(player_t* p) {
  // False while the balancer is off, even if the stored flag is still true.
  return zv_SlotNumber(p) != 0 && balancerOn() && teamMenuOpen[zv_SlotNumber(p)];
}

bool Zvtb::getClassMenuOpen(player_t* p) {
  return zv_SlotNumber(p) != 0 && balancerOn() && classMenuOpen[zv_SlotNumber(p)];
}

void Zvtb::adjustTeamCount(int oldTeam, int newTeam) {
  std::lock_guard<std::mutex> lock(countLock);
  // The count never goes below 0: 1 becomes 0, and 0 stays 0. Teams other than 1 and 2 change no
  // count.
  if (oldTeam == kHlTeamT) {
    tCount = tCount - 1 < 1 ? 0 : tCount - 1;
  } else if (oldTeam == kHlTeamCT) {
    ctCount = ctCount - 1 < 1 ? 0 : ctCount - 1;
  }
  if (newTeam == kHlTeamT) {
    ++tCount;
  } else if (newTeam == kHlTeamCT) {
    ++ctCount;
  }
}

int Zvtb::getTCount() {
  std::lock_guard<std::mutex> lock(countLock);
  return tCount;
}

int Zvtb::getCTCount() {
  std::lock_guard<std::mutex> lock(countLock);
  return ctCount;
}

void Zvtb::playerConnected(player_t* p) {
  if (!halfLife) return;
  int index = zv_SlotNumber(p);
  if (index == 0) return;
  // A newly connected slot leaves the count of the team read from the game. Team 0 adds nothing.
  if (zv_InGame(p) && counterStrikeGame()) adjustTeamCount(UTIL_GetPlayerTeam(p), 0);
  kills[index] = deaths[index] = 0;
  teamMenuOpen[index] = classMenuOpen[index] = false;
}

int Zvtb::playerDifference() {
  std::lock_guard<std::mutex> lock(countLock);
  // A positive value means more Ts: 7 T and 4 CT give 3.
  return tCount - ctCount;
}

void Zvtb::updatePlayerKilled(player_t* killer, player_t* victim) {
  if (!halfLife) return;
  if (!zv_InGame(killer) || !zv_InGame(victim) || zv_SlotNumber(killer) == 0 || zv_SlotNumber(victim) == 0) return;
  ++kills[zv_SlotNumber(killer)];
  ++deaths[zv_SlotNumber(victim)];
}

void Zvtb::resetEven() {
  for (bool& flag : moved) flag = false;
}

player_t* Zvtb::getBottomPlayer(int team) {
  int pick = 0;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    player_t* p = &players[i];
    // Moved players are skipped, so repeated calls in evenTeams pick different players.
    if (!zv_InGame(p) || moved[i] || UTIL_GetPlayerTeam(p) != team) continue;
    // Weaker means fewer kills and more deaths than the pick so far.
    if (pick == 0 || (kills[i] < kills[pick] && deaths[i] > deaths[pick])) pick = i;
  }
  if (pick == 0) return nullptr;
  // The pick stays marked until resetEven, so it cannot be chosen twice in one evening.
  moved[pick] = true;
  return &players[pick];
}

player_t* Zvtb::getTopPlayer(int team) {
  int pick = 0;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    player_t* p = &players[i];
    if (!zv_InGame(p) || UTIL_GetPlayerTeam(p) != team) continue;
    // Ties keep the lowest slot. Moved flags are ignored here.
    if (pick == 0 || kills[i] > kills[pick]) pick = i;
  }
  return pick == 0 ? nullptr : &players[pick];
}

int Zvtb::calculateNeedToBalanceTeam() {
  const int winStreak = cvarAtLeast("zelvarin_tbwinstreak", 2);
  const int reactStreak = cvarAtLeast("zelvarin_tbreactstreak", 1);
  int streakTeam = 0;
  // With winStreak 2, a team needs 3 or more straight wins. Any round without a streak restarts
  // the reaction count.
  if (ctStreak > winStreak) {
    streakTeam = kHlTeamCT;
    ++streakReactions;
  } else if (tStreak > winStreak) {
    streakTeam = kHlTeamT;
    ++streakReactions;
  } else {
    streakReactions = 0;
  }

  const int scoreDiffer = cvarAtLeast("zelvarin_tbscorediffer", 2);
  const int reactScore = cvarAtLeast("zelvarin_tbreactscore", 1);
  int scoreTeam = 0;
  // Stays 0 without a score lead, so a gap in the lead restarts the score count.
  int nextScoreReactions = 0;
  if (ctScore - tScore > scoreDiffer) {
    scoreTeam = kHlTeamCT;
    nextScoreReactions = scoreReactions + 1;
  } else if (tScore - ctScore > scoreDiffer) {
    scoreTeam = kHlTeamT;
    nextScoreReactions = scoreReactions + 1;
  }

  // A reaction fires at the 1st, (1 + n)th, (1 + 2n)th consecutive finding;
  // a streak wins over a score lead.
  if (streakTeam != 0 && (streakReactions - 1) % reactStreak == 0) {
    // A streak reaction uses up this round; the score count starts over.
    scoreReactions = 0;
    return streakTeam;
  }
  scoreReactions = nextScoreReactions;
  if (scoreTeam != 0 && (nextScoreReactions - 1) % reactScore == 0) {
    // Because the streak count is zeroed, a streak still running on the next call counts 1 and
    // fires at once.
    streakReactions = 0;
    return scoreTeam;
  }
  return 0;
}

void Zvtb::switchPlayer(player_t* p) {
  if (halfLife) {
    switchPlayerHalfLife(p);
  } else {
    switchPlayerSource(p);
  }
}

void Zvtb::switchPlayerHalfLife(player_t* p) {
  if (!counterStrikeGame() || !zv_InGame(p)) return;
  const int team = UTIL_GetPlayerTeam(p);
  // Spectators and other teams match neither branch below and stay put.
  if (team == kHlTeamRelay) return;
  // Counts are kept only while the balancer is on, matching calculateTeams.
  const bool counting = balancerOn();
  if (team == kHlTeamCT) {
    System_Response("[TEAMBALANCER] Switching you to Ts!\n", p->edict);
    UTIL_SwitchPlayer(p, kHlTeamT, randomClass(tClasses));
    if (counting) adjustTeamCount(kHlTeamCT, kHlTeamT);
  } else if (team == kHlTeamT) {
    System_Response("[TEAMBALANCER] Switching you to CTs!\n", p->edict);
    UTIL_SwitchPlayer(p, kHlTeamCT, randomClass(ctClasses));
    if (counting) adjustTeamCount(kHlTeamT, kHlTeamCT);
  }
}

void Zvtb::switchPlayerSource(player_t* p) {
  if (!counterStrikeGame() || !zv_InGame(p)) return;
  const int team = UTIL_GetPlayerTeam(p);
  if (team == zvengine::kTeamCT) {
    System_Response("[TEAMBALANCER] Switching you to Ts!\n", p->edict);
    // Source mode passes class 0 and adjusts no head count.
    UTIL_SwitchPlayer(p, zvengine::kTeamT, 0);
  } else if (team == zvengine::kTeamT) {
    System_Response("[TEAMBALANCER] Switching you to CTs!\n", p->edict);
    UTIL_SwitchPlayer(p, zvengine::kTeamCT, 0);
  }
}

void Zvtb::updatePlayerJoinedTeam(player_t* p, int team) {
  if (!halfLife) return;
  // A spectator choice is left as chosen and changes no count.
  if (!zv_InGame(p) || !counterStrikeGame() || team == kHlTeamSpectator) return;
  std::lock_guard<std::mutex> join(joinLock);
  if (pm->hasAdmin(p)) {
    if (team == kHlTeamAuto) team = randomTeam();
  } else {
    // Non-admins go to the smaller team whatever they chose. With a difference of 2 (more Ts), a T
    // choice becomes CT.
    int difference = playerDifference();
    if (difference > 0) {
      team = kHlTeamCT;
    } else if (difference < 0) {
      team = kHlTeamT;
    } else if (team == kHlTeamAuto) {
      team = randomTeam();
    }
  }
  // p->team still holds the old team here. It is overwritten only after the counts move.
  adjustTeamCount(p->team, team);
  int model = 0;
  if (team == kHlTeamT) {
    model = randomClass(tClasses);
  } else if (team == kHlTeamCT) {
    model = randomClass(ctClasses);
  }
  p->team = team;
  p->model = model;
}

void Zvtb::evenTeams() {
  tmgr->addPrintAll("[TEAMBALANCER]: Evening number of players on a team!\n");
  resetEven();
  // Read once before any switch. With 7 T and 2 CT the difference is 5, so 5 / 2 = 2 Ts are moved,
  // leaving 5 T and 4 CT.
  const int difference = playerDifference();
  if (difference > 0) {
    for (int n = difference / 2; n > 0; --n) switchPlayer(getBottomPlayer(kHlTeamT));
  } else if (difference < 0) {
    for (int n = (-difference) / 2; n > 0; --n) switchPlayer(getBottomPlayer(kHlTeamCT));
  }
  // Clears the marks set by getBottomPlayer so the next evening starts with every player eligible.
  resetEven();
}

void Zvtb::calculateTeams() {
  if (!halfLife) return;
  if (changing_maps || !balancerOn() || !counterStrikeGame()) return;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) players[i].spawned = false;
  tmgr->addPrintAll("[TEAMBALANCER]: Checking to see if teams are balanced!\n");
  const int minPlayers = cvarAtLeast("zelvarin_tbminplayers", 2);
  // Both teams must reach the minimum for a strength move; evening below runs regardless.
  if (getCTCount() >= minPlayers && getTCount() >= minPlayers) {
    int team = calculateNeedToBalanceTeam();
    if (team != 0) {
      player_t* top = getTopPlayer(team);
      // The moved top player is already counted in the difference that evenTeams reads next.
      if (top != nullptr) switchPlayer(top);
    }
  }
  evenTeams();
}

void Zvtb::updateTeamScore(StringEx teamName, int score) {
  if (!halfLife) return;
  // A score increase adds to the team's streak and ends the other team's;
  // a TeamScore without increase ends the team's own streak.
  auto update = [score](int& ownScore, int& ownStreak, int& otherStreak) {
    // For example, with a T score of 3, a TeamScore of 5 adds 2 to tStreak and zeroes ctStreak.
    const int increase = score - ownScore;
    if (increase > 0) {
      otherStreak = 0;
      ownStreak += increase;
    } else {
      ownStreak = 0;
    }
    ownScore = score;
  };
  // Only these two exact names, by compareCase, are used; any other team name changes nothing.
  if (teamName.compareCase("TERRORIST") == 0) {
    update(tScore, tStreak, ctStreak);
  } else if (teamName.compareCase("CT") == 0) {
    update(ctScore, ctStreak, tStreak);
  }
}
