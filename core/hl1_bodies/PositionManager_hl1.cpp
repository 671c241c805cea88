// Half-Life 1 body of the idle and camper check: runs every time the timed
// positions job calls it; the relay spectator is known by its team.
#include "Engine.h"
#include "EngineAccess.h"
#include "PositionManager.h"

void PositionManager::checkPositions() {
  if (changing_maps) return;
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    player_t* p = &players[i];
    if (!p->inGame) continue;
    const int team = UTIL_GetPlayerTeam(p);
    if (team == zvengine::kTeamRelaySpectator) continue;
    applyRules(p, team);
  }
}
