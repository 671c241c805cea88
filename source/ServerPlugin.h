// The Source plug-in object: what the engine calls.
//
// One object, g_ZelvarinServerPlugin, offered under
// "ISERVERPLUGINCALLBACKS001" by the library's CreateInterface. Every
// callback runs on the engine thread and holds the core mutex for its whole
// run, except the map start's link step (zv_ServerActivate takes the mutex
// itself around it) and the frame, which drains the core's engine-thread
// queue (taking the mutex only when something is queued).
#pragma once

#include "PlayerTable.h"
#include "TimerThread.h"
#include "igameevents.h"
#include "iserverplugin.h"

class CZelvarinServerPlugin : public IServerPluginCallbacks, public IGameEventListener2 {
 public:
  CZelvarinServerPlugin();
  virtual ~CZelvarinServerPlugin();

  bool Load(CreateInterfaceFn interfaceFactory, CreateInterfaceFn gameServerFactory) override;
  void Unload() override;
  void Pause() override {}
  void UnPause() override {}
  const char* GetPluginDescription() override { return "Zelvarin CS:Source"; }
  void LevelInit(char const* pMapName) override;
  void ServerActivate(edict_t* pEdictList, int edictCount, int clientMax) override;
  void GameFrame(bool simulating) override;
  void LevelShutdown() override;
  void ClientActive(edict_t* pEntity) override {}
  void ClientDisconnect(edict_t* pEntity) override;
  void ClientPutInServer(edict_t* pEntity, char const* playername) override;
  void SetCommandClient(int index) override;
  void ClientSettingsChanged(edict_t* pEdict) override {}
  PLUGIN_RESULT ClientConnect(bool* bAllowConnect, edict_t* pEntity, const char* pszName, const char* pszAddress,
                              char* reject, int maxrejectlen) override;
  PLUGIN_RESULT ClientCommand(edict_t* pEntity) override;
  PLUGIN_RESULT NetworkIDValidated(const char* pszUserName, const char* pszNetworkID) override {
    return PLUGIN_CONTINUE;
  }

  void FireGameEvent(IGameEvent* event) override;

  // 0-based index of the client whose console command the engine runs next.
  int GetCommandIndex() const { return commandClient; }

 private:
  void addGameEventListeners();
  void onNameChange(IGameEvent* event);

  int commandClient = 0;
  bool listening = false;  // game-event listeners added since Load
  TimerThread hThread;
};

extern CZelvarinServerPlugin g_ZelvarinServerPlugin;

// The player slot of an edict (by the engine's entity index), or none.
player_t* zv_SlotOfEdict(edict_t* edict);
