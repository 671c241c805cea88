// The Source bodies of the engine access functions: the engine-specific
// reads and the ENG_ primitives through which the core's state-changing
// calls reach the engine (always on the engine thread, see
// EnginePrimitives.h), and the user messages they send.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "EngineAccess.h"
#include "EnginePrimitives.h"
#include "MRecipientFilter.h"
#include "SourceGlobals.h"
#include "bitbuf.h"
#include "inetchannelinfo.h"

namespace {

// Size of the engine's game directory buffer.
constexpr int kGameDirSize = 512;

// Payload bytes a chat print or HUD text leaves for its text: message size
// minus the two bytes around it and the text's terminating zero.
constexpr size_t kMaxPrintText = zvsource::kMaxUserMessageBytes - 3;
// Bytes one menu message leaves for its piece of text (keys, seconds, the
// more-to-come flag and the terminating zero).
constexpr size_t kMaxMenuPiece = zvsource::kMaxUserMessageBytes - 5;

// The game entity behind a player's edict, or none.
CBaseEntity* entityOf(const player_t* p) {
  if (p == nullptr || p->edict == nullptr) return nullptr;
  IServerUnknown* unknown = p->edict->GetUnknown();
  return unknown != nullptr ? unknown->GetBaseEntity() : nullptr;
}

bool usableEdict(const player_t* p) { return zv_InGame(p) && !p->edict->IsFree(); }

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// (int) of a float truncated toward zero, kept within lo..hi.
int truncClamp(float v, int lo, int hi) {
  if (!(v == v)) return lo;
  if (v <= static_cast<float>(lo)) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(v);
}

std::string cut(const char* text, size_t max) {
  std::string s = text != nullptr ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}

// Sends one user message to the filter's recipients; write fills the payload.
template <typename Fn>
void sendUserMessage(MRecipientFilter& filter, int msgType, Fn write) {
  if (engine == nullptr) return;
  bf_write* buffer = engine->UserMessageBegin(&filter, msgType);
  if (buffer == nullptr) return;
  write(*buffer);
  engine->MessageEnd();
}

// The plug-in's random draws: one stream seeded once, one caller at a time.
std::mutex& randomLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// ---- Player info ------------------------------------------------------------

IPlayerInfo* UTIL_GetIPlayerInfo(player_t* p) {
  if (p == nullptr || p->edict == nullptr || playerinfomanager == nullptr) return nullptr;
  return playerinfomanager->GetPlayerInfo(p->edict);
}

bool UTIL_IsValidPlayer(player_t* p) { return p != nullptr && UTIL_GetIPlayerInfo(p) != nullptr; }

int UTIL_GetServerID(player_t* p) {
  IPlayerInfo* info = UTIL_GetIPlayerInfo(p);
  return info != nullptr ? info->GetUserID() : -1;
}

int UTIL_GetPlayerTeam(player_t* p) {
  IPlayerInfo* info = UTIL_GetIPlayerInfo(p);
  return info != nullptr ? info->GetTeamIndex() : 0;
}

int UTIL_GetPlayerEngineTeam(player_t* p) {
  CBaseEntity* entity = entityOf(p);
  return entity != nullptr ? entity->GetTeamNumber() : 0;
}

int UTIL_GetPlayerEngineModel(player_t* p) {
  CBaseEntity* entity = entityOf(p);
  return entity != nullptr ? entity->GetModelNumber() : 0;
}

bool UTIL_IsPlayerHLTV(player_t* p) {
  IPlayerInfo* info = zv_InGame(p) ? UTIL_GetIPlayerInfo(p) : nullptr;
  return info != nullptr && info->IsHLTV();
}

bool UTIL_IsPlayerDead(player_t* p) {
  IPlayerInfo* info = zv_InGame(p) ? UTIL_GetIPlayerInfo(p) : nullptr;
  return info != nullptr && info->IsDead();
}

void UTIL_GetSteamID(player_t* p, StringEx& out) {
  IPlayerInfo* info = UTIL_GetIPlayerInfo(p);
  const char* id = info != nullptr ? info->GetNetworkIDString() : nullptr;
  out = id != nullptr ? id : "STEAM_ID_PENDING";
}

void UTIL_GetName(player_t* p, StringEx& out) {
  IPlayerInfo* info = UTIL_GetIPlayerInfo(p);
  const char* name = info != nullptr ? info->GetName() : nullptr;
  out = name != nullptr ? name : "NONE";
}

bool UTIL_GetPlayerPosition(player_t* p, int& x, int& y, int& z) {
  x = y = z = 0;
  CBaseEntity* entity = zv_InGame(p) ? entityOf(p) : nullptr;
  if (entity == nullptr) return false;
  const Vector origin = entity->GetAbsOrigin();
  x = truncClamp(origin.x, -2147483647 - 1, 2147483647);
  y = truncClamp(origin.y, -2147483647 - 1, 2147483647);
  z = truncClamp(origin.z, -2147483647 - 1, 2147483647);
  return true;
}

int UTIL_GetPlayerHealth(player_t* p) {
  CBaseEntity* entity = zv_InGame(p) ? entityOf(p) : nullptr;
  return entity != nullptr ? entity->GetHealth() : 0;
}

void zv_SeedRandom(unsigned seed) {
  std::lock_guard<std::mutex> guard(randomLock());
  if (randomStr != nullptr) randomStr->SetSeed(static_cast<int>(seed & 0x7FFFFFFF));
}

int UTIL_GetRandomInt(int low, int high) {
  if (high < low) return low;
  std::lock_guard<std::mutex> guard(randomLock());
  if (randomStr == nullptr) return low;
  return clampInt(randomStr->RandomInt(low, high), low, high);
}

void UTIL_GetPlayerConnectionInfo(player_t* p, int& ping, int& loss) {
  if (!zv_InGame(p)) {
    ping = 500;
    loss = 100;
    return;
  }
  CBaseEntity* entity = entityOf(p);
  INetChannelInfo* net = engine != nullptr && zv_IsSlotIndex(p->index) ? engine->GetPlayerNetInfo(p->index) : nullptr;
  if (entity == nullptr || net == nullptr || entity->IsBot()) {
    ping = 0;
    loss = 0;
    return;
  }
  const float latency = net->GetAvgLatency(FLOW_OUTGOING);
  const char* rateText = engine->GetClientConVarValue(p->index, "cl_cmdrate");
  int rate = rateText != nullptr ? std::atoi(rateText) : 0;
  if (rate < 1) rate = 1;
  const float tick = gpGlobals != nullptr ? gpGlobals->interval_per_tick : 0.0f;
  const float ms = (latency - 0.5f / static_cast<float>(rate) - tick - 0.5f * tick) * 1000.0f;
  ping = truncClamp(ms, 5, 1000);
  loss = truncClamp(net->GetAvgLoss(FLOW_INCOMING) * 100.0f, 0, 100);
}

// ---- Console variables --------------------------------------------------------

// The variable of that name; none (and the name reported once) when the
// engine does not know it or there is no console.
static ConVar* findVar(const StringEx& name) {
  ConVar* var = s_pCVar != nullptr ? s_pCVar->FindVar(name.c_str()) : nullptr;
  if (var == nullptr) zv_ReportUnknownCvar(name.c_str());
  return var;
}

int UTIL_GetCvarInt(StringEx name) {
  ConVar* var = findVar(name);
  return var != nullptr ? var->GetInt() : 0;
}

float UTIL_GetCvarFloat(StringEx name) {
  ConVar* var = findVar(name);
  return var != nullptr ? var->GetFloat() : 0.0f;
}

void UTIL_GetCvarString(StringEx name, StringEx& out) {
  ConVar* var = findVar(name);
  if (var == nullptr) {
    out = "";
  } else if (var->IsFlagSet(FCVAR_NEVER_AS_STRING)) {
    out = "FCVAR_NEVER_AS_STRING";
  } else {
    out = var->GetStringCopy();
  }
}

void UTIL_GetZelvarinRootModDir(StringEx& out) {
  char dir[kGameDirSize] = {};
  if (engine != nullptr) engine->GetGameDir(dir, sizeof(dir));
  dir[sizeof(dir) - 1] = '\0';
  out = dir;
}

// ---- ENG_ primitives ------------------------------------------------------------

void ENG_LogPrint(const char* text) {
  if (engine != nullptr && text != nullptr) engine->LogPrint(text);
}

void ENG_ClientConsolePrint(edict_t* client, const char* text) {
  if (engine != nullptr && client != nullptr && text != nullptr) engine->ClientPrintf(client, text);
}

void ENG_ServerCommand(const char* text) {
  if (engine != nullptr && text != nullptr && text[0] != '\0') engine->ServerCommand(text);
}

void ENG_ClientCommand(player_t* p, const char* text) {
  if (engine != nullptr && p != nullptr && p->edict != nullptr && text != nullptr && text[0] != '\0') {
    engine->ClientCommand(p->edict, text);
  }
}

void ENG_SwitchPlayer(player_t* p, int team, int cls) {
  if (changing_maps || !zv_InGame(p)) return;
  CBaseEntity* entity = entityOf(p);
  if (entity == nullptr || !entity->IsPlayer()) return;
  p->team = team;
  entity->SetTeamNumber(team);
  if (cls != 0) {
    p->model = cls;
    entity->SetModelNumber(cls);
  }
}

void ENG_SetCvarFloat(const char* name, float value) {
  ConVar* var = findVar(StringEx(name != nullptr ? name : ""));
  if (var != nullptr) var->SetValue(value);
}

bool ENG_SetPlayerHealth(player_t* p, int health) {
  CBaseEntity* entity = zv_InGame(p) ? entityOf(p) : nullptr;
  if (entity == nullptr) return false;
  if (entity->GetHealth() != health) {
    entity->NetworkStateChanged();
    entity->SetHealth(health);
  }
  return true;
}

// A chat print (message 3) or HUD text (message 5): byte, text, byte 1; the
// text is cut to what one message carries.
static void sendTextMessage(MRecipientFilter& filter, int msgType, int first, const char* text) {
  const std::string shown = cut(text, kMaxPrintText);
  sendUserMessage(filter, msgType, [&](bf_write& msg) {
    msg.WriteByte(first);
    msg.WriteString(shown.c_str());
    msg.WriteByte(1);
  });
}

void ENG_HudMessageAll(const hudtextparms_t& params, const char* text) {
  MRecipientFilter filter;
  filter.AddAllPlayers(maxplayers);
  sendTextMessage(filter, zvsource::kMsgHudMsg, 4, text);
}

void ENG_ShowMenu(player_t* p, int validKeys, int seconds, const char* text) {
  if (!zv_InGame(p)) return;
  const std::string menu = cut(text, zvsource::kMaxMenuText);
  const int shownSeconds = clampInt(seconds, -128, 127);
  // A menu longer than one message goes out in pieces; every piece but the
  // last says that more is to come.
  size_t offset = 0;
  do {
    const std::string piece = menu.substr(offset, kMaxMenuPiece);
    offset += piece.size();
    const bool more = offset < menu.size();
    MRecipientFilter filter;
    filter.AddRecipient(p->index);
    sendUserMessage(filter, zvsource::kMsgShowMenu, [&](bf_write& msg) {
      msg.WriteShort(validKeys);
      msg.WriteChar(shownSeconds);
      msg.WriteByte(more ? 1 : 0);
      msg.WriteString(piece.c_str());
    });
  } while (offset < menu.size());
}

void ENG_ClientPrint(player_t* p, int type, const char* text) {
  if (!usableEdict(p)) return;
  MRecipientFilter filter;
  filter.AddRecipient(p->index);
  sendTextMessage(filter, zvsource::kMsgTextMsg, type, text);
}

void ENG_ClientPrintTotal(int type, const char* text) {
  MRecipientFilter filter;
  filter.AddAllPlayers(maxplayers);
  sendTextMessage(filter, zvsource::kMsgTextMsg, type, text);
}

void ENG_Shake(player_t* p, bool start) {
  if (!usableEdict(p)) return;
  MRecipientFilter filter;
  filter.AddRecipient(p->index);
  sendUserMessage(filter, zvsource::kMsgShake, [&](bf_write& msg) {
    msg.WriteByte(start ? 0 : 1);
    msg.WriteFloat(60000.0f);
    msg.WriteFloat(200.0f);
    msg.WriteFloat(65000.0f);
  });
}
