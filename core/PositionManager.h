// Idle (away from keyboard) and camper checks, every 15 seconds.
#pragma once

#include "PlayerTable.h"

class PositionManager {
 public:
  PositionManager();

  void reset();
  void playerJoined(int index);
  void playerJoined(player_t* p);
  void playerHereResetAfkOnly(player_t* p);

  void setPlayerPositionOld(int index, int x, int y, int z);
  void getPlayerPositionOld(player_t* p, int& x, int& y, int& z);
  void getPlayerPositionNew(player_t* p, int& x, int& y, int& z);
  void setCamperWarn(int index, int value);
  int getCamperWarn(int index);
  void setAfkWarn(int index, int value);
  int getAfkWarn(int index);

  bool deltaCheck(player_t* p);
  // The two rules (engine-specific body).
  void checkPositions();

  // One camper drain step for an in-game player whose health is known to be
  // `health`: the slay at 2 or less, else 2 health less and the next step
  // queued 2 s ahead. The check passes the health it has just set itself,
  // since off the engine thread that change is still queued for the engine.
  void camperDrainStep(player_t* p, int health);

 private:
  // The idle and camper rules of one in-game player (the engine bodies of
  // checkPositions decide whom to skip and find the team first), then the
  // present position stored for the next check.
  void applyRules(player_t* p, int team);

  int positions[kMaxPlayerSlots][3] = {};
  int camperWarn[kMaxPlayerSlots] = {};
  int afkWarn[kMaxPlayerSlots] = {};
  float nextCheck = 0.0f;
};
