// The core's engine access functions: the state-changing calls (run at once
// on the engine thread, queued for its next frame elsewhere) and the
// engine-neutral helpers.
#include "EngineAccess.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "CoreThreading.h"
#include "Engine.h"
#include "EnginePrimitives.h"
#include "PlayerManager.h"

namespace {

// Size of the formatting buffer of UTIL_LogPrintf: lines are cut to 511.
constexpr size_t kLogLineSize = 512;

// Highest server number whose bit fits a 32-bit mask.
constexpr int kMaxServerNumber = 31;

// Runs an engine call aimed at one player. On the engine thread it runs now.
// Elsewhere it is queued together with the slot's generation and edict, and
// it is dropped at the frame when the slot was freed or taken by another
// client in between, or (needInGame) when the player is no longer in game.
template <typename Fn>
void runForPlayer(player_t* p, bool needInGame, Fn fn) {
  if (zv::onEngineThread()) {
    fn(p);
    return;
  }
  const unsigned generation = p->generation;
  edict_t* const edict = p->edict;
  zv::runOnEngineThread([p, generation, edict, needInGame, fn]() {
    if (p->generation != generation || p->edict != edict || p->edict == nullptr) return;
    if (needInGame && !zv_InGame(p)) return;
    fn(p);
  });
}

// The slot of a client edict, or none.
player_t* slotOfEdict(const edict_t* edict) {
  if (edict == nullptr) return nullptr;
  for (int i = 1; i < kMaxPlayerSlots; ++i) {
    if (players[i].edict == edict) return &players[i];
  }
  return nullptr;
}

// What was logged "once per process" so far, by key.
std::mutex g_loggedOnceLock;
std::set<std::string> g_loggedOnce;

// True the first time the key is seen.
bool firstTime(const std::string& key) {
  std::lock_guard<std::mutex> guard(g_loggedOnceLock);
  return g_loggedOnce.insert(key).second;
}

// Logs a line about a console variable's value the first time it is seen.
void logOnce(const char* name, int value, const char* consequence) {
  if (!firstTime(std::string("above 31 ") + name)) return;
  UTIL_LogPrintf("[ZELVARIN] %s %i is above 31: %s.\n", name, value, consequence);
}

}  // namespace

// ---- Calls that change engine state ----------------------------------------

void UTIL_LogPrintf(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {  // formatting failed: nothing to log
    va_end(again);
    return;
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(n));

  // One call writes one line: line ends inside the text (names, reasons,
  // chat carried in the arguments) become blanks, so nobody can add a line
  // of his own to the log. The final line end stays, also when the text is
  // cut to the line size.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  const bool lineEnd = end < text.size() && text.back() == '\n';
  text.resize(end);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const size_t room = kLogLineSize - 1 - (lineEnd ? 1 : 0);
  if (text.size() > room) text.resize(room);
  if (lineEnd) text.push_back('\n');
  zv::runOnEngineThread([text]() { ENG_LogPrint(text.c_str()); });
}

void System_Response(const char* text, edict_t* client) {
  if (text == nullptr) return;
  std::string copy(text);
  if (client == nullptr) {
    // Server console or link: the text goes to the log as it is.
    zv::runOnEngineThread([copy]() { ENG_LogPrint(copy.c_str()); });
    return;
  }
  player_t* p = slotOfEdict(client);
  if (p == nullptr) {
    zv::runOnEngineThread([copy, client]() { ENG_ClientConsolePrint(client, copy.c_str()); });
    return;
  }
  runForPlayer(p, false, [copy, client](player_t*) { ENG_ClientConsolePrint(client, copy.c_str()); });
}

void System_Response(const StringEx& text, edict_t* client) { System_Response(text.c_str(), client); }

void UTIL_RunServerCmd(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  std::string copy(text);
  zv::runOnEngineThread([copy]() { ENG_ServerCommand(copy.c_str()); });
}

void UTIL_RunServerCmd(const StringEx& text) { UTIL_RunServerCmd(text.c_str()); }

void UTIL_RunClientCmd(player_t* p, const char* text) {
  if (p == nullptr || p->edict == nullptr || text == nullptr || text[0] == '\0') return;
  std::string copy(text);
  runForPlayer(p, false, [copy](player_t* q) { ENG_ClientCommand(q, copy.c_str()); });
}

void UTIL_RunClientCmd(player_t* p, const StringEx& text) { UTIL_RunClientCmd(p, text.c_str()); }

void UTIL_SwitchPlayer(player_t* p, int team, int cls) {
  if (changing_maps || !zv_InGame(p)) return;
  runForPlayer(p, true, [team, cls](player_t* q) {
    if (changing_maps) return;
    ENG_SwitchPlayer(q, team, cls);
  });
}

void UTIL_SetCvarFloat(StringEx name, float value) {
  zv::runOnEngineThread([name, value]() { ENG_SetCvarFloat(name.c_str(), value); });
}

bool UTIL_SetPlayerHealth(player_t* p, int health) {
  if (!zv_InGame(p)) return false;
  if (zv::onEngineThread()) return ENG_SetPlayerHealth(p, health);
  // Queued: the player is in game now, so the call is expected to succeed.
  runForPlayer(p, true, [health](player_t* q) { ENG_SetPlayerHealth(q, health); });
  return true;
}

void UTIL_HudMessageAll(const hudtextparms_t& params, const StringEx& text) {
  zv::runOnEngineThread([params, text]() { ENG_HudMessageAll(params, text.c_str()); });
}

void UTIL_ShowMenu(player_t* p, int validKeys, int seconds, const StringEx& text) {
  if (!zv_InGame(p)) return;
  runForPlayer(p, true, [validKeys, seconds, text](player_t* q) { ENG_ShowMenu(q, validKeys, seconds, text.c_str()); });
}

