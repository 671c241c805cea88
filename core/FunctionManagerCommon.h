// Small helpers shared by the files of the in-game command set (not used
// outside them).
#pragma once

#include "EngineAccess.h"
#include "PlayerTable.h"
#include "StringEx.h"

namespace zv {
namespace cmd {

// The answers most commands share.
constexpr const char* kNotFound = "ServerID/PlayerName is not found or ambiguous.\n";
constexpr const char* kNoAccess = "So lack the access to run this command!\n";
constexpr const char* kNoReason = "There is no reason given!\n";
constexpr const char* kNoClientCommand = "No client command is give!\n";
constexpr const char* kNoAdmins = "There aren't any admins on the server currently.\n";

// The console of the caller; none (the server log) for a null caller.
inline edict_t* edictOf(const player_t* p) { return p != nullptr ? p->edict : nullptr; }

inline void answer(const player_t* caller, const char* text) { System_Response(text, edictOf(caller)); }
inline void answer(const player_t* caller, const StringEx& text) { System_Response(text, edictOf(caller)); }

// One refusal of a command: when the condition holds, the caller is answered
// with the text; returns the condition. A command's checks are chained with
// ||, in the order the command makes them, so that a check runs only when
// every earlier one passed and the first that fails gives the only answer:
//   if (refuse(caller, !zv_InGame(target), kNotFound) ||
//       refuse(caller, !pm->hasSlay(caller), kNoAccess)) return false;
inline bool refuse(const player_t* caller, bool condition, const char* text) {
  if (condition) answer(caller, text);
  return condition;
}

// Current name ("NONE" for a null or free slot).
inline StringEx nameOf(player_t* p) {
  StringEx name;
  UTIL_GetName(p, name);
  return name;
}

// The slot's steam id; "NONE" for a null caller.
inline const char* steamIdOf(const player_t* p) { return p != nullptr ? p->steamid.c_str() : "NONE"; }

}  // namespace cmd
}  // namespace zv
