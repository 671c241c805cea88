// Engine-neutral sequences of the plug-ins' life cycle, shared by the Source
// plug-in's callbacks and the tests' in-memory engine (and, where the steps
// are the same, the Half-Life 1 plug-in).
//
// Each function is an entry point: it takes the core mutex itself (except
// zv_OpenLinkIfConfigured and zv_ServerActivate, which must be called WITHOUT
// the core mutex held: connecting the link listener may wait for an earlier
// accept thread, whose sessions take the core mutex).
#pragma once

#include "StringEx.h"

// The once-a-second tick: when the engine time is past nexttime, serves the
// timed jobs, retries steam-id validation, runs the join checks of newly
// validated players and sets nexttime one second ahead. Called every 500 ms
// by the Source timer thread (and by a frame hook elsewhere).
void zv_TimerTick();

// Map end: sets changing_maps and empties the managers' per-map state, in
// the Source plug-in's order.
void zv_LevelShutdown();

// The first steps of a map start: clears changing_maps, resets the team
// balancer, sets nexttime to the engine time, takes the client maximum
// (clamped to the player table) and clears inGame of slots 1..maxplayers.
void zv_MapStartReset(int clientMax);

// Game kind of a game directory: its last "/"-separated component,
// ignoring case: "cstrike" 17, "hlsdm" 19, "dod" 19, anything else 0.
int zv_GameKindFromGameDir(const StringEx& dir);

// While gametype is 0, looks it up from the engine's game directory.
void zv_DetectGameKind();

// Opens the link listener when it is not listening yet, its settings load
// (section Ircbot of the plug-in INI file) and it is enabled. Does nothing
// without a listener. Not under the core mutex.
void zv_OpenLinkIfConfigured();

// Unload and detach: the threads that queue engine calls end (the link's,
// then the database worker, which writes what is queued within its bounded
// wait), then every engine call they queued runs, here on the engine thread
// while the engine is there. Not under the core mutex: each stop waits for
// threads that take it. The managers stay.
void zv_StopEngineCallers();

// The server console's "zv_nextmap" of both plug-ins: the level changes to
// the map cycle's next map. "NONE" (no map cycle) and a name that is no plain
// map name (it goes into a server command) change nothing and log
// "[ZELVARIN] zv_nextmap: no valid next map.\n".
void zv_NextMapCommand();

// Source LevelInit steps of the core: game kind (while unknown), then read
// the map cycle, set the current map and compute the next one.
void zv_LevelInit(const StringEx& mapName);

// Source ServerActivate steps of the core (everything but the timer thread):
// zv_MapStartReset, the game kind while unknown, the link listener, and the
// map-start reload queued half a second ahead. Not under the core mutex.
void zv_ServerActivate(int clientMax);
