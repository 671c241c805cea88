// Half-Life 1 bodies of the engine access functions (the engine-specific
// reads and the ENG_ primitives behind the core's state-changing calls), and
// the spawn placement that only this plug-in has. Everything goes through
// the plug-in's copy of the engine function table; team and model come from
// the Counter-Strike player data.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "Engine.h"
#include "EngineAccess.h"
#include "EnginePrimitives.h"
#include "Hl1Plugin.h"

namespace {

// Longest text of one TextMsg: one user message carries 192 bytes, of which
// the print type takes one and the text's end one.
constexpr size_t kTextMsgTextMax = kMaxUserMessagePayload - 2;
// Longest HUD and menu text, and the size of one menu piece.
constexpr size_t kLongTextMax = 511;
// ENG_ShowMenu sends a menu in pieces of this many bytes. Since kLongTextMax is 511, a menu takes
// at most three pieces: 175, 175 and 161 bytes.
constexpr size_t kMenuPiece = 175;
// Radius within which a spawn point counts as occupied.
constexpr float kSpawnRadius = 96.0f;
// Most spawn points looked at per kind.
constexpr int kMaxSpawnPoints = 128;

// Null for a null player; otherwise the slot's edict exactly as stored, with no test that it is in
// the game.
edict_t* edictOfSlot(player_t* p) { return p != nullptr ? p->edict : nullptr; }

// The int32 at a byte offset inside the game's private data of the edict. It is null when the
// edict or its private data is missing: readers then give 0 and writers skip the write.
int32_t* privateField(edict_t* edict, int offset) {
  if (edict == nullptr || edict->pvPrivateData == nullptr) return nullptr;
  return reinterpret_cast<int32_t*>(static_cast<char*>(edict->pvPrivateData) + offset);
}

// The first `limit` bytes of a text.
std::string cut(const char* text, size_t limit) {
  // A null text counts as empty. The limit is in bytes, so a 300-byte text cut to kTextMsgTextMax
  // (192 - 2 = 190) keeps its first 190 bytes.
  const std::string whole = text != nullptr ? text : "";
  return whole.size() > limit ? whole.substr(0, limit) : whole;
}

// Whether the engine knows a console variable (asked only when a read gave 0).
bool knownCvar(const char* name) {
  // When the engine offers no pointer lookup, every name counts as known, so nothing is ever
  // reported as unknown.
  return g_engfuncs.pfnCVarGetPointer == nullptr || g_engfuncs.pfnCVarGetPointer(name) != nullptr;
}

// The edict of an entity index: a player slot's edict for 1..maxplayers,
// else the engine's; index 0 (the world) and unknown indexes give none.
edict_t* entityOfIndex(int index) {
  // Slots 1..maxplayers go through the player table even when the engine has an edict there.
  // Higher indexes go to the engine, and 0 or below give null.
  if (index >= 1 && index <= maxplayers) return edictOfSlot(UTIL_PlayerByIndex(index));
  if (index <= 0 || g_engfuncs.pfnPEntityOfEntIndex == nullptr) return nullptr;
  return g_engfuncs.pfnPEntityOfEntIndex(index);
}

}  // namespace

// ---- Engine-specific reads -------------------------------------------------------

bool UTIL_IsValidPlayer(player_t* p) {
  // A user id of -1 from the engine counts as no player.
  return p != nullptr && p->edict != nullptr && g_engfuncs.pfnGetPlayerUserId(p->edict) != -1;
}

// The engine's user id for the slot, or -1 when there is no player or edict.
int UTIL_GetServerID(player_t* p) {
  if (p == nullptr || p->edict == nullptr) return -1;
  return g_engfuncs.pfnGetPlayerUserId(p->edict);
}

// The order of the tests matters. An HLTV proxy wins over everything. On Counter-Strike the
// plug-in's own team is used, so the spectator flag is never consulted there. Elsewhere a
// spectator comes before the entity's team.
int UTIL_GetPlayerTeam(player_t* p) {
  edict_t* edict = edictOfSlot(p);
  if (edict == nullptr) return 0;
  if ((edict->v.flags & FL_PROXY) != 0) return zvengine::kTeamRelaySpectator;
  if (zvengine::isCounterStrike(gametype)) return p->team;
  if ((edict->v.flags & FL_SPECTATOR) != 0) return zvengine::kTeamSpectator;
  return edict->v.team;
}

