// The process-wide player table, the core's globals and the manager pointers.
//
// One slot per client, indexed by the engine's entity index (slot 0 is never
// used). Every part of the core reaches a player through a player_t* into this
// table; the engine adapters fill and free the slots.
#pragma once

#include "StringEx.h"

// Engine entity handle of a client. Each engine's stand-in API defines it; the
// core only stores and passes the pointer.
struct edict_t;

class Animal;
class FilterManager;
class VoteManager;
class PositionManager;
class PlayerManager;
class MapCycle;
class TimeManager;
class ListenServer;
class FunctionManager;
class Zvtb;

// Number of entries of the player table and of every per-player array of the
// core: entity indexes 1..ZV_MAX_CLIENTS are used, entry 0 stays empty. 32
// unless the build says otherwise; the Source plug-in is built with 64, the
// players a Source server takes.
#ifndef ZV_MAX_CLIENTS
#define ZV_MAX_CLIENTS 32
#endif
constexpr int kMaxPlayerSlots = ZV_MAX_CLIENTS + 1;
constexpr int kMaxClients = kMaxPlayerSlots - 1;

struct player_t {
  edict_t* edict = nullptr;
  int index = 0;
  int userid = -1;
  StringEx steamid = StringEx("STEAM_ID_PENDING");
  StringEx ip = StringEx("NONE");
  StringEx revealName = StringEx("NONE");
  int userlevel = 0;
  bool inGame = false;
  bool resolved = true;
  Animal* animal = nullptr;
  bool isGagged = false;
  int team = 0;
  int model = 0;
  bool spawned = false;
  // Bumped every time the slot is taken by a new connection or freed, so that
  // work queued for a client can tell whether the slot still belongs to him.
  unsigned generation = 0;
};

extern player_t players[kMaxPlayerSlots];

extern int maxplayers;      // clients of the current map, 1..kMaxClients
extern int gametype;        // game kind, found from the game directory
extern bool changing_maps;  // a level change is under way
extern float nexttime;      // engine time of the next timer tick

extern FilterManager* flm;
extern VoteManager* vm;
extern PositionManager* posm;
extern PlayerManager* pm;
extern MapCycle* mc;
extern TimeManager* tmgr;
extern ListenServer* ls;
extern FunctionManager* fm;
extern Zvtb* zvtb;

// True for the index of a client slot: 1..kMaxClients (entry 0 is never a
// client's).
inline bool zv_IsSlotIndex(int index) { return index >= 1 && index <= kMaxClients; }

// The client slot number a player holds, or 0 for none or an index outside
// 1..kMaxClients: what the managers' per-slot arrays are indexed with.
inline int zv_SlotNumber(const player_t* p) { return p != nullptr && zv_IsSlotIndex(p->index) ? p->index : 0; }

// The table entry a pointer points at (0..kMaxPlayerSlots - 1, entry 0
// included), or -1 for null or a pointer outside the table.
inline int zv_TableEntryOf(const player_t* p) {
  if (p == nullptr || p < &players[0] || p >= &players[kMaxPlayerSlots]) return -1;
  return static_cast<int>(p - &players[0]);
}

// The slot of an engine entity index, or none when the index is outside
// 1..kMaxClients. Every index that comes from an engine goes through here.
player_t* UTIL_PlayerByIndex(int index);

// Clamps a client maximum reported by an engine to what the table holds.
int zv_ClampMaxPlayers(int clientMax);

// Frees a slot (client left, kicked by the reserved-slot rule, or found
// without an edict by the steam-id validation). An entry point of the
// adapters: takes the core mutex.
void UTIL_Disconnect(player_t* p);

// Fills a slot when a client connects (the values and manager calls of a
// fresh connection) and marks a slot in game when the client is put in the
// server. Entry points of the engine adapters: each takes the core mutex.
void zv_SlotConnect(player_t* p, edict_t* edict, int index, const StringEx& address);
void zv_SlotPutInServer(player_t* p);

// Resets the whole table to the free state (process start, tests).
void zv_ResetPlayerTable();

// Creates the nine managers in their fixed order, and deletes them in the
// same order. zv_DestroyManagers must not be called while the core mutex is held:
// closing the link listener waits for its threads.
void zv_CreateManagers();
void zv_DestroyManagers();
