// Idle and camper checks: stored positions, warning counters and the two
// rules applied to one player. The engine bodies of checkPositions (which
// players to look at, and when) live with each engine's code.
#include "PositionManager.h"

#include "Actions.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "PlayerManager.h"
#include "TimeManager.h"

namespace {

// A limit console variable that counts as at least 2.
int limitAtLeastTwo(const char* name) {
  int value = UTIL_GetCvarInt(name);
  return value < 2 ? 2 : value;
}

// True when every axis of old - now lies within -delta..delta.
bool withinDelta(const int (&old)[3], const int (&now)[3], int delta) {
  for (int axis = 0; axis < 3; ++axis) {
    int moved = old[axis] - now[axis];
    if (moved < -delta || moved > delta) return false;
  }
  return true;
}

}  // namespace

PositionManager::PositionManager() = default;

void PositionManager::reset() {
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    playerJoined(i);
  }
  nextCheck = 0.0f;
}

void PositionManager::playerJoined(int index) {
  if (!zv_IsSlotIndex(index)) return;
  positions[index][0] = positions[index][1] = positions[index][2] = 0;
  camperWarn[index] = 0;
  afkWarn[index] = 0;
}

void PositionManager::playerJoined(player_t* p) { playerJoined(zv_SlotNumber(p)); }

void PositionManager::playerHereResetAfkOnly(player_t* p) {
  int index = zv_SlotNumber(p);
  if (index != 0) afkWarn[index] = 0;
}

void PositionManager::setPlayerPositionOld(int index, int x, int y, int z) {
  if (!zv_IsSlotIndex(index)) return;
  positions[index][0] = x;
  positions[index][1] = y;
  positions[index][2] = z;
}

void PositionManager::getPlayerPositionOld(player_t* p, int& x, int& y, int& z) {
  int index = zv_SlotNumber(p);
  x = positions[index][0];
  y = positions[index][1];
  z = positions[index][2];
}

void PositionManager::getPlayerPositionNew(player_t* p, int& x, int& y, int& z) {
  int nx = 0, ny = 0, nz = 0;
  if (UTIL_GetPlayerPosition(p, nx, ny, nz)) {
    x = nx;
    y = ny;
    z = nz;
  }
}

void PositionManager::setCamperWarn(int index, int value) {
  if (zv_IsSlotIndex(index)) camperWarn[index] = value;
}

int PositionManager::getCamperWarn(int index) { return zv_IsSlotIndex(index) ? camperWarn[index] : 0; }

void PositionManager::setAfkWarn(int index, int value) {
  if (zv_IsSlotIndex(index)) afkWarn[index] = value;
}

int PositionManager::getAfkWarn(int index) { return zv_IsSlotIndex(index) ? afkWarn[index] : 0; }

bool PositionManager::deltaCheck(player_t* p) {
  int now[3] = {0, 0, 0};
  getPlayerPositionNew(p, now[0], now[1], now[2]);
  return withinDelta(positions[zv_SlotNumber(p)], now, UTIL_GetCvarInt("zelvarin_camperdelta"));
}

void PositionManager::applyRules(player_t* p, int team) {
  int index = zv_SlotNumber(p);
  if (index == 0) return;
  int now[3] = {0, 0, 0};
  getPlayerPositionNew(p, now[0], now[1], now[2]);
  const int(&old)[3] = positions[index];
  const bool spectator = team == zvengine::kTeamSpectator;
  const bool samePlace = old[0] == now[0] && old[1] == now[1] && old[2] == now[2];

  // Idle rule: only on a nearly full server, never for admins.
  if (UTIL_GetCvarInt("zelvarin_afkcheck") != 0 && !pm->hasAdmin(p) &&
      pm->getPlayerCount() > static_cast<int>(pm->getMaxPlayers() * 0.8)) {
    bool idle = spectator || (samePlace && !UTIL_IsPlayerDead(p));
    afkWarn[index] = idle ? afkWarn[index] + 1 : 0;
    int limit = limitAtLeastTwo("zelvarin_afkkick");
    if (afkWarn[index] == limit - 1) {
      UTIL_ClientPrint(p, kPrintCenter,
                       spectator ? "You are AFK. To continue to stay in spectator, run zv_present in the console."
                                 : "You are AFK, please move now or be kicked!");
    } else if (afkWarn[index] >= limit) {
      StringEx name;
      UTIL_GetName(p, name);
      UTIL_LogPrintf("[ZELVARIN] %s kicked for being afk.\n", name.c_str());
      zv_KickByEngineId(p);
    }
  }

  // Camper rule: living players who stay within the box.
  if (UTIL_GetCvarInt("zelvarin_campercheck") != 0) {
    bool camping = !spectator && withinDelta(old, now, UTIL_GetCvarInt("zelvarin_camperdelta")) &&
                   !UTIL_IsPlayerDead(p);
    camperWarn[index] = camping ? camperWarn[index] + 1 : 0;
    int limit = limitAtLeastTwo("zelvarin_camperdrain");
    if (camperWarn[index] == limit - 1) {
      UTIL_ClientPrint(p, kPrintCenter, "Last camper warning, please move now!");
    } else if (camperWarn[index] == limit) {
      StringEx name;
      UTIL_GetName(p, name);
      UTIL_LogPrintf("[ZELVARIN] Start Draining Player %s CAMPING!!\n", name.c_str());
      int health = UTIL_GetPlayerHealth(p) - 15;
      UTIL_SetPlayerHealth(p, health);
      // The player is inside the box around the stored position (that is
      // what camping means), so the first drain step follows at once.
      camperDrainStep(p, health);
    }
  }

  setPlayerPositionOld(index, now[0], now[1], now[2]);
}

void PositionManager::camperDrainStep(player_t* p, int health) {
  if (!zv_InGame(p)) return;
  if (health <= 2) {
    UTIL_ClientPrint(p, kPrintCenter, "You were camping too much!");
    zv_doSlay(nullptr, p);
    return;
  }
  UTIL_SetPlayerHealth(p, health - 2);
  tmgr->addJob(tmgr->getCurrentTime() + 2.0f, kJobCamperDrain, p);
  UTIL_ClientPrint(p, kPrintCenter, "You are camping, please move now!");
}
