// The game and engine hooks: the player table's life cycle, the per-map
// start and end, the once-a-second tick from the frame hook, forced and
// filtered names, the client console commands of the core, the team and
// class menus of the balancer, the voice of gagged players and the shots of
// players who have not spawned. Each hook takes the core mutex for its run
// (the link listener is opened without it) and ends by writing its result.
#include <strings.h>

#include <cstring>

#include "CoreThreading.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "Hl1Plugin.h"
#include "Lifecycle.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "TimeManager.h"
#include "VoteManager.h"
#include "Zvtb.h"

namespace {

// Team-menu answers.
constexpr int kTeamAuto = 5;

bool balancingCounterStrike() {
  return UTIL_GetCvarInt("zelvarin_teambalance") == 1 && zvengine::isCounterStrike(gametype);
}

// Game kind of the engine's game directory (its last path component).
int gameKindOf(const char* gameDir) {
  const char* name = gameDir != nullptr ? gameDir : "";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  static const struct {
    const char* dir;
    int kind;
  } kKinds[] = {{"cstrike", 1}, {"dod", 2}, {"ns", 3}, {"tfc", 4}, {"czero", 5}, {"ts", 6}};
  for (const auto& entry : kKinds) {
    if (strcasecmp(name, entry.dir) == 0) return entry.kind;
  }
  return 0;
}

// The text without the characters an info buffer cannot hold in a value.
StringEx infoSafe(const StringEx& text) {
  StringEx out;
  for (char c : text) {
    if (c != '\\' && c != '"') out.push_back(c);
  }
  return out;
}

void setInfoName(int index, edict_t* edict, const StringEx& name) {
  const StringEx safe = infoSafe(name);
  g_engfuncs.pfnSetClientKeyValue(index, g_engfuncs.pfnGetInfoKeyBuffer(edict), zvhl1::engineArg("name"),
                                  zvhl1::engineArg(safe.c_str()));
}

const char* argv(int n) {
  const char* word = g_engfuncs.pfnCmd_Argv(n);
  return word != nullptr ? word : "";
}

// The team a menu key stands for, or 0 for a key that picks no team.
int teamOfMenuKey(const StringEx& key) {
  if (key == "1") return zvengine::kTeamT;
  if (key == "2") return zvengine::kTeamCT;
  if (key == "5") return kTeamAuto;
  if (key == "6") return zvengine::kTeamSpectator;
  return 0;
}

// A team choice by menu key or jointeam while the balancer runs: the flag is
// cleared, a player already on a team who is no admin keeps his team (4),
// otherwise the balancer records the choice and the game carries it out (1).
META_RES teamChoice(player_t* p, const StringEx& key) {
  if (key.empty()) return MRES_IGNORED;
  zvtb->setTeamMenuOpen(p, false);
  const int team = teamOfMenuKey(key);
  if (team == 0) return MRES_IGNORED;
  const int current = UTIL_GetPlayerTeam(p);
  if (current != 0 && current != zvengine::kTeamSpectator && !pm->hasAdmin(p)) return MRES_SUPERCEDE;
  zvtb->updatePlayerJoinedTeam(p, team);
  return MRES_IGNORED;
}

META_RES menuSelect(player_t* p) {
  const StringEx key = argv(1);
  if (zvtb->getTeamMenuOpen(p)) {
    if (!balancingCounterStrike()) return MRES_IGNORED;
    return teamChoice(p, key);
  }
  if (zvtb->getClassMenuOpen(p)) {
    if (balancingCounterStrike()) zvtb->setClassMenuOpen(p, false);
    return MRES_IGNORED;
  }
  if (vm->isVoting() && pm->hasVote(p)) {
    const int option = key.parseInt();
    if (vm->enterVoteKey(p, option)) {
      StringEx entered;
      entered.paramString("Vote entered for option #%i", option);
      System_Response(entered, p->edict);
    }
    return MRES_HANDLED;
  }
  return MRES_IGNORED;
}

void refuseShield(player_t* p) {
  System_Response("Unable to buy the shield. Shield is disabled.\n", p->edict);
  UTIL_ClientPrint(p, kPrintChat, "Unable to buy the shield. Shield is disabled.");
}

// Every "shield" out of the text, ignoring case.
StringEx withoutShield(const StringEx& text) {
  StringEx out = text;
  for (int at = out.findCase("shield"); at >= 0; at = out.findCase("shield")) out.erase(static_cast<size_t>(at), 6);
  return out;
}

META_RES autobuy(player_t* p, const StringEx& args) {
  if (UTIL_GetCvarInt("zelvarin_shield") != 1 || args.findCase("shield") < 0) return MRES_IGNORED;
  refuseShield(p);
  if (args.size() >= 8) {
    StringEx command;
    command.paramString("cl_setautobuy \"%s\"\n", zv_SanitizeClientText(withoutShield(args)).c_str());
    UTIL_RunClientCmd(p, command);
  } else {
    UTIL_RunClientCmd(p, "primammo\n");
  }
  return MRES_SUPERCEDE;
}

// The chat pipeline of "say" and "say_team".
META_RES chat(player_t* p, int argc) {
  if (argc < 2) return MRES_IGNORED;
  if (!flm->canSpeak(p) || p->isGagged) return MRES_SUPERCEDE;
  StringEx text = argv(1);
  for (int i = 2; i < argc; ++i) {
    text += " ";
    text += argv(i);
  }
  if (flm->needsToFilter(p, text)) return MRES_SUPERCEDE;
  text.trim();
  if (text.size() <= 6) return MRES_IGNORED;
  if (StringEx(text.substr(0, 5)).compareCase("chat:") == 0 && pm->hasChat(p)) {
    fm->zv_chat(p, StringEx(text.substr(5)));
    return MRES_SUPERCEDE;
  }
  if (text.compare(0, 6, "admin:") == 0) {
    fm->sayadmin(p, StringEx(text.substr(6)));
    return MRES_SUPERCEDE;
  }
  if (text.size() == 8 && text.compareCase("timeleft") == 0) {
    tmgr->doTimeleft(p);
    return MRES_SUPERCEDE;
  }
  if (text.size() == 7 && text.compareCase("nextmap") == 0) {
    tmgr->doNextMap(p);
    return MRES_SUPERCEDE;
  }
  return MRES_IGNORED;
}

// The core's in-game command set, by the fourth letter of the word.
META_RES coreCommand(player_t* p, StringEx word, int argc) {
  word.toLower();
  const char* rawArgs = g_engfuncs.pfnCmd_Args();
  const StringEx args(rawArgs != nullptr ? rawArgs : "");
  using Dispatch = bool (FunctionManager::*)(player_t*, StringEx, int, StringEx);
  Dispatch dispatch = nullptr;
  switch (word[3]) {
    case 'b': dispatch = &FunctionManager::commandB; break;
    case 'c': dispatch = &FunctionManager::commandC; break;
    case 'e': dispatch = &FunctionManager::commandE; break;
    case 'g': dispatch = &FunctionManager::commandG; break;
    case 'h': dispatch = &FunctionManager::commandH; break;
    case 'k': dispatch = &FunctionManager::commandK; break;
    case 'l': dispatch = &FunctionManager::commandL; break;
    case 'm': dispatch = &FunctionManager::commandM; break;
    case 'n': dispatch = &FunctionManager::commandN; break;
    case 'p': dispatch = &FunctionManager::commandP; break;
    case 'r': dispatch = &FunctionManager::commandR; break;
    case 's': dispatch = &FunctionManager::commandS; break;
    case 't': dispatch = &FunctionManager::commandT; break;
    case 'u': dispatch = &FunctionManager::commandU; break;
    case 'v': dispatch = &FunctionManager::commandV; break;
    case 'x': dispatch = &FunctionManager::commandX; break;
    default: return MRES_IGNORED;
  }
  return (fm->*dispatch)(p, word, argc, args) ? MRES_SUPERCEDE : MRES_IGNORED;
}

META_RES clientCommand(player_t* p) {
  const StringEx word = argv(0);
  const int argc = g_engfuncs.pfnCmd_Argc();
  if (word.compareCase("fullupdate") == 0) {
    StringEx name;
    UTIL_GetName(p, name);
    UTIL_LogPrintf("%s is attempting to use the command fullupdate. BLOCK IT!\n", name.c_str());
    return MRES_SUPERCEDE;
  }
  if (word.size() >= 4 && StringEx(word.substr(0, 3)).compareCase("zv_") == 0) return coreCommand(p, word, argc);
  if (word == "say" || word == "say_team") return chat(p, argc);
  if (word == "menuselect" && argc >= 2) return menuSelect(p);
  if (word.compareCase("shield") == 0) {
    if (UTIL_GetCvarInt("zelvarin_shield") != 1) return MRES_IGNORED;
    refuseShield(p);
    UTIL_RunClientCmd(p, "primammo\n");
    return MRES_SUPERCEDE;
  }
  if (word == "cl_setautobuy") {
    const char* rawArgs = g_engfuncs.pfnCmd_Args();
    return autobuy(p, StringEx(rawArgs != nullptr ? rawArgs : ""));
  }
  if (word == "jointeam") {
    if (!balancingCounterStrike() || argc < 2) return MRES_IGNORED;
    return teamChoice(p, argv(1));
  }
  if (word == "joinclass") {
    if (balancingCounterStrike()) zvtb->setClassMenuOpen(p, false);
    return MRES_IGNORED;
  }
  return MRES_IGNORED;
}

// Forced and filtered names; the result of the hook.
META_RES userInfoChanged(player_t* p, edict_t* edict, char* infoBuffer) {
  if (!zv_InGame(p) || UTIL_GetPlayerTeam(p) == zvengine::kTeamRelaySpectator) return MRES_IGNORED;
  const int index = p->index;
  StringEx oldName;
  UTIL_GetName(p, oldName);
  const char* wanted = g_engfuncs.pfnInfoKeyValue(infoBuffer, zvhl1::engineArg("name"));
  StringEx newName(wanted != nullptr ? wanted : "");
  bool forced = false;
  StringEx steamid = p->steamid;

  if (pm->hasAdmin(p)) {
    p->isGagged = false;
    p->animal = nullptr;
  }
  if (p->isGagged) {
    StringEx forcedName;
    forcedName.paramString("Gagged (%i)", index);
    setInfoName(index, edict, forcedName);
    newName = forcedName;
    UTIL_LogPrintf("[ZELVARIN] %s been forced a name change to %s.\n", steamid.c_str(), forcedName.c_str());
    forced = true;
  }
  if (p->animal != nullptr) {
    p->isGagged = false;
    StringEx forcedName;
    forcedName.paramString("%s (%i)", p->animal->getAnimal().c_str(), index);
    setInfoName(index, edict, forcedName);
    newName = forcedName;
    UTIL_LogPrintf("[ZELVARIN] %s been forced a name change to %s.\n", steamid.c_str(), forcedName.c_str());
    forced = true;
  }
  StringEx filtered = newName;
  if (flm->needsToFilterName(p, filtered)) {
    setInfoName(index, edict, filtered);
    newName = filtered;
    UTIL_LogPrintf("[ZELVARIN] %s been forced filtered a name change to %s.\n", oldName.c_str(), filtered.c_str());
    forced = true;
  }
  if (newName.empty()) {
    newName.paramString("PickANewName (%i)", index);
    forced = true;
  }
  newName.trim();
  if (newName.compareCase(oldName) == 0) return MRES_IGNORED;
  pm->runTagCheck(p, newName);
  return forced ? MRES_SUPERCEDE : MRES_IGNORED;
}

// True from an attach until the next map start or frame: a frame first
// means the plug-in was attached while a map was running.
bool midMapAttach = false;

// The per-map start: the engine's client maximum, the game kind, the link,
// the user messages, the game's own team limits and the map-start reload.
void mapStart(int clientMax) {
  {
    zv::CoreLock lock;
    zv_MapStartReset(clientMax);
    for (player_t& slot : players) slot.inGame = false;
    char gameDir[512] = "";
    g_engfuncs.pfnGetGameDir(gameDir);
    gameDir[sizeof(gameDir) - 1] = '\0';
    gametype = gameKindOf(gameDir);
  }
  // Connecting may wait for an earlier accept thread: not under the core mutex.
  zv_OpenLinkIfConfigured();
  zv::CoreLock lock;
  zvhl1::lookUpUserMessages();
  if (UTIL_GetCvarInt("zelvarin_teambalance") == 1) {
    UTIL_SetCvarFloat("mp_limitteams", 10.0f);
    UTIL_SetCvarFloat("mp_autoteambalance", 0.0f);
  }
  if (tmgr != nullptr) tmgr->tmGlobalReset();
}

// A client's connect: the slot takes the engine's user id and auth id at once.
void connectSlot(player_t* p, edict_t* edict, const StringEx& address) {
  zv_SlotConnect(p, edict, zvhl1::indexOfEdict(edict), address);
  p->userid = g_engfuncs.pfnGetPlayerUserId(edict);
  p->steamid = zvhl1::authIdOf(edict);
  p->spawned = false;
}

// The game put the client in the server: in game, and the name and address
// checks (the join checks run them again once the steam id is validated).
void putSlotInServer(player_t* p, edict_t* edict) {
  zv_SlotPutInServer(p);
  p->steamid = zvhl1::authIdOf(edict);
  StringEx name;
  UTIL_GetName(p, name);
  pm->runTagCheck(p, name);
  pm->runIpCheck(p);
}

// A client slot the engine has in use: its edict is not free, has a net name
// and the engine's user id above 0. Some engines answer a user id (and an
// auth id) for client slots nobody occupies; those edicts have no net name.
bool clientInUse(edict_t* edict) {
  if (edict == nullptr || edict->free != 0) return false;
  if (edict->v.netname == 0 || zvhl1::engineString(edict->v.netname)[0] == '\0') return false;
  return g_engfuncs.pfnGetPlayerUserId(edict) > 0;
}

// The clients the engine has, taken into the player table as their connect
// and put-in-server would have: after an attach while a map runs. The engine
// keeps no address of a connected client, so it stays unknown ("NONE"). The
// game makes a player's private data when it puts him in the server: a
// client without it is still connecting, and his own put-in-server follows.
// A living player in game has spawned this round, as far as anybody knows.
void adoptClients() {
  zv::CoreLock lock;
  for (int index = 1; index <= maxplayers; ++index) {
    edict_t* edict = g_engfuncs.pfnPEntityOfEntIndex(index);
    if (!clientInUse(edict)) continue;
    player_t* p = zvhl1::slotOfEdict(edict);
    if (p == nullptr) continue;
    connectSlot(p, edict, StringEx("NONE"));
    if (edict->pvPrivateData == nullptr) continue;
    putSlotInServer(p, edict);
    if (p->inGame) p->spawned = edict->v.deadflag == DEAD_NO;
  }
}

}  // namespace

