// Source body of the move of bury and unbury: the target's game entity is
// teleported on the engine thread.
#include "EngineBodies.h"
#include "SourceEntity.h"

void zv_MoveVertically(player_t* target, float dz) {
  // Moves the entity by dz from its origin at the time the move runs,
  // provided the slot still belongs to the same client then. Angles and
  // velocity stay as they are.
  zv::runOnPlayerEntity(target, [dz](CBaseEntity* entity) {
    Vector origin = entity->GetAbsOrigin();
    origin.z += dz;
    entity->Teleport(&origin, nullptr, nullptr);
  });
}
