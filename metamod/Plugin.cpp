// The plug-in's entry points: what Metamod finds by name, the plug-in
// information record, the version negotiation, attach and detach, the start
// and stop of the plug-in, its server console commands, and the hook tables,
// filled here in one place.
#include <cstdio>
#include <cstring>

#include "Actions.h"
#include "ConVars.h"
#include "CoreThreading.h"
#include "DatabaseWorker.h"
#include "EngineAccess.h"
#include "Exports.h"
#include "FunctionManager.h"
#include "Hl1Plugin.h"
#include "Lifecycle.h"
#include "ListenServer.h"
#include "PlayerTable.h"
#include "Sync.h"

namespace {

constexpr const char* kAuthor = "The Zelvarin developers";
constexpr const char* kWebAddress = "https://zelvarin.example.net";

}  // namespace

plugin_info_t Plugin_info = {
    META_INTERFACE_VERSION, "ZELVARIN", "3.8.0.0", "12/26/2005", kAuthor, kWebAddress, "ZELVARIN", PT_ANYPAUSE,
    PT_ANYPAUSE,
};

enginefuncs_t g_engfuncs;
globalvars_t* gpGlobals = nullptr;
mutil_funcs_t* gpMetaUtilFuncs = nullptr;
meta_globals_t* gpMetaGlobals = nullptr;
gamedll_funcs_t* gpGamedllFuncs = nullptr;

namespace {

std::atomic<bool> g_attached{false};

// Metamod's log and error lines, when Metamod gave its utility functions.
template <class... Args>
void metaLog(const char* format, Args... args) {
  if (gpMetaUtilFuncs != nullptr && gpMetaUtilFuncs->pfnLogMessage != nullptr) {
    gpMetaUtilFuncs->pfnLogMessage(&Plugin_info, format, args...);
  }
}
template <class... Args>
void metaError(const char* format, Args... args) {
  if (gpMetaUtilFuncs != nullptr && gpMetaUtilFuncs->pfnLogError != nullptr) {
    gpMetaUtilFuncs->pfnLogError(&Plugin_info, format, args...);
  }
}

// ---- Hook tables ------------------------------------------------------------

META_FUNCTIONS gMetaFunctionTable = {
    nullptr, nullptr, GetEntityAPI2, GetEntityAPI2_Post, nullptr, nullptr, GetEngineFunctions, GetEngineFunctions_Post,
};

DLL_FUNCTIONS gFunctionTable;
DLL_FUNCTIONS gFunctionTable_Post;
enginefuncs_t meta_engfuncs;
enginefuncs_t meta_engfuncs_Post;

}  // namespace

// The four table getters Metamod calls after attach.
int GetEntityAPI2(DLL_FUNCTIONS* table, int* /*version*/) {
  if (table == nullptr) return 0;
  std::memset(&gFunctionTable, 0, sizeof(gFunctionTable));
  gFunctionTable.pfnClientConnect = zvhl1::ClientConnect;
  gFunctionTable.pfnClientDisconnect = zvhl1::ClientDisconnect;
  gFunctionTable.pfnClientPutInServer = zvhl1::ClientPutInServer;
  gFunctionTable.pfnClientCommand = zvhl1::ClientCommand;
  gFunctionTable.pfnClientUserInfoChanged = zvhl1::ClientUserInfoChanged;
  gFunctionTable.pfnServerDeactivate = zvhl1::ServerDeactivate;
  gFunctionTable.pfnStartFrame = zvhl1::StartFrame;
  std::memcpy(table, &gFunctionTable, sizeof(DLL_FUNCTIONS));
  return 1;
}

int GetEntityAPI2_Post(DLL_FUNCTIONS* table, int* /*version*/) {
  if (table == nullptr) return 0;
  std::memset(&gFunctionTable_Post, 0, sizeof(gFunctionTable_Post));
  gFunctionTable_Post.pfnClientConnect = zvhl1::ClientConnect_Post;
  gFunctionTable_Post.pfnServerActivate = zvhl1::ServerActivate_Post;
  std::memcpy(table, &gFunctionTable_Post, sizeof(DLL_FUNCTIONS));
  return 1;
}