// The team as the game's private data holds it, or 0 when that data cannot be read.
int UTIL_GetPlayerEngineTeam(player_t* p) {
  const int32_t* field = privateField(edictOfSlot(p), zvhl1::kPrivateTeamOffset);
  return field != nullptr ? *field : 0;
}

int UTIL_GetPlayerEngineModel(player_t* p) {
  const int32_t* field = privateField(edictOfSlot(p), zvhl1::kPrivateModelOffset);
  return field != nullptr ? *field : 0;
}

bool UTIL_IsPlayerHLTV(player_t* p) {
  edict_t* edict = zvhl1::edictInGame(p);
  return edict != nullptr && (edict->v.flags & FL_PROXY) != 0;
}

bool UTIL_IsPlayerDead(player_t* p) {
  edict_t* edict = zvhl1::edictInGame(p);
  return edict != nullptr && edict->v.deadflag != DEAD_NO;
}

// All three outputs are zeroed first, so a false result leaves 0,0,0. The coordinates are
// truncated toward zero, so 12.9 gives 12.
bool UTIL_GetPlayerPosition(player_t* p, int& x, int& y, int& z) {
  x = y = z = 0;
  edict_t* edict = zvhl1::edictInGame(p);
  if (edict == nullptr) return false;
  x = static_cast<int>(edict->v.origin[0]);
  y = static_cast<int>(edict->v.origin[1]);
  z = static_cast<int>(edict->v.origin[2]);
  return true;
}

int UTIL_GetPlayerHealth(player_t* p) {
  edict_t* edict = zvhl1::edictInGame(p);
  return edict != nullptr ? static_cast<int>(edict->v.health) : 0;
}

int UTIL_GetRandomInt(int low, int high) { return g_engfuncs.pfnRandomLong(low, high); }

// A player not in the game reads as ping 500 and loss 100. Both are zeroed before the engine call,
// so they are defined even if the engine leaves them untouched.
void UTIL_GetPlayerConnectionInfo(player_t* p, int& ping, int& loss) {
  edict_t* edict = zvhl1::edictInGame(p);
  if (edict == nullptr) {
    ping = 500;
    loss = 100;
    return;
  }
  ping = 0;
  loss = 0;
  g_engfuncs.pfnGetPlayerStats(edict, &ping, &loss);
}

// The lookup of whether the variable exists happens only when the read gave 0, since an unknown
// variable also reads as 0. A nonzero read costs no second call.
float UTIL_GetCvarFloat(StringEx name) {
  const float value = g_engfuncs.pfnCVarGetFloat(name.c_str());
  if (value == 0.0f && !knownCvar(name.c_str())) zv_ReportUnknownCvar(name.c_str());
  return value;
}

