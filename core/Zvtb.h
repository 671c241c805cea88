// The team balancer of Counter-Strike servers.
//
// The Half-Life 1 plug-in drives it from the game's messages and menus. In
// the Source plug-in its event operations do nothing; only reset and
// switchPlayer (for the switch command) run there. The mode is fixed when
// the object is made: the plug-in's engine header gives the default, and
// tests may build either kind.
#pragma once

#include <mutex>
#include <vector>

#include "Engine.h"
#include "PlayerTable.h"
#include "StringEx.h"

class Zvtb {
 public:
  explicit Zvtb(bool halfLifeMode = zvengine::kIsHalfLife);
  ~Zvtb();
  Zvtb(const Zvtb&) = delete;
  Zvtb& operator=(const Zvtb&) = delete;

  void reset();
  void setTeamMenuOpen(player_t* p, bool open);
  void setClassMenuOpen(player_t* p, bool open);
  bool getTeamMenuOpen(player_t* p);
  bool getClassMenuOpen(player_t* p);
  void adjustTeamCount(int oldTeam, int newTeam);
  void playerConnected(player_t* p);
  int playerDifference();
  void updatePlayerKilled(player_t* killer, player_t* victim);
  void resetEven();
  player_t* getBottomPlayer(int team);
  player_t* getTopPlayer(int team);
  int calculateNeedToBalanceTeam();
  void switchPlayer(player_t* p);
  void updatePlayerJoinedTeam(player_t* p, int team);
  void evenTeams();
  void calculateTeams();
  void updateTeamScore(StringEx teamName, int score);

  bool isHalfLifeMode() const { return halfLife; }
  int getTCount();
  int getCTCount();
  int getKills(int index) const { return kills[index]; }
  int getDeaths(int index) const { return deaths[index]; }

 private:
  // The game kind is one the balancer works for (Counter-Strike of the mode).
  bool counterStrikeGame() const;
  // A random model number of a class list.
  int randomClass(const std::vector<int>& classes) const;
  void switchPlayerHalfLife(player_t* p);
  void switchPlayerSource(player_t* p);

  const bool halfLife;
  int kills[kMaxPlayerSlots] = {};
  int deaths[kMaxPlayerSlots] = {};
  bool teamMenuOpen[kMaxPlayerSlots] = {};
  bool classMenuOpen[kMaxPlayerSlots] = {};
  bool moved[kMaxPlayerSlots] = {};
  int ctStreak = 0;
  int tStreak = 0;
  int ctScore = 0;
  int tScore = 0;
  int ctCount = 0;
  int tCount = 0;
  int streakReactions = 0;
  int scoreReactions = 0;
  std::mutex joinLock;
  std::mutex countLock;
  std::vector<int> tClasses;
  std::vector<int> ctClasses;
};
