// Zelvarin's own minimal stand-in for the Source engine API: player info and
// the engine's global variables, offered by the game library.
#pragma once

#include "edict.h"

#define INTERFACEVERSION_PLAYERINFOMANAGER "PlayerInfoManager002"

// The engine's global variables.
class CGlobalVars {
 public:
  virtual ~CGlobalVars() = default;
  float curtime = 0.0f;
  int maxClients = 0;
  float interval_per_tick = 0.015f;
};

// What the game knows of one client. The texts stay valid while the engine
// runs; they may be read from any thread.
class IPlayerInfo {
 public:
  virtual ~IPlayerInfo() = default;
  virtual const char* GetName() = 0;
  virtual int GetUserID() = 0;
  virtual const char* GetNetworkIDString() = 0;
  virtual int GetTeamIndex() = 0;
  virtual bool IsHLTV() = 0;
  virtual bool IsDead() = 0;
};

class IPlayerInfoManager {
 public:
  virtual ~IPlayerInfoManager() = default;
  // The player info of a client's edict; null when the edict holds no client.
  virtual IPlayerInfo* GetPlayerInfo(edict_t* edict) = 0;
  virtual CGlobalVars* GetGlobalVars() = 0;
};