int UTIL_GetCvarInt(StringEx name) {
  const float value = UTIL_GetCvarFloat(name);
  // Truncated toward zero; values an int cannot hold give its nearest end.
  if (!(value == value)) return 0;
  // The float form of INT_MAX is 2147483648.0, so >= catches exactly the values an int cannot
  // hold. Examples: 3e9 gives INT_MAX, -3.9 gives -3, and 3.9 gives 3.
  if (value >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

void UTIL_GetCvarString(StringEx name, StringEx& out) {
  const char* text = g_engfuncs.pfnCVarGetString(name.c_str());
  // A null or empty string is the only case where the variable might not exist, so only then is
  // the engine asked.
  if ((text == nullptr || text[0] == '\0') && !knownCvar(name.c_str())) zv_ReportUnknownCvar(name.c_str());
  out = text != nullptr ? text : "";
}

void UTIL_GetSteamID(player_t* p, StringEx& out) { out = zvhl1::authIdOf(edictOfSlot(p)); }

// "NONE" stands in for the name of a player not in the game.
void UTIL_GetName(player_t* p, StringEx& out) {
  edict_t* edict = zvhl1::edictInGame(p);
  if (edict == nullptr) {
    out = "NONE";
    return;
  }
  out = zvhl1::engineString(edict->v.netname);
}

void UTIL_GetZelvarinRootModDir(StringEx& out) {
  char cwd[512] = "";
  // When getcwd fails the directory part is empty, so the result starts with "/".
  if (getcwd(cwd, sizeof(cwd)) == nullptr) cwd[0] = '\0';
  char gameDir[512] = "";
  if (g_engfuncs.pfnGetGameDir != nullptr) g_engfuncs.pfnGetGameDir(gameDir);
  // Forced to end in a null byte, because the engine writes into the buffer with no size given.
  gameDir[sizeof(gameDir) - 1] = '\0';
  out.paramString("%s/%s", cwd, gameDir);
}

// ---- ENG_ primitives (engine thread, core mutex held) -------------------------------

void ENG_LogPrint(const char* text) {
  // The text goes as an argument to "%s", so a '%' in it is printed as is, never read as a format.
  g_engfuncs.pfnAlertMessage(at_logged, zvhl1::engineArg("%s"), text != nullptr ? text : "");
}

void ENG_ClientConsolePrint(edict_t* client, const char* text) {
  if (client == nullptr) return;
  g_engfuncs.pfnClientPrintf(client, print_console, text != nullptr ? text : "");
}

void ENG_ServerCommand(const char* text) {
  if (text != nullptr && text[0] != '\0') g_engfuncs.pfnServerCommand(zvhl1::engineArg(text));
}

void ENG_ClientCommand(player_t* p, const char* text) {
  edict_t* edict = edictOfSlot(p);
  if (edict == nullptr || text == nullptr || text[0] == '\0') return;
  g_engfuncs.pfnClientCommand(edict, zvhl1::engineArg("%s"), text);
}

// Does nothing during a map change. The team is written both to the plug-in's player and to the
// private data. A cls of 0 keeps the current model.
void ENG_SwitchPlayer(player_t* p, int team, int cls) {
  edict_t* edict = zvhl1::edictInGame(p);
  if (edict == nullptr || changing_maps) return;
  p->team = team;
  if (int32_t* field = privateField(edict, zvhl1::kPrivateTeamOffset)) *field = team;
  if (cls != 0) {
    p->model = cls;
    if (int32_t* field = privateField(edict, zvhl1::kPrivateModelOffset)) *field = cls;
  }
  // The game applies the new team and model when it reads the info again.
  DLL_FUNCTIONS* game = zvhl1::gameFunctions();
  if (game != nullptr && game->pfnClientUserInfoChanged != nullptr) {
    game->pfnClientUserInfoChanged(edict, g_engfuncs.pfnGetInfoKeyBuffer(edict));
  }
}

void ENG_SetCvarFloat(const char* name, float value) {
  if (name == nullptr) return;
  // An unknown variable is reported and left unset instead of being created.
  if (!knownCvar(name)) {
    zv_ReportUnknownCvar(name);
    return;
  }
  g_engfuncs.pfnCVarSetFloat(name, value);
}

bool ENG_SetPlayerHealth(player_t* p, int health) {
  edict_t* edict = zvhl1::edictInGame(p);
  if (edict == nullptr) return false;
  edict->v.health = static_cast<float>(health);
  return true;
}

// The writes below follow the message's field order. The fxTime field exists only for effect 2, so
// dropping that condition would shift every later field.
void ENG_HudMessageAll(const hudtextparms_t& params, const char* text) {
  const std::string shown = cut(text, kLongTextMax);
  g_engfuncs.pfnMessageBegin(MSG_ALL, SVC_TEMPENTITY, nullptr, nullptr);
  g_engfuncs.pfnWriteByte(TE_TEXTMESSAGE);
  g_engfuncs.pfnWriteByte(params.channel & 0xFF);
  g_engfuncs.pfnWriteShort(FixedSigned16(params.x, 1 << 13));
  g_engfuncs.pfnWriteShort(FixedSigned16(params.y, 1 << 13));
  g_engfuncs.pfnWriteByte(params.effect);
  g_engfuncs.pfnWriteByte(params.r1);
  g_engfuncs.pfnWriteByte(params.g1);
  g_engfuncs.pfnWriteByte(params.b1);
  g_engfuncs.pfnWriteByte(params.a1);
  g_engfuncs.pfnWriteByte(params.r2);
  g_engfuncs.pfnWriteByte(params.g2);
  g_engfuncs.pfnWriteByte(params.b2);
  g_engfuncs.pfnWriteByte(params.a2);
  g_engfuncs.pfnWriteShort(FixedUnsigned16(params.fadeinTime, 1 << 8));
  g_engfuncs.pfnWriteShort(FixedUnsigned16(params.fadeoutTime, 1 << 8));
  g_engfuncs.pfnWriteShort(FixedUnsigned16(params.holdTime, 1 << 8));
  if (params.effect == 2) g_engfuncs.pfnWriteShort(FixedUnsigned16(params.fxTime, 1 << 8));
  g_engfuncs.pfnWriteString(shown.c_str());
  g_engfuncs.pfnMessageEnd();
}

// An id of 0 means the menu message is not available, and nothing is sent. An empty text sends no
// message at all. Every piece but the last sets the "more" byte, so the client joins the pieces.
void ENG_ShowMenu(player_t* p, int validKeys, int seconds, const char* text) {
  edict_t* edict = zvhl1::edictInGame(p);
  const int id = zvhl1::showMenuId();
  if (edict == nullptr || id == 0) return;
  const std::string menu = cut(text, kLongTextMax);
  for (size_t start = 0; start < menu.size(); start += kMenuPiece) {
    const std::string piece = menu.substr(start, kMenuPiece);
    const bool more = start + kMenuPiece < menu.size();
    g_engfuncs.pfnMessageBegin(MSG_ONE, id, nullptr, edict);
    g_engfuncs.pfnWriteShort(validKeys);
    g_engfuncs.pfnWriteChar(seconds);
    g_engfuncs.pfnWriteByte(more ? 1 : 0);
    g_engfuncs.pfnWriteString(piece.c_str());
    g_engfuncs.pfnMessageEnd();
  }
}

// Goes to one player, cut to what one TextMsg carries. ENG_ClientPrintTotal below does the same
// for all players.
void ENG_ClientPrint(player_t* p, int type, const char* text) {
  edict_t* edict = zvhl1::edictInGame(p);
  const int id = zvhl1::textMsgId();
  if (edict == nullptr || id == 0) return;
  const std::string shown = cut(text, kTextMsgTextMax);
  g_engfuncs.pfnMessageBegin(MSG_ONE, id, nullptr, edict);
  g_engfuncs.pfnWriteByte(type);
  g_engfuncs.pfnWriteString(shown.c_str());
  g_engfuncs.pfnMessageEnd();
}

void ENG_ClientPrintTotal(int type, const char* text) {
  const int id = zvhl1::textMsgId();
  if (id == 0) return;
  const std::string shown = cut(text, kTextMsgTextMax);
  g_engfuncs.pfnMessageBegin(MSG_ALL, id, nullptr, nullptr);
  g_engfuncs.pfnWriteByte(type);
  g_engfuncs.pfnWriteString(shown.c_str());
  g_engfuncs.pfnMessageEnd();
}

void ENG_Shake(player_t* p, bool /*start*/) {
  // The core only ever starts a shake: either value starts one.
  edict_t* edict = zvhl1::edictInGame(p);
  // The three values are fixed; only the player varies.
  const int id = zvhl1::shakeId();
  if (edict == nullptr || id == 0) return;
  g_engfuncs.pfnMessageBegin(MSG_ONE, id, nullptr, edict);
  g_engfuncs.pfnWriteShort(60000);
  g_engfuncs.pfnWriteShort(65000);
  g_engfuncs.pfnWriteShort(200);
  g_engfuncs.pfnMessageEnd();
}

// ---- Spawn placement ----------------------------------------------------------------

bool UTIL_GetEntityVector(int index, int kind, float& x, float& y, float& z) {
  // The outputs are zeroed first. Any kind other than origin or angles gives false.
  x = y = z = 0.0f;
  edict_t* edict = entityOfIndex(index);
  if (edict == nullptr) return false;
  const float* v = nullptr;
  if (kind == kVectorOrigin) {
    v = edict->v.origin;
  } else if (kind == kVectorAngles) {
    v = edict->v.angles;
  } else {
    return false;
  }
  x = v[0];
  y = v[1];
  z = v[2];
  return true;
}

bool UTIL_SetEntityVector(int index, int kind, float x, float y, float z) {
  edict_t* edict = entityOfIndex(index);
  if (edict == nullptr) return false;
  const float value[3] = {x, y, z};
  // The origin goes through the engine's SetOrigin, after SetSize with the edict's own bounds. The
  // origin is then also copied into the entity variables. Angles are only written.
  if (kind == kVectorOrigin) {
    g_engfuncs.pfnSetSize(edict, edict->v.mins, edict->v.maxs);
    g_engfuncs.pfnSetOrigin(edict, value);
    std::memcpy(edict->v.origin, value, sizeof(value));
    return true;
  }
  if (kind == kVectorAngles) {
    std::memcpy(edict->v.angles, value, sizeof(value));
    return true;
  }
  return false;
}

// Copies the spawn entity's origin and angles onto the player. It fails only when the spawn point
// cannot be read, and the two writes are not checked.
bool UTIL_SetPlayerSpawnPoint(player_t* p, int spawnIndex) {
  if (p == nullptr) return false;
  float ox = 0, oy = 0, oz = 0, ax = 0, ay = 0, az = 0;
  if (!UTIL_GetEntityVector(spawnIndex, kVectorOrigin, ox, oy, oz) ||
      !UTIL_GetEntityVector(spawnIndex, kVectorAngles, ax, ay, az)) {
    return false;
  }
  UTIL_SetEntityVector(p->index, kVectorOrigin, ox, oy, oz);
  UTIL_SetEntityVector(p->index, kVectorAngles, ax, ay, az);
  return true;
}

int UTIL_FindEntByClass(int start, int kind) {
  // The CT kind maps to info_player_start and the T kind to info_player_deathmatch; any other kind
  // finds nothing.
  const char* className = kind == kSpawnCT ? "info_player_start" : (kind == kSpawnT ? "info_player_deathmatch" : nullptr);
  if (className == nullptr) return 0;
  // A start below 1 searches from the first entity; otherwise the search continues after the
  // entity at start.
  edict_t* from = start >= 1 ? entityOfIndex(start) : nullptr;
  // An index the engine does not know cannot be continued from.
  if (start >= 1 && from == nullptr) return 0;
  edict_t* found = g_engfuncs.pfnFindEntityByString(from, "classname", className);
  return found != nullptr ? g_engfuncs.pfnIndexOfEdict(found) : 0;
}

// True when an entity of class "player" lies within kSpawnRadius of the entity at index. The
// search stops at the end of the list or at the world (index 0).
bool UTIL_FindSphereByClass(int index) {
  if (index == 0) return false;
  float origin[3] = {0, 0, 0};
  if (!UTIL_GetEntityVector(index, kVectorOrigin, origin[0], origin[1], origin[2])) return false;
  edict_t* found = nullptr;
  for (;;) {
    found = g_engfuncs.pfnFindEntityInSphere(found, origin, kSpawnRadius);
    if (found == nullptr || g_engfuncs.pfnIndexOfEdict(found) == 0) return false;
    if (strcasecmp(zvhl1::engineString(found->v.classname), "player") == 0) return true;
  }
}

// Collects up to kMaxSpawnPoints points of the kind in the engine's order. It returns the first
// one with no player within kSpawnRadius, or -1 when there is none or every point is occupied.
int UTIL_GetFreeSpawnPoint(int kind) {
  int points[kMaxSpawnPoints];
  int count = 0;
  int previous = -1;
  while (count < kMaxSpawnPoints) {
    const int next = UTIL_FindEntByClass(previous, kind);
    if (next == 0) break;
    points[count++] = next;
    previous = next;
  }
  for (int i = 0; i < count; ++i) {
    if (!UTIL_FindSphereByClass(points[i])) return points[i];
  }
  return -1;
}

bool UTIL_PutPlayerInCorrectSpawn(player_t* p) {
  // Only team T uses T spawns. CT, spectators and any other team get CT spawns.
  const int kind = UTIL_GetPlayerTeam(p) == zvengine::kTeamT ? kSpawnT : kSpawnCT;
  const int point = UTIL_GetFreeSpawnPoint(kind);
  if (point == -1) return false;
  UTIL_SetPlayerSpawnPoint(p, point);
  return true;
}
