// The plug-in's exported entry points: the four Metamod finds by name and the
// four table getters it reaches through META_FUNCTIONS (exported as well).
// Plain C symbols with cdecl calls, as Metamod looks them up.
#pragma once

#include "meta_api.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

ZV_EXPORT void GiveFnptrsToDll(enginefuncs_t* functions, globalvars_t* globals);
ZV_EXPORT int Meta_Query(char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* utilities);
ZV_EXPORT int Meta_Attach(PLUG_LOADTIME now, META_FUNCTIONS* table, meta_globals_t* globals,
                          gamedll_funcs_t* gameFunctions);
ZV_EXPORT int Meta_Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);

ZV_EXPORT int GetEntityAPI2(DLL_FUNCTIONS* table, int* interfaceVersion);
ZV_EXPORT int GetEntityAPI2_Post(DLL_FUNCTIONS* table, int* interfaceVersion);
ZV_EXPORT int GetEngineFunctions(enginefuncs_t* table, int* interfaceVersion);
ZV_EXPORT int GetEngineFunctions_Post(enginefuncs_t* table, int* interfaceVersion);