int GetEngineFunctions(enginefuncs_t* table, int* /*version*/) {
  if (table == nullptr) return 0;
  std::memset(&meta_engfuncs, 0, sizeof(meta_engfuncs));
  meta_engfuncs.pfnMessageBegin = zvhl1::MessageBegin;
  meta_engfuncs.pfnMessageEnd = zvhl1::MessageEnd;
  meta_engfuncs.pfnWriteByte = zvhl1::WriteByte;
  meta_engfuncs.pfnWriteChar = zvhl1::WriteChar;
  meta_engfuncs.pfnWriteShort = zvhl1::WriteShort;
  meta_engfuncs.pfnWriteLong = zvhl1::WriteLong;
  meta_engfuncs.pfnWriteAngle = zvhl1::WriteAngle;
  meta_engfuncs.pfnWriteCoord = zvhl1::WriteCoord;
  meta_engfuncs.pfnWriteString = zvhl1::WriteString;
  meta_engfuncs.pfnWriteEntity = zvhl1::WriteEntity;
  meta_engfuncs.pfnTraceLine = zvhl1::TraceLine;
  meta_engfuncs.pfnVoice_SetClientListening = zvhl1::Voice_SetClientListening;
  std::memcpy(table, &meta_engfuncs, sizeof(enginefuncs_t));
  return 1;
}

int GetEngineFunctions_Post(enginefuncs_t* table, int* /*version*/) {
  if (table == nullptr) return 0;
  std::memset(&meta_engfuncs_Post, 0, sizeof(meta_engfuncs_Post));
  meta_engfuncs_Post.pfnMessageEnd = zvhl1::MessageEnd_Post;
  std::memcpy(table, &meta_engfuncs_Post, sizeof(enginefuncs_t));
  return 1;
}

