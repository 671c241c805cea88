// What the core's Half-Life 1 bodies reach of the engine: the plug-in's copy
// of the engine function table, the engine globals and the game library's
// functions (kept by the Metamod entry points), and the Counter-Strike
// player data.
#pragma once

#include "EngineAccess.h"
#include "PlayerTable.h"
#include "meta_api.h"

extern enginefuncs_t g_engfuncs;
extern globalvars_t* gpGlobals;
extern gamedll_funcs_t* gpGamedllFuncs;

namespace zvhl1 {

// Byte offsets of the team and model numbers in the game's player data.
constexpr int kPrivateTeamOffset = 476;
constexpr int kPrivateModelOffset = 524;

// Entity flags of a client or a bot: the mask of player entities.
constexpr int kPlayerBits = FL_CLIENT | FL_FAKECLIENT;

// The text of an engine string (an offset from the engine's string base);
// "" before the engine handed its globals.
inline const char* engineString(string_t text) {
  return gpGlobals != nullptr && gpGlobals->pStringBase != nullptr ? gpGlobals->pStringBase + text : "";
}

// A text for an engine function whose parameter is declared writable: the
// engine only reads it.
inline char* engineArg(const char* text) { return const_cast<char*>(text); }

// The engine's current time; 0 before the engine handed its globals.
inline float engineTime() { return gpGlobals != nullptr ? gpGlobals->time : 0.0f; }

// The game library's function table, or none.
inline DLL_FUNCTIONS* gameFunctions() { return gpGamedllFuncs != nullptr ? gpGamedllFuncs->dllapi_table : nullptr; }

// The edict of a player in game (in game, with edict), or none.
inline edict_t* edictInGame(player_t* p) { return zv_InGame(p) ? p->edict : nullptr; }

}  // namespace zvhl1
