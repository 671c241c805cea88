// Half-Life 1 bodies of slay, slap and hard slap: the game library's own
// kill handler with the frag count kept, effects at the admin's position
// shown to those who can see the target, pushes written into the entity's velocity and a pain sound.
#include "Actions.h"
#include "EngineBodies.h"
#include "CoreThreading.h"
#include "EngineAccess.h"
#include "Hl1Engine.h"

namespace {

// One slap: health taken, the horizontal push range and the vertical rule
// (below `upLimit` add upLow..upHigh, else take downLow..downHigh).
struct SlapKind {
  int damage;
  int horizontal;
  float upLimit;
  int upLow;
  int upHigh;
  int downLow;
  int downHigh;
  bool hard;  // the hard slap: a sound for everybody, its own message, the sound before the damage
};

constexpr SlapKind kSlap{10, 800, 200.0f, 200, 300, 100, 200, false};
constexpr SlapKind kBitchSlap{25, 1600, 400.0f, 200, 400, 100, 400, true};

// Runs fn(edict) on the engine thread while the slot still belongs to the
// same client and is in game.
template <class Fn>
void onPlayerEdict(player_t* p, Fn fn) {
  const unsigned generation = p->generation;
  zv::runOnEngineThread([p, generation, fn] {
    if (p->generation != generation) return;
    edict_t* edict = zvhl1::edictInGame(p);
    if (edict != nullptr) fn(edict);
  });
}

// A pain sound from the target, picked by the engine's random float.
void painSound(player_t* target) {
  onPlayerEdict(target, [](edict_t* edict) {
    if (g_engfuncs.pfnRandomFloat == nullptr || g_engfuncs.pfnEmitSound == nullptr) return;
    const float r = g_engfuncs.pfnRandomFloat(0.0f, 1.0f);
    const char* sample = r <= 0.33f ? "player/bhit_flesh-3.wav" : (r <= 0.66f ? "player/bhit_flesh-2.wav" : "player/pl_die1.wav");
    g_engfuncs.pfnEmitSound(edict, CHAN_VOICE, sample, 1.0f, ATTN_NORM, 0, PITCH_NORM);
  });
}

void takeHealth(player_t* target, int damage) {
  const int health = UTIL_GetPlayerHealth(target);
  UTIL_SetPlayerHealth(target, health > damage ? health - damage : 1);
}

void slap(player_t* admin, player_t* target, const SlapKind& kind) {
  if (!zv_InGame(target)) {
    if (zv_InGame(admin)) System_Response("Player is not ingame.\n", admin->edict);
    return;
  }
  // A dead player has no body to push.
  if (UTIL_IsPlayerDead(target)) return;
  zv_AnnounceSlap(target, kind.hard);

  if (kind.hard) painSound(target);
  takeHealth(target, kind.damage);
  if (!kind.hard) painSound(target);

  onPlayerEdict(target, [kind](edict_t* edict) {
    edict->v.velocity[0] += static_cast<float>(UTIL_GetRandomInt(-kind.horizontal, kind.horizontal));
    edict->v.velocity[1] += static_cast<float>(UTIL_GetRandomInt(-kind.horizontal, kind.horizontal));
    if (edict->v.velocity[2] < kind.upLimit) {
      edict->v.velocity[2] += static_cast<float>(UTIL_GetRandomInt(kind.upLow, kind.upHigh));
    } else {
      edict->v.velocity[2] -= static_cast<float>(UTIL_GetRandomInt(kind.downLow, kind.downHigh));
    }
  });
}

// One temporary-entity effect at a point, to the clients in the visible set
// of another point (the engine's MSG_PVS picks them by its origin).
void effectAt(int kind, const float* shownTo, const float* at) {
  g_engfuncs.pfnMessageBegin(MSG_PVS, SVC_TEMPENTITY, shownTo, nullptr);
  g_engfuncs.pfnWriteByte(kind);
  g_engfuncs.pfnWriteCoord(at[0]);
  g_engfuncs.pfnWriteCoord(at[1]);
  g_engfuncs.pfnWriteCoord(at[2]);
  g_engfuncs.pfnMessageEnd();
}

}  // namespace

void zv_doSlay(player_t* admin, player_t* target) {
  if (!zv_InGame(target)) {
    if (zv_InGame(admin)) System_Response("Player is not ingame.\n", admin->edict);
    return;
  }
  if (UTIL_IsPlayerDead(target)) return;
  if (zv_InGame(admin)) {
    // Whoever can see the target sees a tar explosion and a lava splash where
    // the admin stands.
    const unsigned adminGeneration = admin->generation;
    onPlayerEdict(target, [admin, adminGeneration](edict_t* targetEdict) {
      if (admin->generation != adminGeneration || g_engfuncs.pfnMessageBegin == nullptr) return;
      edict_t* adminEdict = zvhl1::edictInGame(admin);
      if (adminEdict == nullptr) return;
      const float shownTo[3] = {targetEdict->v.origin[0], targetEdict->v.origin[1], targetEdict->v.origin[2]};
      const float at[3] = {adminEdict->v.origin[0], adminEdict->v.origin[1], adminEdict->v.origin[2]};
      effectAt(TE_TAREXPLOSION, shownTo, at);
      effectAt(TE_LAVASPLASH, shownTo, at);
    });
  }
  // The game's own kill handler, as for the player's kill command; the frag
  // it takes for a suicide is given back.
  onPlayerEdict(target, [](edict_t* edict) {
    DLL_FUNCTIONS* game = zvhl1::gameFunctions();
    if (game == nullptr || game->pfnClientKill == nullptr) return;
    const float frags = edict->v.frags;
    game->pfnClientKill(edict);
    edict->v.frags = frags;
  });
  zv_AnnounceSlay(admin, target);
}

void zv_doSlap(player_t* admin, player_t* target) { slap(admin, target, kSlap); }

void zv_doBitchSlap(player_t* admin, player_t* target) { slap(admin, target, kBitchSlap); }
