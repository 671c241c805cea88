#include "PlayerTable.h"

#include <memory>

#include "ContentSession.h"
#include "CoreThreading.h"
#include "Database.h"
#include "DatabaseWorker.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "Helpers.h"
#include "ListenServer.h"
#include "MapCycle.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "TimeManager.h"
#include "VoteManager.h"
#include "Zvtb.h"

// Every slot starts free (user id -1, resolved, "STEAM_ID_PENDING"): the
// member initialisers of player_t, so that nothing waits for, or finds, a
// slot nobody ever used.
player_t players[kMaxPlayerSlots];

int maxplayers = kMaxClients;
int gametype = 0;
bool changing_maps = false;
float nexttime = 0.0f;

FilterManager* flm = nullptr;
VoteManager* vm = nullptr;
PositionManager* posm = nullptr;
PlayerManager* pm = nullptr;
MapCycle* mc = nullptr;
TimeManager* tmgr = nullptr;
ListenServer* ls = nullptr;
FunctionManager* fm = nullptr;
Zvtb* zvtb = nullptr;

player_t* UTIL_PlayerByIndex(int index) {
  if (!zv_IsSlotIndex(index)) return nullptr;
  return &players[index];
}

int zv_ClampMaxPlayers(int clientMax) {
  if (clientMax < 1) return 1;
  if (clientMax > kMaxClients) return kMaxClients;
  return clientMax;
}

// The managers' per-slot state of a slot that was just taken or freed.
static void tellManagersSlotChanged(player_t* p) {
  if (posm != nullptr) posm->playerJoined(p);
  if (zvtb != nullptr) zvtb->playerConnected(p);
  if (flm != nullptr) flm->playerJoined(p);
}

void UTIL_Disconnect(player_t* p) {
  if (p == nullptr) return;
  zv::CoreLock lock;
  tellManagersSlotChanged(p);
  if (vm != nullptr) vm->updateSettings(p, false);

  p->isGagged = false;
  p->animal = nullptr;
  p->steamid = "STEAM_ID_PENDING";
  p->ip = "NONE";
  p->userlevel = 0;
  p->edict = nullptr;
  p->index = 0;
  p->userid = -1;
  p->inGame = false;
  p->resolved = true;
  p->team = 0;
  p->model = 0;
  p->spawned = false;
  // revealName stays as it is; the next connect sets it.
  ++p->generation;
}

void zv_SlotConnect(player_t* p, edict_t* edict, int index, const StringEx& address) {
  if (p == nullptr) return;
  zv::CoreLock lock;
  p->edict = edict;
  p->index = index;
  p->userid = -1;
  p->steamid = "STEAM_ID_PENDING";
  p->ip = address;
  p->revealName = "NONE";
  p->userlevel = 0;
  p->inGame = false;
  p->resolved = false;
  p->isGagged = false;
  p->animal = nullptr;
  p->team = 0;
  p->model = 0;
  // A new client in the slot: work queued for the previous one is void.
  ++p->generation;
  tellManagersSlotChanged(p);
}

void zv_SlotPutInServer(player_t* p) {
  if (p == nullptr) return;
  zv::CoreLock lock;
  p->inGame = true;
  if (vm != nullptr) vm->updateSettings(p, true);
  tellManagersSlotChanged(p);
}

void zv_ResetPlayerTable() {
  for (player_t& p : players) {
    const unsigned generation = p.generation;
    p = player_t();
    p.generation = generation + 1;
  }
}

// The listener zv_CreateManagers made. Kept apart from the global `ls`, so
// that it is closed and deleted even when someone pointed `ls` elsewhere.
static std::unique_ptr<ListenServer>& ownedListener() {
  static std::unique_ptr<ListenServer> listener;
  return listener;
}

// The common library's warnings (configuration files, the link) go to the
// engine's server log like every other line of the plug-in.
static void logLibraryWarning(const char* message) { UTIL_LogPrintf("%s", message); }

// The link listener, made with the managers and owned apart from them.
static void createListener() {
  auto listener = std::make_unique<ListenServer>();
  listener->setIniPathProvider([](StringEx& path) { UTIL_GetZelvarinINI(path); });
  listener->setSessionFactory(zv_ContentSessionFactory());
  ls = listener.get();
  ownedListener() = std::move(listener);
}

void zv_CreateManagers() {
  zv::dbOpenWorker();
  zv_ForgetGameRootDir();
  zv::CoreLock lock;
  HLPR_SetWarningSink(&logLibraryWarning);
  if constexpr (zvengine::kIsHalfLife) {
    // The Half-Life 1 plug-in's order.
    zvtb = new Zvtb();
    pm = new PlayerManager();
    createListener();
    tmgr = new TimeManager();
    flm = new FilterManager();
    mc = new MapCycle();
    fm = new FunctionManager();
    vm = new VoteManager();
    posm = new PositionManager();
    return;
  }
  flm = new FilterManager();
  vm = new VoteManager();
  posm = new PositionManager();
  pm = new PlayerManager();
  mc = new MapCycle();
  tmgr = new TimeManager();
  createListener();
  fm = new FunctionManager();
  zvtb = new Zvtb();
}

// Takes a manager out of its global, which is left null.
template <typename T>
static std::unique_ptr<T> takeManager(T*& global) {
  std::unique_ptr<T> owned(global);
  global = nullptr;
  return owned;
}

void zv_DestroyManagers() {
  std::unique_ptr<ListenServer>& listener = ownedListener();
  // The link's session threads run commands on the managers: they stop
  // before any manager goes away. Closing waits for them, so never under the
  // core mutex.
  if (listener) listener->closeServer();
  // The database worker gets a bounded time for the rows still queued (the
  // link sessions are gone: nobody queues more); what it cannot write is
  // logged. It waits, so never under the core mutex either.
  zv::dbStopWorker();
  zv::dbLibraryEnd();
  zv_ForgetGameRootDir();

  // All nine globals are cleared in one step under the core mutex, so that a
  // tick or another entry point running meanwhile finds either every manager
  // or none (it checks for none), never some of them deleted and the others
  // still there. The objects are deleted afterwards, in the creation order.
  std::unique_ptr<FilterManager> oldFlm;
  std::unique_ptr<VoteManager> oldVm;
  std::unique_ptr<PositionManager> oldPosm;
  std::unique_ptr<PlayerManager> oldPm;
  std::unique_ptr<MapCycle> oldMc;
  std::unique_ptr<TimeManager> oldTmgr;
  std::unique_ptr<FunctionManager> oldFm;
  std::unique_ptr<Zvtb> oldZvtb;
  {
    zv::CoreLock lock;
    oldFlm = takeManager(flm);
    oldVm = takeManager(vm);
    oldPosm = takeManager(posm);
    oldPm = takeManager(pm);
    oldMc = takeManager(mc);
    oldTmgr = takeManager(tmgr);
    if (ls == listener.get()) ls = nullptr;
    oldFm = takeManager(fm);
    oldZvtb = takeManager(zvtb);
  }
  oldFlm.reset();
  oldVm.reset();
  oldPosm.reset();
  oldPm.reset();
  oldMc.reset();
  oldTmgr.reset();
  listener.reset();
  oldFm.reset();
  oldZvtb.reset();
  HLPR_SetWarningSink(nullptr);
}
