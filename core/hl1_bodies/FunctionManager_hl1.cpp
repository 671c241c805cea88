// Half-Life 1 body of the move of bury and unbury: the height of the
// entity's origin is written directly, on the engine thread.
#include "EngineBodies.h"
#include "CoreThreading.h"
#include "Hl1Engine.h"

void zv_MoveVertically(player_t* target, float dz) {
  const unsigned generation = target->generation;
  zv::runOnEngineThread([target, generation, dz] {
    if (target->generation != generation) return;
    edict_t* edict = zvhl1::edictInGame(target);
    if (edict != nullptr) edict->v.origin[2] += dz;
  });
}
