// Sanction actions and the rows that record them. The acting player
// ("admin") may be none: server console, link commands, automatic checks.
#pragma once

#include <mysql.h>

#include "PlayerTable.h"
#include "StringEx.h"

// Row kinds of zv_doBanGagInsert and zv_doLog.
constexpr int kRowBan = 1;
constexpr int kRowGag = 2;
constexpr int kRowKick = 3;

void zv_doKick(player_t* admin, player_t* target, StringEx reason);
void zv_doBan(player_t* admin, player_t* target, int minutes, StringEx reason);
bool zv_doGag(player_t* admin, player_t* target, int minutes, StringEx reason);
void zv_doSlay(player_t* admin, player_t* target);
void zv_doSlap(player_t* admin, player_t* target);
void zv_doBitchSlap(player_t* admin, player_t* target);
void zv_doCsay(player_t* player, StringEx text);
void zv_doTsay(player_t* player, StringEx text);
void zv_doReport(player_t* reporter, player_t* reported, StringEx reason);

void zv_doBanGagInsert(MYSQL* connection, player_t* admin, player_t* target, int type, int minutes,
                       StringEx reason);
void zv_doLog(MYSQL* connection, player_t* admin, player_t* target, int action, StringEx text);
void zv_doVoteLog(MYSQL* connection, player_t* starter, player_t* target, int kind, StringEx yesList,
                  StringEx noList, StringEx text);

// The sanction actions (and zv_queueVoteLog) take their rows' values at
// once and queue the rows for the database worker (DatabaseWorker.h); the
// three writers above run their insert on the given connection at once.
void zv_queueVoteLog(player_t* starter, player_t* target, int kind, StringEx yesList, StringEx noList, StringEx text);

// True when a steam id may go into an engine command or the ban file:
// letters, digits, '_' and ':' only, 1 to 63 characters.
bool zv_IsSafeSteamId(const StringEx& steamid);

// True when a steam id names one player for good: safe (above) and not one
// of the engine's stand-ins for an id it does not know ("STEAM_ID_PENDING",
// "STEAM_ID_LAN", "UNKNOWN"). Only such ids are written to a row, relayed
// over the link or banned from a relayed packet.
bool zv_IsUsableSteamId(const StringEx& steamid);

// True when the player's steam id has been validated and is usable.
bool zv_HasUsableSteamId(const player_t* p);

// Kicks a player in the game by the engine's own user id of his client
// (the slot's user id stays -1 until the steam id is validated).
void zv_KickByEngineId(player_t* p);