namespace {

// ---- Console variables and server commands ---------------------------------

// One engine record per variable, in registration order, in the plug-in's
// own static storage: Metamod tells whose a variable is by the module that
// holds its record, and the engine keeps pointers to the records for the life
// of the process.
cvar_t cvarRecords[kConVarCount];

void registerConVars() {
  size_t count = 0;
  const ConVarDef* table = zv_ConVarTable(count);
  for (size_t i = 0; i < count; ++i) {
    const ConVarDef& def = table[i];
    if (def.hl1Order < 1 || static_cast<size_t>(def.hl1Order) > kConVarCount) continue;
    cvarRecords[def.hl1Order - 1] = cvar_t{zvhl1::engineArg(def.name), zvhl1::engineArg(def.defaultValue), def.hl1Flags,
                                           0.0f, nullptr};
  }
  for (cvar_t& record : cvarRecords) {
    if (record.name != nullptr) g_engfuncs.pfnCVarRegister(&record);
  }
}

// The argument text of the running server command ("" when there is none).
StringEx commandArgs() {
  const char* args = g_engfuncs.pfnCmd_Args != nullptr ? g_engfuncs.pfnCmd_Args() : nullptr;
  return StringEx(args != nullptr ? args : "");
}

int commandWords() { return g_engfuncs.pfnCmd_Argc != nullptr ? g_engfuncs.pfnCmd_Argc() : 0; }

void zv_FuncBan() {
  zv::CoreLock lock;
  if (!zvhl1::attached() || fm == nullptr || commandWords() <= 2) return;
  player_t* target = nullptr;
  int minutes = 0;
  StringEx reason;
  if (fm->parseArgs(commandArgs(), target, minutes, reason)) {
    zv_doBan(nullptr, target, minutes, reason);
  } else {
    UTIL_LogPrintf("[ZELVARIN] Rcon ban failed due to invalid parameters.\n");
  }
}

void zv_FuncGag() {
  zv::CoreLock lock;
  if (!zvhl1::attached() || fm == nullptr || commandWords() <= 2) return;
  player_t* target = nullptr;
  int minutes = 0;
  StringEx reason;
  if (fm->parseArgs(commandArgs(), target, minutes, reason)) zv_doGag(nullptr, target, minutes, reason);
}

void zv_FuncKick() {
  zv::CoreLock lock;
  if (!zvhl1::attached() || fm == nullptr || commandWords() <= 1) return;
  player_t* target = nullptr;
  StringEx reason;
  if (fm->parseArgs(commandArgs(), target, reason)) {
    zv_doKick(nullptr, target, reason);
  } else {
    UTIL_LogPrintf("[ZELVARIN] Rcon kick failed due to invalid parameters.\n");
  }
}

void zv_ReloadCommand() {
  if (!zvhl1::attached()) return;
  zv_Reload();
}

void zv_ResetIRC() {
  // Listener calls wait for the link's threads: not under the core mutex.
  if (!zvhl1::attached() || ls == nullptr) return;
  if (ls->isConnected()) ls->closeServer();
  if (ls->setupServer() && ls->isEnabled()) ls->connectServer();
}

void zv_NextMap() {
  if (zvhl1::attached()) zv_NextMapCommand();
}

void registerServerCommands() {
  g_engfuncs.pfnAddServerCommand(zvhl1::engineArg("zv_gag"), zv_FuncGag);
  g_engfuncs.pfnAddServerCommand(zvhl1::engineArg("zv_ban"), zv_FuncBan);
  g_engfuncs.pfnAddServerCommand(zvhl1::engineArg("zv_kick"), zv_FuncKick);
  g_engfuncs.pfnAddServerCommand(zvhl1::engineArg("zv_reload"), zv_ReloadCommand);
  g_engfuncs.pfnAddServerCommand(zvhl1::engineArg("zv_resetirc"), zv_ResetIRC);
  g_engfuncs.pfnAddServerCommand(zvhl1::engineArg("zv_nextmap"), zv_NextMap);
}

// ---- Start and stop -----------------------------------------------------------

void zelvarin_init() {
  metaLog("%s %s, %s", Plugin_info.name, Plugin_info.version, Plugin_info.date);
  metaLog("%s", Plugin_info.author);
  metaLog("%s", Plugin_info.url);
  metaLog("compiled: %s, %s", __DATE__, __TIME__);
  zv_CreateManagers();
  // The engine cannot forget variables or server commands: an attach after
  // a detach finds them registered already.
  static bool registered = false;
  if (!registered) {
    registered = true;
    registerConVars();
    registerServerCommands();
  }
  zvhl1::onAttach();
  g_attached = true;
}

void zelvarin_tear() {
  // Hooks and commands stop first. The threads that queue engine calls end
  // next and the calls they queued run, while the engine and the managers are
  // there; then the managers go (zv_DestroyManagers leaves their pointers
  // null).
  g_attached = false;
  zv_StopEngineCallers();
  zv_DestroyManagers();
}

// Says each engine function the plug-in calls that Metamod's table lacks:
// an error for one the plug-in cannot run without, a note of the fallback
// for the others. True when the plug-in can run.
bool engineFunctionsUsable() {
  return zvhl1::engineUsable([](const zvhl1::EngineUse& use) {
    const int slot = static_cast<int>(use.slot);
    if (use.fallback == nullptr) {
      metaError("engine function %s (slot %d) is missing: the plugin cannot run without it", use.name, slot);
    } else {
      metaLog("WARNING: engine function %s (slot %d) is missing: %s", use.name, slot, use.fallback);
    }
  });
}

// Reads "major:minor"; a part that does not read stays 0.
void readVersion(const char* text, int& major, int& minor) {
  major = 0;
  minor = 0;
  if (text == nullptr) return;
  std::sscanf(text, "%d:%d", &major, &minor);
}

}  // namespace