void UTIL_ClientPrint(player_t* p, int type, const StringEx& text) {
  if (!zv_InGame(p)) return;
  runForPlayer(p, true, [type, text](player_t* q) { ENG_ClientPrint(q, type, text.c_str()); });
}

void UTIL_ClientPrintTotal(int type, const StringEx& text) {
  zv::runOnEngineThread([type, text]() { ENG_ClientPrintTotal(type, text.c_str()); });
}

void UTIL_Shake(player_t* p, bool start) {
  if (!zv_InGame(p)) return;
  runForPlayer(p, true, [start](player_t* q) { ENG_Shake(q, start); });
}

// ---- Engine-neutral -----------------------------------------------------------

int UTIL_ServerValue(int n) {
  // Server numbers 1..31: bit n-1 of a positive 32-bit mask.
  if (n < 1 || n > kMaxServerNumber) return 0;
  return 1 << (n - 1);
}

int UTIL_ThisServerValue() {
  const int n = UTIL_GetCvarInt("zelvarin_serverid");
  if (n > kMaxServerNumber) {
    logOnce("zelvarin_serverid", n, "this server has no server bit");
  }
  return UTIL_ServerValue(n);
}

int UTIL_TopMostMalue() {
  const int count = UTIL_GetCvarInt("zelvarin_servercount");
  if (count < 1) return 0;
  if (count > kMaxServerNumber) {
    // The mask of more than 31 servers does not fit: no mask at all.
    logOnce("zelvarin_servercount", count, "no mask of all servers");
    return 0;
  }
  int mask = 0;
  for (int k = 1; k <= count; ++k) mask += UTIL_ServerValue(k);
  return mask;
}

int FixedUnsigned16(float value, float scale) {
  const float product = value * scale;
  if (!(product >= 0.0f)) return 0;  // negative or not a number
  if (product > 65535.0f) return 65535;
  return static_cast<int>(product);
}

int FixedSigned16(float value, float scale) {
  const float product = value * scale;
  if (std::isnan(product)) return 0;
  if (product < -32768.0f) return -32768;
  if (product > 32767.0f) return 32767;
  return static_cast<int>(product);
}

// Highest slot of the per-player loops: maxplayers, kept within the table.
static int lastSlot() { return zv_ClampMaxPlayers(maxplayers); }

player_t* UTIL_GetPlayerFromServerID(int uid) {
  for (int i = 1; i <= lastSlot(); ++i) {
    if (players[i].userid == uid) return &players[i];
  }
  return nullptr;
}

void UTIL_ClientPrintAllButOne(int type, int uid, const StringEx& text) {
  for (int i = 1; i <= lastSlot(); ++i) {
    player_t* p = &players[i];
    if (p->inGame && p->userid != uid) UTIL_ClientPrint(p, type, text);
  }
}

void UTIL_ClientPrintAllButOne(int type, const player_t* except, const StringEx& text) {
  for (int i = 1; i <= lastSlot(); ++i) {
    player_t* p = &players[i];
    if (p->inGame && p != except) UTIL_ClientPrint(p, type, text);
  }
}

void UTIL_ClientPrintVoters(int type, const StringEx& text) {
  if (pm == nullptr) return;
  for (int i = 1; i <= lastSlot(); ++i) {
    player_t* p = &players[i];
    if (p->inGame && pm->hasVote(p)) UTIL_ClientPrint(p, type, text);
  }
}

static StringEx nameOf(const char* name) { return StringEx(name != nullptr ? name : ""); }

int UTIL_GetCvarInt(const char* name) { return UTIL_GetCvarInt(nameOf(name)); }
float UTIL_GetCvarFloat(const char* name) { return UTIL_GetCvarFloat(nameOf(name)); }
void UTIL_GetCvarString(const char* name, StringEx& out) { UTIL_GetCvarString(nameOf(name), out); }
void UTIL_SetCvarFloat(const char* name, float value) { UTIL_SetCvarFloat(nameOf(name), value); }

namespace {

struct RootDirCache {
  std::mutex lock;
  StringEx dir;
  bool known = false;
};

RootDirCache& rootDirCache() {
  static RootDirCache cache;
  return cache;
}

}  // namespace

void zv_GameRootDir(StringEx& out) {
  RootDirCache& cache = rootDirCache();
  if (zv::onEngineThread()) {
    UTIL_GetZelvarinRootModDir(out);
    if (out.empty()) return;  // the engine is not bound yet
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.dir = out;
    cache.known = true;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.known) {
      out = cache.dir;
      return;
    }
  }
  UTIL_GetZelvarinRootModDir(out);
}

void zv_ForgetGameRootDir() {
  RootDirCache& cache = rootDirCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.dir.clear();
  cache.known = false;
}

void UTIL_GetZelvarinCFGDir(StringEx& out) {
  StringEx root;
  zv_GameRootDir(root);
  out.paramString(zvengine::kCfgDirFormat, root.c_str());
}

StringEx zv_SanitizeClientText(const StringEx& text) {
  StringEx out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == ';' || c == '\r' || c == '\n') continue;
    out.push_back(c);
  }
  return out;
}

void zv_ReportUnknownCvar(const char* name) {
  const std::string key = name != nullptr ? name : "";
  if (!firstTime("unknown " + key)) return;
  UTIL_LogPrintf("[ZELVARIN] Unknown console variable %s.\n", key.c_str());
}

void zv_ResetLoggedOnceForTests() {
  std::lock_guard<std::mutex> guard(g_loggedOnceLock);
  g_loggedOnce.clear();
}
