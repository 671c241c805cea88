// The engine interfaces the Source plug-in binds at Load, one per process.
// Set on the engine thread while no other plug-in thread runs (Load, Unload);
// read from any thread in between.
#pragma once

#include "convar.h"
#include "eiface.h"
#include "igameevents.h"
#include "iplayerinfo.h"
#include "iserverplugin.h"
#include "vstdlib_random.h"

extern IVEngineServer* engine;
extern IPlayerInfoManager* playerinfomanager;
extern IBotManager* botmanager;
extern IGameEventManager* gameeventmanager1;
extern IGameEventManager2* gameeventmanager2;
extern IFileSystem* filesystem;
extern IServerPluginHelpers* helpers;
extern IEngineTrace* enginetrace;
extern IUniformRandomStream* randomStr;
extern CGlobalVars* gpGlobals;
extern ICvar* s_pCVar;

// User message numbers of the Source game the plug-in was made for.
namespace zvsource {
constexpr int kMsgTextMsg = 3;
constexpr int kMsgHudMsg = 5;
constexpr int kMsgShowMenu = 10;
constexpr int kMsgShake = 11;
// The engine sends no user message longer than this.
constexpr int kMaxUserMessageBytes = 255;
// A menu shows at most this many characters, however many messages carry it.
constexpr int kMaxMenuText = 511;
}  // namespace zvsource

// Seeds the plug-in's random draws once (Load).
void zv_SeedRandom(unsigned seed);
