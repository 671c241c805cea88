// Entries for the slots of the engine's, the game's and Metamod's tables that
// the simulated server does not serve. Each has its slot's exact signature
// and, when called, reports the table, the slot number and the slot's name as
// an engine failure, so that a call through a wrong slot shows up as a named
// failure instead of as silence or a crash. Every table starts out filled
// with them; the served slots are then set.
#pragma once

#include <cstddef>
#include <type_traits>

#include "meta_api.h"

namespace hlsim {

enum class Table { Engine, Game, NewGame, MetaUtil };

// Reports the call of an unserved slot (defined by the server).
void unservedCall(Table table, std::size_t slot);

// The name of a slot ("pfnPrecacheModel") and of its table ("enginefuncs_t").
const char* slotName(Table table, std::size_t slot);
const char* tableName(Table table);

template <Table T, std::size_t Slot, class Fn>
struct Unserved;

template <Table T, std::size_t Slot, class R, class... A>
struct Unserved<T, Slot, R (*)(A...)> {
  static R call(A...) {
    unservedCall(T, Slot);
    if constexpr (!std::is_void_v<R>) return R();
  }
};

template <Table T, std::size_t Slot, class R, class... A>
struct Unserved<T, Slot, R (*)(A..., ...)> {
  static R call(A..., ...) {
    unservedCall(T, Slot);
    if constexpr (!std::is_void_v<R>) return R();
  }
};

// The two centre-say slots of Metamod's table take the HUD parameters by
// value, a record these declarations leave incomplete: their entry takes no
// parameters (the caller cleans up its own arguments) and only reports.
template <Table T, std::size_t Slot>
void unservedWithoutParameters() {
  unservedCall(T, Slot);
}

template <Table T, std::size_t Slot, class Fn>
void setUnserved(Fn& entry) {
  if constexpr (T == Table::MetaUtil && (Slot == 5 || Slot == 6)) {
    entry = reinterpret_cast<Fn>(&unservedWithoutParameters<T, Slot>);
  } else {
    entry = &Unserved<T, Slot, Fn>::call;
  }
}

// Fills every slot of a table with its unserved entry.
#define HLSIM_UNSERVED_ENGINE(slot, result, name, params) setUnserved<Table::Engine, slot>(table.name);
#define HLSIM_UNSERVED_GAME(slot, result, name, params) setUnserved<Table::Game, slot>(table.name);
#define HLSIM_UNSERVED_NEW_GAME(slot, result, name, params) setUnserved<Table::NewGame, slot>(table.name);
#define HLSIM_UNSERVED_META_UTIL(slot, result, name, params) setUnserved<Table::MetaUtil, slot>(table.name);

inline void fillUnserved(enginefuncs_t& table) { ZV_ENGINE_FUNCTIONS(HLSIM_UNSERVED_ENGINE) }
inline void fillUnserved(DLL_FUNCTIONS& table) { ZV_GAME_FUNCTIONS(HLSIM_UNSERVED_GAME) }
inline void fillUnserved(NEW_DLL_FUNCTIONS& table) { ZV_NEW_GAME_FUNCTIONS(HLSIM_UNSERVED_NEW_GAME) }
inline void fillUnserved(mutil_funcs_t& table) { ZV_META_UTIL_FUNCTIONS(HLSIM_UNSERVED_META_UTIL) }

#undef HLSIM_UNSERVED_ENGINE
#undef HLSIM_UNSERVED_GAME
#undef HLSIM_UNSERVED_NEW_GAME
#undef HLSIM_UNSERVED_META_UTIL

}  // namespace hlsim
