// The Source plug-in object and its callbacks, the library's console
// variables and its interface factory.
#include "ServerPlugin.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Actions.h"
#include "ConVars.h"
#include "CoreThreading.h"
#include "Database.h"
#include "DatabaseWorker.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "FunctionHook.h"
#include "Lifecycle.h"
#include "ListenServer.h"
#include "PlayerManager.h"
#include "PlayerTable.h"
#include "PositionManager.h"
#include "Regex.h"
#include "SourceGlobals.h"

IVEngineServer* engine = nullptr;
IPlayerInfoManager* playerinfomanager = nullptr;
IBotManager* botmanager = nullptr;
IGameEventManager* gameeventmanager1 = nullptr;
IGameEventManager2* gameeventmanager2 = nullptr;
IFileSystem* filesystem = nullptr;
IServerPluginHelpers* helpers = nullptr;
IEngineTrace* enginetrace = nullptr;
IUniformRandomStream* randomStr = nullptr;
CGlobalVars* gpGlobals = nullptr;
ICvar* s_pCVar = nullptr;

CZelvarinServerPlugin g_ZelvarinServerPlugin;
EXPOSE_SINGLE_INTERFACE_GLOBALVAR(CZelvarinServerPlugin, IServerPluginCallbacks,
                                  INTERFACEVERSION_ISERVERPLUGINCALLBACKS, g_ZelvarinServerPlugin);

// The library's one exported symbol: the engine finds the plug-in object here.
extern "C" __attribute__((visibility("default"))) void* CreateInterface(const char* name, int* returnCode) {
  return CreateInterfaceInternal(name, returnCode);
}

namespace {

// The console variables (the 55 shared ones, then zelvarin_framebudget),
// static objects of the library in registration order, each with its
// default as help text.
class SourceConVars {
 public:
  SourceConVars() {
    size_t count = 0;
    const ConVarDef* table = zv_ConVarTable(count);
    std::vector<const ConVarDef*> ordered;
    for (size_t i = 0; i < count; ++i) {
      if (table[i].sourceOrder > 0) ordered.push_back(&table[i]);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const ConVarDef* a, const ConVarDef* b) { return a->sourceOrder < b->sourceOrder; });
    for (const ConVarDef* def : ordered) {
      vars_.push_back(std::make_unique<ConVar>(def->name, def->defaultValue, kSourceConVarFlags, def->defaultValue));
    }
  }

 private:
  std::vector<std::unique_ptr<ConVar>> vars_;
};

SourceConVars g_sourceConVars;

// An interface of a factory, or none.
template <typename T>
T* bind(CreateInterfaceFn factory, const char* name) {
  return factory != nullptr ? static_cast<T*>(factory(name, nullptr)) : nullptr;
}

void clearInterfaces() {
  engine = nullptr;
  playerinfomanager = nullptr;
  botmanager = nullptr;
  gameeventmanager1 = nullptr;
  gameeventmanager2 = nullptr;
  filesystem = nullptr;
  helpers = nullptr;
  enginetrace = nullptr;
  randomStr = nullptr;
  gpGlobals = nullptr;
  s_pCVar = nullptr;
}

// A new name that holds an IP address (four dotted numbers).
const Regex& ipInName() {
  static const Regex pattern(StringEx("(\\d+)(\\.\\d+){3}"));
  return pattern;
}

}  // namespace

player_t* zv_SlotOfEdict(edict_t* edict) {
  if (edict == nullptr || engine == nullptr) return nullptr;
  return UTIL_PlayerByIndex(engine->IndexOfEdict(edict));
}

CZelvarinServerPlugin::CZelvarinServerPlugin() {
  // The core's process-wide state exists before the managers, so that it
  // outlives them when the library goes away.
  zv::pendingEngineCalls();
  ipInName().search(StringEx());
  zv_CreateManagers();
  sh = new SayHook();
  tsh = new TeamSayHook();
  mvrh = new MinusVoiceRecordHook();
  pvrh = new PlusVoiceRecordHook();
}

