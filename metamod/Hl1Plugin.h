// The Half-Life 1 plug-in's own declarations: the Metamod globals it keeps,
// the hooks it hands Metamod, the message parsers, and the engine access
// functions that only this plug-in has (spawn placement).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "Hl1Engine.h"
#include "PlayerTable.h"
#include "StringEx.h"
#include "meta_api.h"

extern plugin_info_t Plugin_info;
extern mutil_funcs_t* gpMetaUtilFuncs;
extern meta_globals_t* gpMetaGlobals;

namespace zvhl1 {

// True between an accepted attach and the next detach. Hooks and server
// commands return at once while it is false: after a detach the engine still
// holds our server commands, and the managers are gone.
bool attached();

// One engine function the plug-in calls (EngineSlots.cpp): its slot in the
// engine's table, its name, whether a table has it, and what the plug-in does
// without it (none: the plug-in cannot run without it, and refuses to attach).
struct EngineUse {
  std::size_t slot;
  const char* name;
  bool (*present)(const enginefuncs_t& table);
  const char* fallback;
};
// True when the engine's table the plug-in was handed has every function the
// plug-in cannot run without; until then nothing of the engine is called.
// `missing`, when given, is called for each function the table lacks, in slot
// order.
bool engineUsable(const std::function<void(const EngineUse&)>& missing = {});

// The auth id of a client: "STEAM_ID_PENDING", as the engine reports before
// it validated him, when the engine gives none or lacks the function.
const char* authIdOf(edict_t* edict);

// Writes a hook's result for Metamod.
inline void setResult(META_RES result) {
  if (gpMetaGlobals != nullptr) gpMetaGlobals->mres = result;
}

// The slot of an edict (by its entity index), or none for the world, a
// non-player entity or no edict.
player_t* slotOfEdict(const edict_t* edict);
int indexOfEdict(const edict_t* edict);

// Looks up the user messages the plug-in parses and sends (once per process)
// and attaches the parsers.
void lookUpUserMessages();
// Message ids looked up at map start (0 until then).
int textMsgId();
int showMenuId();
int shakeId();

// Message hooks (engine table, pre and post).
void MessageBegin(int destination, int type, const float* origin, edict_t* target);
void MessageEnd();
void MessageEnd_Post();
void WriteByte(int value);
void WriteChar(int value);
void WriteShort(int value);
void WriteLong(int value);
void WriteAngle(float value);
void WriteCoord(float value);
void WriteString(const char* value);
void WriteEntity(int value);

// Metamod attached the plug-in. When a map is running then (a frame comes
// before any map start), that frame starts the map for the plug-in and takes
// in the clients already on the server.
void onAttach();

// Game and engine hooks.
void ServerActivate_Post(edict_t* edicts, int edictCount, int clientMax);
void StartFrame();
qboolean ClientConnect(edict_t* edict, const char* name, const char* address, char rejectReason[128]);
qboolean ClientConnect_Post(edict_t* edict, const char* name, const char* address, char rejectReason[128]);
void ClientPutInServer(edict_t* edict);
void ClientUserInfoChanged(edict_t* edict, char* infoBuffer);
void ClientCommand(edict_t* edict);
void ServerDeactivate();
void ClientDisconnect(edict_t* edict);
qboolean Voice_SetClientListening(int receiver, int sender, qboolean listen);
void TraceLine(const float* start, const float* end, int noMonsters, edict_t* skip, TraceResult* result);

}  // namespace zvhl1

// Spawn placement: vector kinds and spawn-point kinds.
enum VectorTypes { kVectorOrigin = 1, kVectorAngles = 2 };
enum TeamSpawnPointsTypes { kSpawnCT = 1, kSpawnT = 2 };

bool UTIL_GetEntityVector(int index, int kind, float& x, float& y, float& z);
bool UTIL_SetEntityVector(int index, int kind, float x, float y, float z);
bool UTIL_SetPlayerSpawnPoint(player_t* p, int spawnIndex);
int UTIL_FindEntByClass(int start, int kind);
bool UTIL_FindSphereByClass(int index);
int UTIL_GetFreeSpawnPoint(int kind);
bool UTIL_PutPlayerInCorrectSpawn(player_t* p);