bool zvhl1::attached() { return g_attached.load(std::memory_order_relaxed); }

// ---- Exported entry points ------------------------------------------------------

void GiveFnptrsToDll(enginefuncs_t* functions, globalvars_t* globals) {
  if (functions != nullptr) std::memcpy(&g_engfuncs, functions, sizeof(enginefuncs_t));
  gpGlobals = globals;
  zv::setEngineThread();
  // A table without a function the plug-in needs is refused at attach;
  // until then the engine is not called.
  if (zvhl1::engineUsable()) UTIL_LogPrintf("[%s] dev: called: GiveFnptrsToDll\n", Plugin_info.logtag);
}

int Meta_Query(char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* utilities) {
  const char* requested = interfaceVersion != nullptr ? interfaceVersion : "";
  const bool engineUsable = zvhl1::engineUsable();
  if (engineUsable && UTIL_GetCvarInt("developer") != 0) {
    UTIL_LogPrintf("[%s] dev: called: Meta_Query; version=%s, ours=%s\n", Plugin_info.logtag, requested,
                   Plugin_info.ifvers);
  }
  if (utilities == nullptr) {
    if (engineUsable) UTIL_LogPrintf("[%s] ERROR: Meta_Query called with null pMetaUtilFuncs\n", Plugin_info.logtag);
    return 0;
  }
  gpMetaUtilFuncs = utilities;
  if (info != nullptr) *info = &Plugin_info;
  if (std::strcmp(requested, Plugin_info.ifvers) == 0) return 1;

  metaLog("WARNING: meta-interface version mismatch; requested=%s ours=%s", requested, Plugin_info.ifvers);
  int metaMajor = 0;
  int metaMinor = 0;
  int ourMajor = 0;
  int ourMinor = 0;
  readVersion(requested, metaMajor, metaMinor);
  readVersion(Plugin_info.ifvers, ourMajor, ourMinor);
  if (ourMajor > metaMajor || (ourMajor == metaMajor && ourMinor > metaMinor)) {
    metaError("metamod version is too old for this plugin; update metamod");
    return 0;
  }
  if (ourMajor < metaMajor) {
    metaError("metamod version is incompatible with this plugin; please find a newer version of this plugin");
    return 0;
  }
  if (ourMajor == metaMajor && ourMinor < metaMinor) {
    metaLog("WARNING: metamod version is newer than expected; consider finding a newer version of this plugin");
    return 1;
  }
  metaError("unexpected version comparison; metavers=%s, mmajor=%d, mminor=%d; plugvers=%s, pmajor=%d, pminor=%d",
            requested, metaMajor, metaMinor, Plugin_info.ifvers, ourMajor, ourMinor);
  return 1;
}

int Meta_Attach(PLUG_LOADTIME now, META_FUNCTIONS* table, meta_globals_t* globals, gamedll_funcs_t* gameFunctions) {
  if (now > Plugin_info.loadable) {
    metaError("Can't load plugin right now");
    return 0;
  }
  if (globals == nullptr) {
    metaError("Meta_Attach called with null pMGlobals");
    return 0;
  }
  gpMetaGlobals = globals;
  if (table == nullptr) {
    metaError("Meta_Attach called with null pFunctionTable");
    return 0;
  }
  // Metamod attaches once; a second attach without a detach keeps what runs.
  if (!zvhl1::attached() && !engineFunctionsUsable()) return 0;
  std::memcpy(table, &gMetaFunctionTable, sizeof(META_FUNCTIONS));
  gpGamedllFuncs = gameFunctions;
  if (!zvhl1::attached()) zelvarin_init();
  return 1;
}

int Meta_Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
  if (now > Plugin_info.unloadable && reason != PNL_CMD_FORCED) {
    metaError("Can't unload plugin right now");
    return 0;
  }
  if (zvhl1::attached()) zelvarin_tear();
  return 1;
}

