// Our declarations of the Metamod interface a plug-in meets: load times,
// unload reasons and hook results, the plug-in information record, Metamod's
// globals, the game library's tables as Metamod hands them on, the table of
// table getters a plug-in fills at attach, Metamod's utility functions (18
// slots) and the exported entry points Metamod finds by name. Sizes, offsets
// and slots are checked for both word sizes like the engine's.
#pragma once

#include <cstdarg>

#include "hl1_engine.h"

// When a plug-in may be loaded or unloaded.
typedef enum { PT_NEVER = 0, PT_STARTUP, PT_CHANGELEVEL, PT_ANYTIME, PT_ANYPAUSE } PLUG_LOADTIME;

// Why a plug-in is unloaded.
typedef enum {
  PNL_NULL = 0,
  PNL_INI_DELETED,
  PNL_FILE_NEWER,
  PNL_COMMAND,
  PNL_CMD_FORCED,
  PNL_DELAYED,
  PNL_PLUGIN,
  PNL_PLG_FORCED,
  PNL_RELOAD
} PL_UNLOAD_REASON;

// The result a hook writes into meta_globals_t::mres.
typedef enum { MRES_UNSET = 0, MRES_IGNORED, MRES_HANDLED, MRES_OVERRIDE, MRES_SUPERCEDE } META_RES;

static_assert(PT_ANYPAUSE == 4 && PNL_CMD_FORCED == 4 && PNL_RELOAD == 8 && MRES_SUPERCEDE == 4, "Metamod's values");

// The interface version text this plug-in reports; current Metamod builds
// ask for "5:13".
#define META_INTERFACE_VERSION "5:12"

struct plugin_info_t {
  const char* ifvers;
  const char* name;
  const char* version;
  const char* date;
  const char* author;
  const char* url;
  const char* logtag;
  PLUG_LOADTIME loadable;
  PLUG_LOADTIME unloadable;
};
typedef plugin_info_t* plid_t;

// Metamod's globals: every hook writes its result into mres.
struct meta_globals_t {
  META_RES mres;
  META_RES prev_mres;
  META_RES status;
  void* orig_ret;
  void* override_ret;
};

// The game library's own tables, for calling the game's functions.
struct gamedll_funcs_t {
  DLL_FUNCTIONS* dllapi_table;
  NEW_DLL_FUNCTIONS* newapi_table;
};

typedef int (*GETENTITYAPI_FN)(DLL_FUNCTIONS* table, int interfaceVersion);
typedef int (*GETENTITYAPI2_FN)(DLL_FUNCTIONS* table, int* interfaceVersion);
typedef int (*GETNEWDLLFUNCTIONS_FN)(NEW_DLL_FUNCTIONS* table, int* interfaceVersion);
typedef int (*GET_ENGINE_FUNCTIONS_FN)(enginefuncs_t* table, int* interfaceVersion);

// The eight table getters a plug-in hands Metamod at attach, in Metamod's
// order; a getter left null hooks nothing of its table.
struct META_FUNCTIONS {
  GETENTITYAPI_FN pfnGetEntityAPI;
  GETENTITYAPI_FN pfnGetEntityAPI_Post;
  GETENTITYAPI2_FN pfnGetEntityAPI2;
  GETENTITYAPI2_FN pfnGetEntityAPI2_Post;
  GETNEWDLLFUNCTIONS_FN pfnGetNewDLLFunctions;
  GETNEWDLLFUNCTIONS_FN pfnGetNewDLLFunctions_Post;
  GET_ENGINE_FUNCTIONS_FN pfnGetEngineFunctions;
  GET_ENGINE_FUNCTIONS_FN pfnGetEngineFunctions_Post;
};

// Records the utility table only passes along: the HUD text parameters of
// the centre-say slots (passed by value; neither side here calls those
// slots) and the kind of game information asked for.
struct hudtextparms_s;
typedef hudtextparms_s hudtextparms_t;
enum ginfo_t : int {};

// ---- Metamod's utility functions --------------------------------------------------

