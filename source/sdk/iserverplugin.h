// Zelvarin's own minimal stand-in for the Source engine API: the server
// plug-in interface.
#pragma once

#include "edict.h"
#include "interface.h"

#define INTERFACEVERSION_ISERVERPLUGINCALLBACKS "ISERVERPLUGINCALLBACKS001"
#define INTERFACEVERSION_ISERVERPLUGINHELPERS "ISERVERPLUGINHELPERS001"

// What a plug-in callback tells the engine: go on with the engine's and the
// game's own handling, or stop it here.
typedef enum {
  PLUGIN_CONTINUE = 0,
  PLUGIN_OVERRIDE = 1,
  PLUGIN_STOP = 2,
} PLUGIN_RESULT;

// The seventeen callbacks, in this slot order.
class IServerPluginCallbacks {
 public:
  virtual bool Load(CreateInterfaceFn interfaceFactory, CreateInterfaceFn gameServerFactory) = 0;
  virtual void Unload() = 0;
  virtual void Pause() = 0;
  virtual void UnPause() = 0;
  virtual const char* GetPluginDescription() = 0;
  virtual void LevelInit(char const* pMapName) = 0;
  virtual void ServerActivate(edict_t* pEdictList, int edictCount, int clientMax) = 0;
  virtual void GameFrame(bool simulating) = 0;
  virtual void LevelShutdown() = 0;
  virtual void ClientActive(edict_t* pEntity) = 0;
  virtual void ClientDisconnect(edict_t* pEntity) = 0;
  virtual void ClientPutInServer(edict_t* pEntity, char const* playername) = 0;
  virtual void SetCommandClient(int index) = 0;
  virtual void ClientSettingsChanged(edict_t* pEdict) = 0;
  virtual PLUGIN_RESULT ClientConnect(bool* bAllowConnect, edict_t* pEntity, const char* pszName,
                                      const char* pszAddress, char* reject, int maxrejectlen) = 0;
  virtual PLUGIN_RESULT ClientCommand(edict_t* pEntity) = 0;
  virtual PLUGIN_RESULT NetworkIDValidated(const char* pszUserName, const char* pszNetworkID) = 0;

 protected:
  ~IServerPluginCallbacks() = default;
};

// Interfaces a plug-in binds but does not use through this API.
class IServerPluginHelpers {
 public:
  virtual ~IServerPluginHelpers() = default;
};
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
};
class IEngineTrace {
 public:
  virtual ~IEngineTrace() = default;
};
class IBotManager {
 public:
  virtual ~IBotManager() = default;
};

#define FILESYSTEM_INTERFACE_VERSION "VFileSystem012"
#define INTERFACEVERSION_ENGINETRACE_SERVER "EngineTraceServer003"
#define INTERFACEVERSION_PLAYERBOTMANAGER "BotManager001"
