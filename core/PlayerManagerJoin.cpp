// Steam-id validation and the reserved-slot rule. What differs between the
// engines is which slots count as gone (zv_SlotLeftEngine) and, in the
// Half-Life 1 plug-in, the Condition Zero bot quota before the rule.
#include "Actions.h"
#include "CoreThreading.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "EngineBodies.h"
#include "PlayerManager.h"
#include "TimeManager.h"

void PlayerManager::tryToResolve() {
  // Slots still waiting although their client is gone are freed first.
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    if (!p->resolved && zv_SlotLeftEngine(p)) {
      p->index = i;
      UTIL_Disconnect(p);
    }
  }
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    if (p->resolved || !UTIL_IsValidPlayer(p)) continue;
    UTIL_GetSteamID(p, p->steamid);
    if (p->steamid.findCase("PENDING") >= 0) continue;
    p->resolved = true;
    p->userid = UTIL_GetServerID(p);
    CommandObject entry;
    entry.setType(kJobConnectQueue);
    entry.setTime(tmgr != nullptr ? tmgr->getCurrentTime() : 0.0f);
    entry.setDoPlayer(p);
    connectQueue.push(entry);
  }
}

bool PlayerManager::reservedSlotCheck(player_t* p) {
  if constexpr (zvengine::kIsHalfLife) {
    if (gametype == zvengine::kGameCounterStrikeAlt && UTIL_GetCvarInt("zelvarin_czbot_control") == 1) {
      readjustBots();
    }
  }
  const bool full = getPlayerCount() > maxPlayers - 1 && connectQueue.empty();
  if (!full) {
    UTIL_LogPrintf("[ZELVARIN] Player %s connected with level %i.\n", p->steamid.c_str(), p->userlevel);
    return true;
  }

  if (hasReservedSlot(p)) {
    // The non-reserved player with the highest ping makes room; on equal
    // pings the lower slot is kept as the victim.
    player_t* victim = p;
    int bestPing = -1;
    for (int i = 1; i <= maxplayers; ++i) {
      player_t* other = &players[i];
      // A client the engine no longer knows cannot be kicked to make room.
      if (!other->inGame || hasReservedSlot(other) || UTIL_GetServerID(other) < 0) continue;
      int ping = 0;
      int loss = 0;
      UTIL_GetPlayerConnectionInfo(other, ping, loss);
      if (ping > bestPing) {
        bestPing = ping;
        victim = other;
      }
    }
    // Printed on the engine thread while the slot still holds that client.
    System_Response(
        "[ADMIN] The Server Admin has enabled reserved slots. You have been kicked due to another player taking a "
        "reserved slot\n",
        victim->edict);
    UTIL_LogPrintf("[ZELVARIN] %s kicked due to reserved slots\n", victim->steamid.c_str());
    zv_KickByEngineId(victim);
    return victim != p;
  }

  UTIL_LogPrintf("[ZELVARIN] Kick2 %s - reserved slots!\n", p->steamid.c_str());
  System_Response("You have been kicked because you do not have a reserved slot.\n", p->edict);
  zv_KickByEngineId(p);
  UTIL_Disconnect(p);
  return false;
}
