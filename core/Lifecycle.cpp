#include "Lifecycle.h"

#include "CoreThreading.h"
#include "DatabaseWorker.h"
#include "EngineAccess.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "ListenServer.h"
#include "MapCycle.h"
#include "PlayerManager.h"
#include "PlayerTable.h"
#include "PositionManager.h"
#include "TimeManager.h"
#include "VoteManager.h"
#include "Zvtb.h"

namespace {

// Game kinds of the Source plug-in by game directory.
constexpr int kKindCounterStrike = 17;
constexpr int kKindDeathmatchOrDod = 19;

}  // namespace

void zv_TimerTick() {
  zv::CoreLock lock;
  if (tmgr == nullptr || pm == nullptr) return;
  if (!(tmgr->getCurrentTime() > nexttime)) return;
  tmgr->getNextQueue();
  if (pm->anyUnresolvedIDs()) pm->tryToResolve();
  if (pm->connectedInQueue()) pm->handlePlayerConnect();
  nexttime = tmgr->getCurrentTime() + 1.0f;
}

void zv_LevelShutdown() {
  zv::CoreLock lock;
  changing_maps = true;
  if (flm != nullptr) flm->resetSpeak();
  if (posm != nullptr) posm->reset();
  if (tmgr != nullptr) tmgr->resetVectorsAndQueues();
  // A running vote goes with its finish job, which the queue reset dropped.
  if (vm != nullptr) vm->resetForMapEnd();
  if (flm != nullptr) flm->resetVectors();
  if (pm != nullptr) pm->resetVectorsAndQueues();
  if (zvtb != nullptr) zvtb->reset();
}

void zv_MapStartReset(int clientMax) {
  zv::CoreLock lock;
  changing_maps = false;
  if (zvtb != nullptr) zvtb->reset();
  if (tmgr != nullptr) nexttime = tmgr->getCurrentTime();
  const int clamped = zv_ClampMaxPlayers(clientMax);
  if (pm != nullptr) {
    pm->setMaxPlayers(clamped);
    maxplayers = zv_ClampMaxPlayers(pm->getMaxPlayers());
  } else {
    maxplayers = clamped;
  }
  for (int i = 1; i <= maxplayers; ++i) players[i].inGame = false;
}

int zv_GameKindFromGameDir(const StringEx& dir) {
  StringEx last;
  StringEx token;
  for (int n = 1; dir.getTokenAt(n, "/", token); ++n) last = token;
  if (last.compareCase("cstrike") == 0) return kKindCounterStrike;
  if (last.compareCase("hlsdm") == 0 || last.compareCase("dod") == 0) return kKindDeathmatchOrDod;
  return 0;
}

void zv_DetectGameKind() {
  zv::CoreLock lock;
  // Asked at every map start on the engine thread: the other threads use
  // the answer remembered here.
  StringEx dir;
  zv_GameRootDir(dir);
  if (gametype != 0) return;
  gametype = zv_GameKindFromGameDir(dir);
}

void zv_OpenLinkIfConfigured() {
  // ls is set when the managers are made and stays until they are deleted.
  if (ls == nullptr || ls->isConnected()) return;
  if (ls->setupServer() && ls->isEnabled()) ls->connectServer();
}

void zv_StopEngineCallers() {
  if (ls != nullptr) ls->closeServer();
  zv::dbStopWorker();
  zv::drainWholeEngineQueue();
}

void zv_NextMapCommand() {
  zv::CoreLock lock;
  if (mc == nullptr) return;
  const StringEx next = mc->getNextMap();
  if (next.compareCase("NONE") == 0 || !FunctionManager::isSafeMapName(next)) {
    UTIL_LogPrintf("[ZELVARIN] zv_nextmap: no valid next map.\n");
    return;
  }
  StringEx command;
  command.paramString("changelevel %s\n", next.c_str());
  UTIL_RunServerCmd(command);
}

void zv_LevelInit(const StringEx& mapName) {
  zv::CoreLock lock;
  zv_DetectGameKind();
  if (mc != nullptr) {
    mc->readInMapCycle();
    mc->setCurrentMap(mapName);
    mc->calNextMap();
  }
}

void zv_ServerActivate(int clientMax) {
  {
    zv::CoreLock lock;
    zv_MapStartReset(clientMax);
    zv_DetectGameKind();
  }
  // Outside the core mutex: connecting may wait for an earlier accept thread.
  zv_OpenLinkIfConfigured();
  zv::CoreLock lock;
  if (tmgr != nullptr) tmgr->tmGlobalReset();
}
