// The small engine bodies behind engine-neutral core operations.
#pragma once

#include "PlayerTable.h"

// Bury and unbury: moves a player's body up (dz > 0) or down by dz units, on
// the engine thread, provided the slot still holds the same client in game
// when the move runs.
void zv_MoveVertically(player_t* target, float dz);

// Steam-id validation: true when a slot that still waits for its steam id
// has no client in the engine any more (the slot is then freed).
bool zv_SlotLeftEngine(player_t* p);

// Shared by the engine bodies of slay: the admin's log line (when an admin in
// game slayed) and the message to everybody, after the target was killed.
void zv_AnnounceSlay(player_t* admin, player_t* target);
// The hard slap's sound for everybody, then the slap's message.
void zv_AnnounceSlap(player_t* target, bool hard);
