// Work on a player's game entity from the Source bodies.
#pragma once

#include "CoreThreading.h"
#include "EngineAccess.h"
#include "eiface.h"

namespace zv {

// Runs fn(entity) on the engine thread with the player's game entity,
// provided the slot still belongs to the same client (and is in game) when
// the call runs and the client has an entity then; otherwise nothing.
template <class Fn>
void runOnPlayerEntity(player_t* target, Fn fn) {
  const unsigned generation = target->generation;
  runOnEngineThread([target, generation, fn] {
    if (target->generation != generation || !zv_InGame(target)) return;
    IServerUnknown* unknown = target->edict->GetUnknown();
    CBaseEntity* entity = unknown != nullptr ? unknown->GetBaseEntity() : nullptr;
    if (entity != nullptr) fn(entity);
  });
}

}  // namespace zv
