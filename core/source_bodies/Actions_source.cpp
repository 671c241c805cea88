// Source bodies of slay, slap and hard slap. The push of a slap is added to
// the velocity of the player's game entity on the engine thread.
#include "Actions.h"
#include "EngineBodies.h"
#include "EngineAccess.h"
#include "SourceEntity.h"

namespace {

// Ranges of one push, and the health a slap takes away.
struct SlapKind {
  int damage;
  int horizontal;  // x and y in -horizontal..horizontal
  int upLow;       // z in upLow..upHigh
  int upHigh;
  bool hard;  // the hard slap: a sound for everybody and its own message
};

constexpr SlapKind kSlap{10, 800, 200, 300, false};
constexpr SlapKind kBitchSlap{25, 1600, 200, 400, true};

// Adds the push to the entity's velocity on the engine thread, provided the
// slot still belongs to the same client when the call runs.
void pushPlayer(player_t* target, const Vector& push) {
  zv::runOnPlayerEntity(target, [push](CBaseEntity* entity) {
    const Vector current = entity->GetAbsVelocity();
    const Vector wanted = current + push;
    if (wanted == current) return;
    entity->NetworkStateChanged();
    entity->SetAbsVelocity(wanted);
  });
}

void slap(player_t* admin, player_t* target, const SlapKind& kind) {
  if (!zv_InGame(target)) {
    if (zv_InGame(admin)) System_Response("Player is not ingame.\n", admin->edict);
    return;
  }
  zv_AnnounceSlap(target, kind.hard);

  const int health = UTIL_GetPlayerHealth(target);
  UTIL_SetPlayerHealth(target, health < kind.damage + 1 ? 1 : health - kind.damage);

  // Drawn one after the other: x, then y, then z.
  const int x = UTIL_GetRandomInt(-kind.horizontal, kind.horizontal);
  const int y = UTIL_GetRandomInt(-kind.horizontal, kind.horizontal);
  const int z = UTIL_GetRandomInt(kind.upLow, kind.upHigh);
  const Vector push(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  pushPlayer(target, push);
}

}  // namespace

void zv_doSlay(player_t* admin, player_t* target) {
  if (!zv_InGame(target)) {
    if (admin != nullptr) System_Response("Player is not ingame.\n", admin->edict);
    return;
  }
  UTIL_RunClientCmd(target, "kill\n");
  zv_AnnounceSlay(admin, target);
}

void zv_doSlap(player_t* admin, player_t* target) { slap(admin, target, kSlap); }

void zv_doBitchSlap(player_t* admin, player_t* target) { slap(admin, target, kBitchSlap); }
