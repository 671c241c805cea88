// Our own stand-in for the Metamod interface the plug-in meets: the plug-in
// information record, load times and unload reasons, hook results, the
// Metamod globals, the utility functions the plug-in calls, the table of
// table getters and the game library's tables.
#pragma once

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

// Result of a hook.
typedef enum { MRES_UNSET = 0, MRES_IGNORED, MRES_HANDLED, MRES_OVERRIDE, MRES_SUPERCEDE } META_RES;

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

// The utility functions of Metamod that the plug-in calls.
struct mutil_funcs_t {
  void (*pfnLogMessage)(plid_t plugin, const char* format, ...);
  void (*pfnLogError)(plid_t plugin, const char* format, ...);
  int (*pfnGetUserMsgID)(plid_t plugin, const char* name, int* size);
};

// The game library's own tables, for calling the game's functions.
struct gamedll_funcs_t {
  DLL_FUNCTIONS* dllapi_table;
  void* newapi_table;
};

typedef int (*GETENTITYAPI_FN)(DLL_FUNCTIONS* table, int version);
typedef int (*GETENTITYAPI2_FN)(DLL_FUNCTIONS* table, int* version);
typedef int (*GETNEWDLLFUNCTIONS_FN)(void* table, int* version);
typedef int (*GET_ENGINE_FUNCTIONS_FN)(enginefuncs_t* table, int* version);

// The eight table getters a plug-in hands Metamod at attach, in Metamod's
// order.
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

// The interface version this plug-in was written for.
#define META_INTERFACE_VERSION "5:12"

// Exported entry points, as Metamod finds them by name.
typedef void (*GIVE_ENGINE_FUNCTIONS_FN)(enginefuncs_t* functions, globalvars_t* globals);
typedef int (*META_QUERY_FN)(const char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* utilities);
typedef int (*META_ATTACH_FN)(PLUG_LOADTIME now, META_FUNCTIONS* table, meta_globals_t* globals,
                              gamedll_funcs_t* gameFunctions);
typedef int (*META_DETACH_FN)(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
