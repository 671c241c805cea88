// The engine access functions: the one seam between the core and an engine.
//
// Three groups:
//  - engine-specific reads, implemented once per engine (Source plug-in,
//    Half-Life 1 plug-in, the tests' in-memory engine);
//  - calls that change engine state: implemented here in the core, which runs
//    them at once on the engine thread and queues them otherwise; they reach
//    the engine through the ENG_ primitives of EnginePrimitives.h;
//  - engine-neutral helpers, implemented here.
// Functions taking a player accept null and free or not-in-game slots and
// answer with the documented "missing" values.
#pragma once

#include "PlayerTable.h"
#include "StringEx.h"

#if defined(__GNUC__)
#define ZV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZV_PRINTF(fmt, args)
#endif

// HUD text parameters (position, effect, two colours, times, channel).
struct hudtextparms_s {
  float x = 0.0f;
  float y = 0.0f;
  int effect = 0;
  unsigned char r1 = 0, g1 = 0, b1 = 0, a1 = 0;
  unsigned char r2 = 0, g2 = 0, b2 = 0, a2 = 0;
  float fadeinTime = 0.0f;
  float fadeoutTime = 0.0f;
  float holdTime = 0.0f;
  float fxTime = 0.0f;
  int channel = 0;
};
typedef hudtextparms_s hudtextparms_t;

// Print types of UTIL_ClientPrint and UTIL_ClientPrintTotal.
constexpr int kPrintChat = 3;
constexpr int kPrintCenter = 4;

// ---- Engine-specific reads (one body per engine) -------------------------
bool UTIL_IsValidPlayer(player_t* p);
int UTIL_GetServerID(player_t* p);
int UTIL_GetPlayerTeam(player_t* p);
int UTIL_GetPlayerEngineTeam(player_t* p);
int UTIL_GetPlayerEngineModel(player_t* p);
bool UTIL_IsPlayerHLTV(player_t* p);
bool UTIL_IsPlayerDead(player_t* p);
bool UTIL_GetPlayerPosition(player_t* p, int& x, int& y, int& z);
int UTIL_GetPlayerHealth(player_t* p);
int UTIL_GetRandomInt(int low, int high);
void UTIL_GetPlayerConnectionInfo(player_t* p, int& ping, int& loss);
int UTIL_GetCvarInt(StringEx name);
float UTIL_GetCvarFloat(StringEx name);
void UTIL_GetCvarString(StringEx name, StringEx& out);
void UTIL_GetSteamID(player_t* p, StringEx& out);
void UTIL_GetName(player_t* p, StringEx& out);
void UTIL_GetZelvarinRootModDir(StringEx& out);
// The game's root folder for core code on any thread. The engine is asked
// only on the engine thread, which remembers the answer (at least at every
// map start); other threads (the database worker, the link's threads) get
// the answer remembered last, and ask the engine only when none is.
void zv_GameRootDir(StringEx& out);
// Forgets the remembered folder (the managers are made or deleted: a new
// load of the plug-in may find another game).
void zv_ForgetGameRootDir();

// ---- Calls that change engine state (core; queued off the engine thread) --
// One formatted line to the server log (cut to 511 characters).
void UTIL_LogPrintf(const char* format, ...) ZV_PRINTF(1, 2);
// A text to a client's console; without a client, to the server log as it is.
void System_Response(const char* text, edict_t* client);
void System_Response(const StringEx& text, edict_t* client);
void UTIL_RunServerCmd(const char* text);
void UTIL_RunServerCmd(const StringEx& text);
void UTIL_RunClientCmd(player_t* p, const char* text);
void UTIL_RunClientCmd(player_t* p, const StringEx& text);
void UTIL_SwitchPlayer(player_t* p, int team, int cls);
void UTIL_SetCvarFloat(StringEx name, float value);
bool UTIL_SetPlayerHealth(player_t* p, int health);
void UTIL_HudMessageAll(const hudtextparms_t& params, const StringEx& text);
void UTIL_ShowMenu(player_t* p, int validKeys, int seconds, const StringEx& text);
void UTIL_ClientPrint(player_t* p, int type, const StringEx& text);
void UTIL_ClientPrintTotal(int type, const StringEx& text);
void UTIL_Shake(player_t* p, bool start);

// ---- Engine-neutral -------------------------------------------------------
int UTIL_ServerValue(int n);
int UTIL_ThisServerValue();
int UTIL_TopMostMalue();
int FixedUnsigned16(float value, float scale);
int FixedSigned16(float value, float scale);
player_t* UTIL_GetPlayerFromServerID(int uid);
void UTIL_ClientPrintAllButOne(int type, int uid, const StringEx& text);
// The same, leaving out one slot: unlike the user id, which is -1 for every
// player whose steam id is not validated yet, the slot names one player.
void UTIL_ClientPrintAllButOne(int type, const player_t* except, const StringEx& text);
void UTIL_ClientPrintVoters(int type, const StringEx& text);
int UTIL_GetCvarInt(const char* name);
float UTIL_GetCvarFloat(const char* name);
void UTIL_GetCvarString(const char* name, StringEx& out);
void UTIL_SetCvarFloat(const char* name, float value);
void UTIL_GetZelvarinCFGDir(StringEx& out);

// True when p is a used slot whose client is in the game.
inline bool zv_InGame(const player_t* p) { return p != nullptr && p->inGame && p->edict != nullptr; }

// The text without '"', ';', carriage return and line feed: for texts from
// outside input (player names, chat, link arguments) placed into a client
// command, so that they cannot end the command or start another one.
StringEx zv_SanitizeClientText(const StringEx& text);

// Engine bodies call this when asked for a console variable the engine does
// not know: it logs the name once per process and the caller answers 0, 0.0
// or "".
void zv_ReportUnknownCvar(const char* name);

// Forgets which lines were logged once (unknown console variables, server
// numbers above 31), so that each test starts as a fresh process would.
void zv_ResetLoggedOnceForTests();
