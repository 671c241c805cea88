// The engine primitives behind the state-changing engine access functions.
//
// Each engine implements these (Source plug-in, Half-Life 1 plug-in, the
// tests' in-memory engine). The core calls them only on the engine thread,
// with the core mutex held, after it has checked the player as the access
// function's contract says; texts are complete (formatted, cut) C texts.
#pragma once

#include "EngineAccess.h"

void ENG_LogPrint(const char* text);
void ENG_ClientConsolePrint(edict_t* client, const char* text);
void ENG_ServerCommand(const char* text);
void ENG_ClientCommand(player_t* p, const char* text);
void ENG_SwitchPlayer(player_t* p, int team, int cls);
void ENG_SetCvarFloat(const char* name, float value);
bool ENG_SetPlayerHealth(player_t* p, int health);
void ENG_HudMessageAll(const hudtextparms_t& params, const char* text);
void ENG_ShowMenu(player_t* p, int validKeys, int seconds, const char* text);
void ENG_ClientPrint(player_t* p, int type, const char* text);
void ENG_ClientPrintTotal(int type, const char* text);
void ENG_Shake(player_t* p, bool start);
