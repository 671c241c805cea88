// Half-Life 1 bodies of the PlayerManager members that differ between
// engines: the player count without bots, which slots count as gone, and
// the Condition Zero bot quota and the tracked team that only this plug-in
// has.
#include "Engine.h"
#include "EngineAccess.h"
#include "EngineBodies.h"
#include "Hl1Engine.h"
#include "PlayerManager.h"

int PlayerManager::getPlayerCount() {
  int count = 0;
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    if (UTIL_GetServerID(p) > 0 && p->steamid.compareCase("BOT") != 0) ++count;
  }
  return count;
}

void PlayerManager::readjustBots() {
  if (gametype != zvengine::kGameCounterStrikeAlt) return;
  int quota = getMaxPlayers() - getPlayerCount() - 3;
  if (quota < 1) quota = 0;
  UTIL_SetCvarFloat("bot_quota", static_cast<float>(quota));
}

void PlayerManager::playerJoinedTeam(player_t* p, StringEx teamName) {
  if (p == nullptr) return;
  if (!zv_InGame(p)) {
    p->team = 0;
    return;
  }
  if ((p->edict->v.flags & FL_PROXY) != 0) {
    p->team = zvengine::kTeamRelaySpectator;
  } else if (teamName.compareCase("TERRORIST") == 0) {
    p->team = zvengine::kTeamT;
  } else if (teamName.compareCase("CT") == 0) {
    p->team = zvengine::kTeamCT;
  } else if (teamName.compareCase("VIP") == 0) {
    p->team = zvengine::kTeamVip;
  } else {
    p->team = zvengine::kTeamSpectator;
  }
}

bool zv_SlotLeftEngine(player_t* p) { return p->edict == nullptr || UTIL_GetServerID(p) == -1; }
