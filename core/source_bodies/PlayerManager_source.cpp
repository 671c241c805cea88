// Source bodies of the PlayerManager members that differ between engines:
// the player count and which slots count as gone.
#include "EngineAccess.h"
#include "EngineBodies.h"
#include "PlayerManager.h"

int PlayerManager::getPlayerCount() {
  int count = 0;
  for (int i = 1; i <= maxplayers; ++i) {
    if (players[i].edict != nullptr) ++count;
  }
  return count;
}

bool zv_SlotLeftEngine(player_t* p) { return p->edict == nullptr; }
