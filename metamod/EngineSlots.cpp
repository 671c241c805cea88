// The engine functions the plug-in calls, one row per slot of the engine's
// table, and the walker that checks a table against them.
//
// Metamod hands plug-ins its own copy of the engine's table. A Metamod that
// does not recognise the engine leaves its newer slots null (every slot from
// pfnGetPlayerAuthId, 143, to the end). A slot the plug-in cannot run
// without makes it refuse the attach, naming the slot; a slot with a sound
// fallback is done without, and the fallback is said once per attach. Every
// call of a slot with a fallback checks for null before it calls.
#include <cstddef>

#include "Hl1Plugin.h"

namespace {

using zvhl1::EngineUse;

// A row: the slot's number and name, how to see it in a table, and what the
// plug-in does without it (null: it cannot run without it).
#define ZV_ENGINE_USE(function, fallback)                                                         \
  EngineUse {                                                                                     \
    offsetof(enginefuncs_t, function) / sizeof(void*), #function,                                 \
        [](const enginefuncs_t& table) { return table.function != nullptr; }, fallback            \
  }

constexpr const char* kRequired = nullptr;

// In slot order.
const EngineUse kEngineUses[] = {
    ZV_ENGINE_USE(pfnSetSize, kRequired),
    ZV_ENGINE_USE(pfnChangeLevel, kRequired),
    ZV_ENGINE_USE(pfnFindEntityByString, kRequired),
    ZV_ENGINE_USE(pfnFindEntityInSphere, kRequired),
    ZV_ENGINE_USE(pfnSetOrigin, kRequired),
    ZV_ENGINE_USE(pfnEmitSound, kRequired),
    ZV_ENGINE_USE(pfnTraceLine, kRequired),
    ZV_ENGINE_USE(pfnServerCommand, kRequired),
    ZV_ENGINE_USE(pfnClientCommand, kRequired),
    ZV_ENGINE_USE(pfnMessageBegin, kRequired),
    ZV_ENGINE_USE(pfnMessageEnd, kRequired),
    ZV_ENGINE_USE(pfnWriteByte, kRequired),
    ZV_ENGINE_USE(pfnWriteChar, kRequired),
    ZV_ENGINE_USE(pfnWriteShort, kRequired),
    ZV_ENGINE_USE(pfnWriteCoord, kRequired),
    ZV_ENGINE_USE(pfnWriteString, kRequired),
    ZV_ENGINE_USE(pfnCVarRegister, kRequired),
    ZV_ENGINE_USE(pfnCVarGetFloat, kRequired),
    ZV_ENGINE_USE(pfnCVarGetString, kRequired),
    ZV_ENGINE_USE(pfnCVarSetFloat, kRequired),
    ZV_ENGINE_USE(pfnAlertMessage, kRequired),
    ZV_ENGINE_USE(pfnIndexOfEdict, kRequired),
    ZV_ENGINE_USE(pfnPEntityOfEntIndex, kRequired),
    ZV_ENGINE_USE(pfnClientPrintf, kRequired),
    ZV_ENGINE_USE(pfnCmd_Args, kRequired),
    ZV_ENGINE_USE(pfnCmd_Argv, kRequired),
    ZV_ENGINE_USE(pfnCmd_Argc, kRequired),
    ZV_ENGINE_USE(pfnRandomLong, kRequired),
    ZV_ENGINE_USE(pfnRandomFloat, kRequired),
    ZV_ENGINE_USE(pfnGetGameDir, kRequired),
    ZV_ENGINE_USE(pfnGetInfoKeyBuffer, kRequired),
    ZV_ENGINE_USE(pfnInfoKeyValue, kRequired),
    ZV_ENGINE_USE(pfnSetClientKeyValue, kRequired),
    ZV_ENGINE_USE(pfnGetPlayerUserId, kRequired),
    // Only to tell a variable the engine does not know from one that reads 0.
    ZV_ENGINE_USE(pfnCVarGetPointer, "variables the engine does not know are not reported"),
    ZV_ENGINE_USE(pfnGetPlayerStats, kRequired),
    ZV_ENGINE_USE(pfnAddServerCommand, kRequired),
    ZV_ENGINE_USE(pfnVoice_SetClientListening, kRequired),
    // What the engine reports for a client before it validated him.
    ZV_ENGINE_USE(pfnGetPlayerAuthId,
                  "every client stays not validated (STEAM_ID_PENDING): nobody gets staff rights, and bans and "
                  "gags are not stored (a ban only kicks)"),
};

#undef ZV_ENGINE_USE

}  // namespace

namespace zvhl1 {

bool engineUsable(const std::function<void(const EngineUse&)>& missing) {
  bool usable = true;
  for (const EngineUse& use : kEngineUses) {
    if (use.present(g_engfuncs)) continue;
    if (use.fallback == nullptr) usable = false;
    if (missing) missing(use);
  }
  return usable;
}

const char* authIdOf(edict_t* edict) {
  const char* id = nullptr;
  if (edict != nullptr && g_engfuncs.pfnGetPlayerAuthId != nullptr) id = g_engfuncs.pfnGetPlayerAuthId(edict);
  return id != nullptr ? id : "STEAM_ID_PENDING";
}

}  // namespace zvhl1