#define ZV_META_UTIL_FUNCTIONS(X) \
  X(0, void, pfnLogConsole, (plid_t plid, const char* fmt, ...)) \
  X(1, void, pfnLogMessage, (plid_t plid, const char* fmt, ...)) \
  X(2, void, pfnLogError, (plid_t plid, const char* fmt, ...)) \
  X(3, void, pfnLogDeveloper, (plid_t plid, const char* fmt, ...)) \
  X(4, void, pfnCenterSay, (plid_t plid, const char* fmt, ...)) \
  X(5, void, pfnCenterSayParms, (plid_t plid, hudtextparms_t tparms, const char* fmt, ...)) \
  X(6, void, pfnCenterSayVarargs, (plid_t plid, hudtextparms_t tparms, const char* fmt, va_list ap)) \
  X(7, qboolean, pfnCallGameEntity, (plid_t plid, const char* entStr, entvars_t* pev)) \
  X(8, int, pfnGetUserMsgID, (plid_t plid, const char* msgname, int* size)) \
  X(9, const char*, pfnGetUserMsgName, (plid_t plid, int msgid, int* size)) \
  X(10, const char*, pfnGetPluginPath, (plid_t plid)) \
  X(11, const char*, pfnGetGameInfo, (plid_t plid, ginfo_t tag)) \
  X(12, int, pfnLoadPlugin, (plid_t plid, const char* cmdline, PLUG_LOADTIME now, void **plugin_handle)) \
  X(13, int, pfnUnloadPlugin, (plid_t plid, const char* cmdline, PLUG_LOADTIME now, PL_UNLOAD_REASON reason)) \
  X(14, int, pfnUnloadPluginByHandle, (plid_t plid, void* plugin_handle, PLUG_LOADTIME now, PL_UNLOAD_REASON reason)) \
  X(15, const char*, pfnIsQueryingClientCvar, (plid_t plid, const edict_t* pEdict)) \
  X(16, int, pfnMakeRequestId, (plid_t plid)) \
  X(17, void, pfnGetHookTables, (plid_t plid, enginefuncs_t **peng, DLL_FUNCTIONS **pdll, NEW_DLL_FUNCTIONS **pnewdll))

struct mutil_funcs_t {
  ZV_META_UTIL_FUNCTIONS(ZV_SLOT_DECLARE)
};

constexpr std::size_t kMetaUtilFunctionCount = 0 ZV_META_UTIL_FUNCTIONS(ZV_SLOT_COUNT);
constexpr const char* kMetaUtilFunctionNames[] = {ZV_META_UTIL_FUNCTIONS(ZV_SLOT_NAME)};

// ---- Exported entry points, as Metamod finds them by name ----------------------------

typedef void (*GIVE_ENGINE_FUNCTIONS_FN)(enginefuncs_t* functions, globalvars_t* globals);
typedef int (*META_QUERY_FN)(char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* utilities);
typedef int (*META_ATTACH_FN)(PLUG_LOADTIME now, META_FUNCTIONS* table, meta_globals_t* globals,
                              gamedll_funcs_t* gameFunctions);
typedef int (*META_DETACH_FN)(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);

// ---- Checks ---------------------------------------------------------------------------

ZV_ABI_SIZE(plugin_info_t, 36, 64);
ZV_ABI_FIELD(plugin_info_t, ifvers, 0, 0);
ZV_ABI_FIELD(plugin_info_t, name, 4, 8);
ZV_ABI_FIELD(plugin_info_t, version, 8, 16);
ZV_ABI_FIELD(plugin_info_t, date, 12, 24);
ZV_ABI_FIELD(plugin_info_t, author, 16, 32);
ZV_ABI_FIELD(plugin_info_t, url, 20, 40);
ZV_ABI_FIELD(plugin_info_t, logtag, 24, 48);
ZV_ABI_FIELD(plugin_info_t, loadable, 28, 56);
ZV_ABI_FIELD(plugin_info_t, unloadable, 32, 60);

ZV_ABI_SIZE(META_FUNCTIONS, 32, 64);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetEntityAPI, 0, 0);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetEntityAPI_Post, 4, 8);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetEntityAPI2, 8, 16);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetEntityAPI2_Post, 12, 24);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetNewDLLFunctions, 16, 32);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetNewDLLFunctions_Post, 20, 40);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetEngineFunctions, 24, 48);
ZV_ABI_FIELD(META_FUNCTIONS, pfnGetEngineFunctions_Post, 28, 56);

ZV_ABI_SIZE(meta_globals_t, 20, 32);
ZV_ABI_FIELD(meta_globals_t, mres, 0, 0);
ZV_ABI_FIELD(meta_globals_t, prev_mres, 4, 4);
ZV_ABI_FIELD(meta_globals_t, status, 8, 8);
ZV_ABI_FIELD(meta_globals_t, orig_ret, 12, 16);
ZV_ABI_FIELD(meta_globals_t, override_ret, 16, 24);

ZV_ABI_SIZE(gamedll_funcs_t, 8, 16);
ZV_ABI_FIELD(gamedll_funcs_t, dllapi_table, 0, 0);
ZV_ABI_FIELD(gamedll_funcs_t, newapi_table, 4, 8);

static_assert(kMetaUtilFunctionCount == 18, "Metamod's utility table has 18 entries");
ZV_ABI_SIZE(mutil_funcs_t, 72, 144);
#define ZV_META_UTIL_SLOT_AT(slot, result, name, params) \
  static_assert(offsetof(mutil_funcs_t, name) == (slot) * sizeof(void*), "mutil_funcs_t::" #name " in slot " #slot);
ZV_META_UTIL_FUNCTIONS(ZV_META_UTIL_SLOT_AT)
#undef ZV_META_UTIL_SLOT_AT