namespace zvhl1 {

int indexOfEdict(const edict_t* edict) {
  if (edict == nullptr || g_engfuncs.pfnIndexOfEdict == nullptr) return 0;
  return g_engfuncs.pfnIndexOfEdict(edict);
}

player_t* slotOfEdict(const edict_t* edict) {
  const int index = indexOfEdict(edict);
  if (index < 1 || index > maxplayers) return nullptr;
  return UTIL_PlayerByIndex(index);
}

void onAttach() { midMapAttach = true; }

void ServerActivate_Post(edict_t* /*edicts*/, int /*edictCount*/, int clientMax) {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  midMapAttach = false;
  mapStart(clientMax);
}

void StartFrame() {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  if (midMapAttach) {
    // Attached while a map runs: the map starts for the plug-in now, and the
    // clients already on the server are taken in as if they had connected.
    midMapAttach = false;
    mapStart(gpGlobals != nullptr ? gpGlobals->maxClients : maxplayers);
    adoptClients();
  }
  // Engine calls that other threads queued (link commands) run every frame.
  zv::drainEngineQueue();
  // nexttime only changes on this thread.
  if (engineTime() > nexttime) zv_TimerTick();
}

qboolean ClientConnect(edict_t* edict, const char* /*name*/, const char* address, char* /*rejectReason*/) {
  setResult(MRES_IGNORED);
  if (!attached()) return 1;
  zv::CoreLock lock;
  player_t* p = slotOfEdict(edict);
  if (p != nullptr) connectSlot(p, edict, StringEx(address != nullptr ? address : ""));
  return 1;
}

qboolean ClientConnect_Post(edict_t* edict, const char* /*name*/, const char* /*address*/, char* /*rejectReason*/) {
  setResult(MRES_IGNORED);
  if (!attached() || edict == nullptr) return 1;
  zv::CoreLock lock;
  const std::string rule(82, '-');
  System_Response((rule + "\n").c_str(), edict);
  System_Response("This server runs Zelvarin 3.8.0.0, server administration for Half-Life 1 and Source "
                  "(https://zelvarin.example.net).\n",
                  edict);
  System_Response((rule + "\n").c_str(), edict);
  return 1;
}

void ClientPutInServer(edict_t* edict) {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  zv::CoreLock lock;
  player_t* p = slotOfEdict(edict);
  if (p == nullptr || p->edict != edict) return;
  putSlotInServer(p, edict);
}

void ClientUserInfoChanged(edict_t* edict, char* infoBuffer) {
  setResult(MRES_IGNORED);
  if (!attached() || infoBuffer == nullptr) return;
  zv::CoreLock lock;
  player_t* p = slotOfEdict(edict);
  if (p == nullptr || p->edict != edict) return;
  setResult(userInfoChanged(p, edict, infoBuffer));
}

void ClientCommand(edict_t* edict) {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  zv::CoreLock lock;
  player_t* p = slotOfEdict(edict);
  if (p == nullptr || p->edict != edict) return;
  setResult(clientCommand(p));
}

void ServerDeactivate() {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  zv::CoreLock lock;
  changing_maps = true;
  tmgr->resetVectorsAndQueues();
  // A running vote goes with its finish job, which the queue reset dropped.
  vm->resetForMapEnd();
  flm->resetVectors();
  pm->resetVectorsAndQueues();
  flm->resetSpeak();
  posm->reset();
  zvtb->reset();
}

void ClientDisconnect(edict_t* edict) {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  zv::CoreLock lock;
  player_t* p = slotOfEdict(edict);
  if (p == nullptr || p->edict != edict) return;
  UTIL_Disconnect(p);
}

qboolean Voice_SetClientListening(int receiver, int sender, qboolean /*listen*/) {
  setResult(MRES_IGNORED);
  if (!attached()) return 0;
  zv::CoreLock lock;
  if (sender < 1 || sender > maxplayers) return 0;
  const player_t* p = UTIL_PlayerByIndex(sender);
  if (p == nullptr || (!p->isGagged && p->animal == nullptr)) return 0;
  g_engfuncs.pfnVoice_SetClientListening(receiver, sender, 0);
  setResult(MRES_SUPERCEDE);
  return 0;
}

void TraceLine(const float* start, const float* end, int noMonsters, edict_t* skip, TraceResult* result) {
  setResult(MRES_IGNORED);
  if (!attached() || result == nullptr) return;
  g_engfuncs.pfnTraceLine(start, end, noMonsters, skip, result);
  edict_t* hit = result->pHit;
  if (skip == nullptr || hit == nullptr) return;
  if ((skip->v.flags & kPlayerBits) == 0 || (hit->v.flags & kPlayerBits) == 0) return;
  zv::CoreLock lock;
  player_t* shooter = slotOfEdict(skip);
  player_t* target = slotOfEdict(hit);
  if (shooter == nullptr || target == nullptr || shooter->edict != skip || target->edict != hit) return;
  if (!shooter->inGame || !target->inGame) return;
  if (g_engfuncs.pfnGetPlayerUserId(skip) == -1 || g_engfuncs.pfnGetPlayerUserId(hit) == -1) return;
  if (shooter->spawned) return;
  result->flFraction = 1.0f;
  setResult(MRES_SUPERCEDE);
}

}  // namespace zvhl1