CZelvarinServerPlugin::~CZelvarinServerPlugin() {
  // Nothing of the plug-in may run once the library is gone.
  hThread.stop();
  zv_DestroyManagers();
  zv::clearEngineQueue();
  delete sh;
  delete tsh;
  delete mvrh;
  delete pvrh;
  sh = nullptr;
  tsh = nullptr;
  mvrh = nullptr;
  pvrh = nullptr;
}

bool CZelvarinServerPlugin::Load(CreateInterfaceFn interfaceFactory, CreateInterfaceFn gameServerFactory) {
  zv::setEngineThread();
  zv::CoreLock lock;
  clearInterfaces();
  listening = false;

  playerinfomanager = bind<IPlayerInfoManager>(gameServerFactory, INTERFACEVERSION_PLAYERINFOMANAGER);
  botmanager = bind<IBotManager>(gameServerFactory, INTERFACEVERSION_PLAYERBOTMANAGER);

  engine = bind<IVEngineServer>(interfaceFactory, INTERFACEVERSION_VENGINESERVER);
  gameeventmanager1 = bind<IGameEventManager>(interfaceFactory, INTERFACEVERSION_GAMEEVENTSMANAGER);
  gameeventmanager2 = bind<IGameEventManager2>(interfaceFactory, INTERFACEVERSION_GAMEEVENTSMANAGER2);
  filesystem = bind<IFileSystem>(interfaceFactory, FILESYSTEM_INTERFACE_VERSION);
  helpers = bind<IServerPluginHelpers>(interfaceFactory, INTERFACEVERSION_ISERVERPLUGINHELPERS);
  enginetrace = bind<IEngineTrace>(interfaceFactory, INTERFACEVERSION_ENGINETRACE_SERVER);
  randomStr = bind<IUniformRandomStream>(interfaceFactory, VENGINE_SERVER_RANDOM_INTERFACE_VERSION);
  // Without the console every variable read of the core would fail.
  s_pCVar = bind<ICvar>(interfaceFactory, CVAR_INTERFACE_VERSION);

  // The warnings go to the server's console through its log, once the
  // engine is there to print them.
  if (engine != nullptr && playerinfomanager == nullptr) engine->LogPrint("Unable to load playerinfomanager, ignoring\n");
  if (engine != nullptr && botmanager == nullptr) engine->LogPrint("Unable to load botcontroller, ignoring\n");

  if (engine == nullptr || gameeventmanager1 == nullptr || gameeventmanager2 == nullptr || filesystem == nullptr ||
      helpers == nullptr || enginetrace == nullptr || randomStr == nullptr || s_pCVar == nullptr) {
    clearInterfaces();
    return false;
  }
  if (playerinfomanager != nullptr) gpGlobals = playerinfomanager->GetGlobalVars();

  zv::dbLibraryInit();
  // Database work is taken again after an Unload of this same library.
  zv::dbOpenWorker();
  // One seed per load: draws in the same second differ.
  zv_SeedRandom(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(std::clock()));
  ConVar_Register(s_pCVar, FCVAR_PLUGIN);
  // The math library this module carries: screen and texture gamma 2.2,
  // brightness 0, overbright 2.
  MathLib_Init(2.2f, 2.2f, 0.0f, 2);
  return true;
}

void CZelvarinServerPlugin::Unload() {
  if (gameeventmanager2 != nullptr && listening) gameeventmanager2->RemoveListener(this);
  listening = false;
  // The timer thread, the link threads and the database worker run plug-in
  // code: they end here, before the engine may unload the library (whose
  // static objects they use go away before the managers do), and the engine
  // calls they queued run while the engine is there.
  hThread.stop();
  zv_StopEngineCallers();
}

void CZelvarinServerPlugin::addGameEventListeners() {
  if (listening || gameeventmanager2 == nullptr) return;
  listening = true;
  for (const char* name : {"round_start", "round_end", "player_changename"}) {
    gameeventmanager2->AddListener(this, name, true);
  }
}

