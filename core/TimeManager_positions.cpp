// The timed jobs of the idle and camper checks: the 15-second position check
// (code 10) and the 2-second camper drain step (code 9).
#include "EngineAccess.h"
#include "PositionManager.h"
#include "TimeManager.h"

void TimeManager::checkPlayerPositions() {
  posm->checkPositions();
  addJob(getCurrentTime() + 15.0f, kJobPositionCheck);
}

void TimeManager::camperDrainPlayer(player_t* p) {
  // The chain ends once the player has left the box around the position
  // stored by the last check (or has left the game).
  if (!zv_InGame(p) || !posm->deltaCheck(p)) return;
  posm->camperDrainStep(p, UTIL_GetPlayerHealth(p));
}
