// Source body of the idle and camper check: runs at most once per 15 s of
// engine time and skips relay (HLTV) clients.
#include "Engine.h"
#include "EngineAccess.h"
#include "PositionManager.h"
#include "TimeManager.h"

void PositionManager::checkPositions() {
  if (changing_maps) return;
  if (tmgr->getCurrentTime() < nextCheck) return;

  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    player_t* p = &players[i];
    if (!p->inGame) continue;
    if (UTIL_IsPlayerHLTV(p)) continue;
    int team = UTIL_GetPlayerTeam(p);
    if (team == zvengine::kTeamRelaySpectator) continue;
    applyRules(p, team);
  }

  nextCheck = tmgr->getCurrentTime() + 15.0f;
}