void CZelvarinServerPlugin::LevelInit(char const* pMapName) {
  zv::CoreLock lock;
  zv_DetectGameKind();
  // Once per load: listeners added at every map would handle a rename once
  // per map played.
  if (zvengine::isCounterStrike(gametype)) addGameEventListeners();
  zv_LevelInit(StringEx(pMapName != nullptr ? pMapName : ""));
}

void CZelvarinServerPlugin::ServerActivate(edict_t* pEdictList, int edictCount, int clientMax) {
  // Not under the core mutex: the link step may wait for the listener's
  // accept thread, whose sessions take it (zv_ServerActivate locks itself).
  zv_ServerActivate(clientMax);
  // Without the timer thread nothing timed runs this map (no reload, no join
  // checks): the server goes on and the next map start tries again.
  std::string why;
  if (!hThread.start(&why)) {
    UTIL_LogPrintf("[ZELVARIN] The timer thread could not be started (%s); it is tried again at the next map start.\n",
                   why.c_str());
  }
}

void CZelvarinServerPlugin::GameFrame(bool simulating) { zv::drainEngineQueue(); }

void CZelvarinServerPlugin::LevelShutdown() {
  zv::CoreLock lock;
  zv_LevelShutdown();
}

PLUGIN_RESULT CZelvarinServerPlugin::ClientConnect(bool* bAllowConnect, edict_t* pEntity, const char* pszName,
                                                   const char* pszAddress, char* reject, int maxrejectlen) {
  zv::CoreLock lock;
  player_t* p = zv_SlotOfEdict(pEntity);
  if (p != nullptr) zv_SlotConnect(p, pEntity, engine->IndexOfEdict(pEntity), StringEx(pszAddress != nullptr ? pszAddress : ""));
  return PLUGIN_CONTINUE;
}

void CZelvarinServerPlugin::ClientPutInServer(edict_t* pEntity, char const* playername) {
  zv::CoreLock lock;
  player_t* p = zv_SlotOfEdict(pEntity);
  if (p != nullptr) zv_SlotPutInServer(p);
}

void CZelvarinServerPlugin::ClientDisconnect(edict_t* pEntity) {
  zv::CoreLock lock;
  player_t* p = zv_SlotOfEdict(pEntity);
  if (p != nullptr) UTIL_Disconnect(p);
}

void CZelvarinServerPlugin::SetCommandClient(int index) { commandClient = index; }

void CZelvarinServerPlugin::FireGameEvent(IGameEvent* event) {
  if (event == nullptr) return;
  zv::CoreLock lock;
  const StringEx name(event->GetName() != nullptr ? event->GetName() : "");
  if (name.compareCase("round_start") == 0 || name.compareCase("round_end") == 0) {
    if (posm != nullptr) posm->reset();
  } else if (name.compareCase("player_changename") == 0) {
    onNameChange(event);
  }
}

void CZelvarinServerPlugin::onNameChange(IGameEvent* event) {
  player_t* p = UTIL_GetPlayerFromServerID(event->GetInt("userid", 0));
  if (p == nullptr) return;
  const char* newText = event->GetString("newname", "");
  const char* oldText = event->GetString("oldname", "");
  const StringEx newName(newText != nullptr ? newText : "");
  const StringEx oldName(oldText != nullptr ? oldText : "");
  if (newName.compareCase(oldName) == 0) return;
  if (ipInName().search(newName)) {
    UTIL_LogPrintf("[ZELVARIN] %s was banned for using ip in name.\n", newName.c_str());
    StringEx reason;
    reason.paramString("Banned for using IP Addy in name: %s.", newName.c_str());
    zv_doBan(nullptr, p, 0, reason);
  }
  UTIL_LogPrintf("[ZELVARIN] Name has changed. %s -> %s.\n", oldName.c_str(), newName.c_str());
  if (pm != nullptr) pm->runTagCheck(p, newName);
}
