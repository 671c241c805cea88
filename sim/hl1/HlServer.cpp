/*
 * Simulates, in one process, a Half-Life engine, the Metamod layer around it and a small
 * Counter-Strike game, so that a Metamod plug-in can be loaded, attached and driven by tests.
 * HlServer::Impl holds all engine, Metamod and game state. The free e*, m* and g* functions fill
 * the engine, Metamod-utility and game tables and reach that state through g_impl, which the most
 * recently constructed server sets. Calls from the game side pass through metaCall, which runs the
 * plug-in's pre hook, then the real function unless superseded, then the post hook. What the
 * plug-in and game do is recorded under recordMutex, and misuse is reported through fail. The
 * expected order is: construct (which hands over the engine table), query, attach, then activate,
 * connect and frame.
 */
#include "HlServer.h"

#include "Unserved.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <type_traits>

namespace hlsim {

namespace {

// Capacity of each info buffer, with the terminating null, so infoSet cuts a rebuilt buffer to 511
// characters.
constexpr int kInfoSize = 512;

// Formats into a 4096-byte buffer, so a longer text is cut to 4095 characters. An encoding error
// gives the empty string, and a null format counts as empty.
std::string formatV(const char* format, va_list args) {
  char buffer[4096];
  const int n = std::vsnprintf(buffer, sizeof(buffer), format != nullptr ? format : "", args);
  if (n < 0) return std::string();
  return std::string(buffer);
}

// Splits a command line into words as the engine does: blanks separate,
// double quotes group.
std::vector<std::string> tokenize(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    // Example: say "hello world" x gives say, hello world and x. A quote left open takes the rest
    // of the line, and "" gives an empty word.
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') word.push_back(line[i++]);
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word.push_back(line[i++]);
    }
    words.push_back(word);
  }
  return words;
}

// The text after the first word, as the engine's argument text.
std::string restAfterFirstWord(const std::string& line) {
  // Skips the first word, quoted or not, and the blanks after it. Quotes in the rest are kept: say
  // "hi there" gives "hi there" with its quotes. Trailing line feeds and carriage returns are
  // dropped.
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') ++i;
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string rest = line.substr(i);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

// Splits at every backslash (one leading backslash is skipped) and reads the parts as key/value
// pairs: \name\Bob\model\gign gives gign for model. A missing key, a null buffer or a last key
// without a value all give the empty string.
std::string infoGet(const char* buffer, const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  const std::string text = buffer != nullptr ? buffer : "";
  size_t i = 0;
  if (!text.empty() && text[0] == '\\') i = 1;
  for (; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(text[i]);
    }
  }
  for (size_t k = 0; k + 1 < parts.size(); k += 2) {
    if (parts[k] == key) return parts[k + 1];
  }
  return std::string();
}

// Rebuilds the whole buffer, which must not be null. An existing key keeps its place with the new
// value, a new key goes last and pairs with an empty key are dropped. Setting model to sas in
// \name\Bob\model\gign gives \name\Bob\model\sas. The result is cut to kInfoSize - 1 characters.
void infoSet(char* buffer, const std::string& key, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string text = buffer;
  std::vector<std::string> parts;
  std::string part;
  size_t i = (!text.empty() && text[0] == '\\') ? 1 : 0;
  for (; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(text[i]);
    }
  }
  bool replaced = false;
  for (size_t k = 0; k + 1 < parts.size(); k += 2) {
    if (parts[k] == key) {
      pairs.emplace_back(key, value);
      replaced = true;
    } else if (!parts[k].empty()) {
      pairs.emplace_back(parts[k], parts[k + 1]);
    }
  }
  if (!replaced) pairs.emplace_back(key, value);
  std::string out;
  for (const auto& kv : pairs) out += "\\" + kv.first + "\\" + kv.second;
  std::snprintf(buffer, kInfoSize, "%s", out.c_str());
}

// Team numbers as the game's TeamInfo message names them; every number but 1 and 2 reads as
// SPECTATOR.
const char* teamNameOf(int team) {
  switch (team) {
    case 1: return "TERRORIST";
    case 2: return "CT";
    default: return "SPECTATOR";
  }
}

// A plain function table carries no context pointer, so each table function reaches the current
// server through these. init sets them, and the destructor clears them only for the current
// server.
HlServer* g_server = nullptr;
HlServer::Impl* g_impl = nullptr;

}  // namespace

// Everything the simulated engine, Metamod and game hold, kept behind HlServer so that the table
// functions can reach it through g_impl.
struct HlServer::Impl {
  HlServer* owner = nullptr;
  Options options;
  void* library = nullptr;
  GIVE_ENGINE_FUNCTIONS_FN giveFnptrs = nullptr;
  META_QUERY_FN metaQuery = nullptr;
  META_ATTACH_FN metaAttach = nullptr;
  META_DETACH_FN metaDetach = nullptr;

  // The engine's real table, filled in init. Calls from the game side go through engineCall with
  // enginePre and enginePost around it, while the plug-in calls through handed, which bypasses the
  // hooks.
  enginefuncs_t engine{};
  // Metamod's copy of the engine's table, as handed to the plug-in.
  enginefuncs_t handed{};
  // Where the plug-in's module is loaded (the module of its entry points).
  void* pluginBase = nullptr;
  // Handed to the plug-in with the engine table: time, maxClients, map name and the string base
  // that string_t offsets are read against.
  globalvars_t globals;
  meta_globals_t meta{};
  mutil_funcs_t util{};
  // The game's real functions. metaCall runs them between the plug-in's pre and post hooks.
  DLL_FUNCTIONS game{};
  NEW_DLL_FUNCTIONS newGame{};
  gamedll_funcs_t gamedll{};
  META_FUNCTIONS metaTable{};
  // The plug-in's hooks, filled by its table getters at attach and zeroed at detach. A null slot
  // means the call is not hooked on that side.
  DLL_FUNCTIONS pre{};
  DLL_FUNCTIONS post{};
  enginefuncs_t enginePre{};
  enginefuncs_t enginePost{};

  // The engine's edicts, one contiguous array as the game sees it, and the
  // game's private data of each (a block of the game's own, or none).
  edict_t edicts[kMaxEdicts];
  // Owns each edict's pvPrivateData; a null pointer here means the edict has none.
  std::unique_ptr<char[]> privateData[kMaxEdicts];

  // The engine's string base: texts appended, never moved or changed, so
  // that a string_t stays valid for the life of the process. Offset 0 is the
  // empty text. Equal texts share one offset.
  std::unique_ptr<char[]> strings = std::make_unique<char[]>(kStringBaseSize);
  // Next free byte of the string base. It starts at 1 because offset 0 holds the empty text.
  size_t stringsUsed = 1;
  mutable std::mutex stringMutex;
  std::map<std::string, string_t> stringOffsets;
  // One info buffer per client slot, indexed like the edicts; index 0 is never used as a client's.
  char infoBuffers[kMaxClients + 1][kInfoSize] = {};
  Client clients[kMaxClients + 1];
  // The user id each client slot had last (0: never a client).
  int lastUserIds[kMaxClients + 1] = {};
  // The next index addEntity hands out. Entities after the client slots are only reclaimed by
  // activate.
  int nextEntity = kMaxClients + 1;
  // User ids count up across connections and are not reused while this server lives.
  int nextUserId = 1;
  // Kept within 1..kMaxClients by init and activate. Loops over clients stop at it, not at
  // kMaxClients.
  int maxClients = 32;
  // The thread that ran init; engineOnly compares the calling thread with it.
  std::thread::id engineThread;

  // Texts whose pointers the plug-in may keep (names, variable values):
  // never freed while the process runs. Equal texts share one copy, so that
  // a long run (a fuzz target, a benchmark) asking for the same auth ids and
  // values again and again does not grow.
  mutable std::mutex poolMutex;
  // A deque, because push_back never moves the strings already in it, so every pointer handed out
  // stays valid.
  std::deque<std::string> pool;
  std::map<std::string, char*> kept;
  // Returns the copy already kept for an equal text, else keeps a new one. The pointer is into the
  // string's own null-terminated buffer.
  char* keep(const std::string& text) {
    std::lock_guard<std::mutex> guard(poolMutex);
    auto it = kept.find(text);
    if (it != kept.end()) return it->second;
    pool.push_back(text);
    char* copy = &pool.back()[0];
    kept.emplace(text, copy);
    return copy;
  }

  // Console variables (read from any thread).
  struct Cvar {
    // The record the engine reads and writes: one of engineRecords, or a record the plug-in
    // registered and still owns.
    cvar_t* record = nullptr;
    // Set for records that came through pfnCVarRegister.
    bool plugin = false;
    // The text resetPluginCvars restores.
    std::string defaultText;
    std::string owner;  // whose Metamod found it to be
  };
  mutable std::mutex cvarMutex;
  std::map<std::string, Cvar> cvars;
  // A deque so that the engine's own records keep their addresses as more are added; cvars points
  // into it.
  std::deque<cvar_t> engineRecords;
  // Names in the order the plug-in registered them, for registeredCvars.
  std::vector<std::string> pluginCvarOrder;

  // Server commands and the running command's words.
  std::map<std::string, void (*)()> serverCommands;
  // Server commands in registration order, for serverCommandNames; the map above does the lookups.
  std::vector<std::string> serverCommandOrder;
  // The words of the command now running. execute and clientCommand save them and restore them
  // around each run, so a nested command leaves the outer one's words intact.
  std::vector<std::string> cmdArgv;
  // Everything after the first word, quotes kept, for pfnCmd_Args.
  std::string cmdArgs;
  // Text queued by pfnServerCommand and console. runBuffer runs it at pfnServerExecute, at the end
  // of each frame, or at once for console.
  std::string commandBuffer;

  // The message being built.
  bool building = false;
  // The message between a successful pfnMessageBegin and its pfnMessageEnd, while building is
  // true.
  Message current;

  // User messages of the game.
  std::map<std::string, int> userMessages;
  // Id-to-name lookup for pfnMessageBegin, the reverse of userMessages; both are filled together
  // in init.
  std::map<int, std::string> userMessageNames;

  // voiceMatrix[receiver][sender] tells whether the receiver hears the sender. connect sets the
  // new slot's row and column to true.
  bool voiceMatrix[kMaxClients + 1][kMaxClients + 1] = {};

  mutable std::mutex randomMutex;
  // Values queued by pushRandom and pushRandomFloat, handed out before the generator is used.
  std::deque<int> randomInts;
  std::deque<float> randomFloats;
  // A fixed seed: without queued values, each new server draws the same sequence.
  std::mt19937 rng{12345};

  // Records.
  mutable std::mutex recordMutex;
  // Records that tests read through HlServer's getters, all guarded by recordMutex, since the
  // plug-in may call in from its own threads.
  std::vector<std::string> logLines;
  std::vector<MetaLogLine> metaLines;
  std::map<int, std::vector<std::string>> consoles;
  std::map<int, std::vector<std::string>> clientCommands;
  std::vector<std::string> serverCommandTexts;
  std::vector<std::string> executedCommands;
  std::vector<std::string> levelChanges;
  std::vector<Message> messages;
  std::vector<Sound> sounds;
  std::vector<std::string> chat;
  std::vector<std::string> bans;
  // Every failure reported through fail, kept even when a handler is set; clearRecords leaves
  // these alone.
  std::vector<std::string> violations;
  std::function<void(const std::string&)> failureHandler;
  std::function<void(const char*, std::chrono::nanoseconds)> callbackTimer;  // engine thread only

  // Nesting level of metaCall. Only the outermost call's pre-hook result becomes lastResult_.
  int hookDepth = 0;
  // True while a real game or engine function runs inside metaCall, so a message begun then is
  // marked as not coming from the plug-in.
  bool gameCalling = false;

  // ---- helpers ----------------------------------------------------------------

  void fail(const std::string& what) {
    // Records the failure, then calls the handler after recordMutex is released, so a handler that
    // reads the records does not deadlock. Without a handler the process aborts. With one, fail
    // returns and the caller goes on with a harmless default.
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> guard(recordMutex);
      violations.push_back(what);
      handler = failureHandler;
    }
    if (handler) {
      handler(what);
    } else {
      std::fprintf(stderr, "hl1 simulator: FATAL: %s\n", what.c_str());
      std::abort();
    }
  }

  // Compares with the thread that ran init.
  bool onEngineThread() const { return std::this_thread::get_id() == engineThread; }

  // Reports a call from another thread. When a handler is set the call still goes on.
  void engineOnly(const char* call) {
    if (!onEngineThread()) fail(std::string(call) + " called off the engine thread");
  }

  // Index of an edict in the array: &edicts[3] gives 3. Null gives -1 quietly; a pointer outside
  // the array fails and gives -1.
  int indexOf(const edict_t* e) {
    if (e == nullptr) return -1;
    if (e < &edicts[0] || e >= &edicts[kMaxEdicts]) {
      fail("an edict pointer that is not the engine's");
      return -1;
    }
    return static_cast<int>(e - &edicts[0]);
  }

  // The client slot of an edict, or 0 when it is no connected client.
  int clientOf(const edict_t* e) {
    const int index = indexOf(e);
    // Index 0 is the world, and slots above maxClients are never clients.
    if (index < 1 || index > maxClients) return 0;
    return clients[index].connected ? index : 0;
  }

  // ---- entities -------------------------------------------------------------------

  string_t allocString(const std::string& text) {
    // Empty text is offset 0 without taking the lock. Example: with stringsUsed 1, "worldspawn"
    // lands at offset 1 and stringsUsed becomes 12; asking for it again returns 1.
    if (text.empty()) return 0;
    std::lock_guard<std::mutex> guard(stringMutex);
    auto it = stringOffsets.find(text);
    if (it != stringOffsets.end()) return it->second;
    // The room check is written as a subtraction so that size plus used cannot overflow; the
    // terminating null counts.
    if (text.size() + 1 > kStringBaseSize - stringsUsed) {
      fail("the engine's string base is full");
      return 0;
    }
    const string_t offset = static_cast<string_t>(stringsUsed);
    std::memcpy(strings.get() + stringsUsed, text.c_str(), text.size() + 1);
    stringsUsed += text.size() + 1;
    stringOffsets.emplace(text, offset);
    return offset;
  }

  // The text of a string_t the plug-in or the game handed the engine: an
  // offset outside the string base is a failure.
  const char* textOf(string_t offset) {
    // Any offset inside the base is accepted, even one pointing into the middle of a text.
    if (offset >= kStringBaseSize) {
      fail("a string_t outside the engine's string base: " + std::to_string(offset));
      return "";
    }
    return strings.get() + offset;
  }

  // A client slot's edict when nobody occupies the slot: free, or in use
  // with nothing in it on an engine that answers for free slots.
  void freeClientEdict(int slot) { resetEdict(slot, options.idsForFreeSlots); }

  // Whether an address lies in the plug-in's own loaded module, as Metamod
  // finds the owner of a variable record or a server command.
  bool inPluginModule(const void* address) const {
    Dl_info info;
    // dladdr finds the loaded module holding the address, and a module base equal to pluginBase
    // means the plug-in's own module. A null address, or a pluginBase still unknown, gives false.
    return address != nullptr && pluginBase != nullptr && dladdr(address, &info) != 0 && info.dli_fbase == pluginBase;
  }

  // An edict as the engine hands out a fresh one: zeroed, in use, its
  // variables pointing back at it, no private data.
  void resetEdict(int index, bool inUse) {
    // Frees the private data first; otherwise allocPrivate would find the old block still owned
    // and keep its values.
    freePrivate(index);
    edict_t* ed = &edicts[index];
    std::memset(static_cast<void*>(ed), 0, sizeof(edict_t));
    // free is 0 for an edict in use, so a client slot with nobody in it can look in use when
    // idsForFreeSlots is set.
    ed->free = inUse ? 0 : 1;
    ed->serialnumber = index;
    ed->v.pContainingEntity = ed;
  }

  // The game's private data of an entity: allocated by the game (a player's
  // when he is put in the server), freed when he leaves or the level ends.
  void allocPrivate(int index) {
    // A block already there keeps its values.
    if (privateData[index]) return;
    // make_unique of an array zero-fills the block, so every field reads 0 until the game writes
    // it.
    privateData[index] = std::make_unique<char[]>(kPrivateDataSize);
    edicts[index].pvPrivateData = privateData[index].get();
  }
  void freePrivate(int index) {
    edicts[index].pvPrivateData = nullptr;
    privateData[index].reset();
  }

  // A 32-bit field of the game's private data, or none while there is none.
  int32_t* privateField(int index, int offset) {
    // Accesses 4 bytes at a byte offset into the block, so the offset must leave 4 bytes inside
    // kPrivateDataSize.
    if (!privateData[index]) return nullptr;
    return reinterpret_cast<int32_t*>(privateData[index].get() + offset);
  }
  int privateValue(int index, int offset) {
    const int32_t* field = privateField(index, offset);
    // An entity without private data reads as team 0 and model 0.
    return field != nullptr ? *field : 0;
  }
  void setPrivateValue(int index, int offset, int value) {
    // Writes are dropped while there is no private data, as for a connected player not yet put in
    // the server.
    if (int32_t* field = privateField(index, offset)) *field = value;
  }

  // ---- Metamod dispatch -----------------------------------------------------------

  void checkResult(const char* what) {
    // Every hook must set mres. MRES_OVERRIDE is reported here too, while IGNORED, HANDLED and
    // SUPERCEDE pass.
    if (meta.mres == MRES_UNSET) fail(std::string("a hook of ") + what + " wrote no result");
    if (meta.mres == MRES_OVERRIDE) fail(std::string("a hook of ") + what + " answered override");
  }

  // Adds the time of one hook call to `spent` (null: not timed).
  class HookClock {
   public:
    // Times one hook call by scope: the destructor adds the elapsed steady-clock time to spent,
    // even though the hook's value leaves through a return.
    explicit HookClock(std::chrono::nanoseconds* spent) : spent_(spent) {
      if (spent_ != nullptr) start_ = std::chrono::steady_clock::now();
    }
    ~HookClock() {
      if (spent_ != nullptr) *spent_ += std::chrono::steady_clock::now() - start_;
    }
    HookClock(const HookClock&) = delete;
    HookClock& operator=(const HookClock&) = delete;

   private:
    std::chrono::nanoseconds* spent_;
    std::chrono::steady_clock::time_point start_;
  };

  // Runs one hooked call as Metamod does: the pre hook, then the real function unless the pre hook
  // answered MRES_SUPERCEDE, then the post hook. The result is the pre hook's value when
  // superseded, else the real function's; the post hook's return value is dropped. With no real
  // function and no supersede, a non-void call returns a value-initialized R, such as 0 for an
  // int.
  template <class Table, class Fn, class... A>
  auto metaCall(const char* what, Fn Table::*member, const Table& preTable, const Table& realTable,
                const Table& postTable, A... args) -> decltype((realTable.*member)(args...)) {
    using R = decltype((realTable.*member)(args...));
    // Saves Metamod's globals so that a nested hooked call, made from a hook or from the real
    // function, cannot leave its mres in the outer call's place; finish restores them.
    const meta_globals_t saved = meta;
    ++hookDepth;
    // Without a pre hook the call counts as ignored, and that is what lastResult_ records.
    META_RES status = MRES_IGNORED;
    std::chrono::nanoseconds inPlugin{0};
    // Timed only when a timer is set; inPlugin sums the pre and post hook times of this one call.
    std::chrono::nanoseconds* clock = callbackTimer ? &inPlugin : nullptr;
    // A call hooked on neither side is not reported to the timer.
    const bool hooked = preTable.*member != nullptr || postTable.*member != nullptr;
    auto runReal = [&]() {
      const bool wasGame = gameCalling;
      // Saves and restores the outer flag, so nested real calls leave it right.
      gameCalling = true;
      if constexpr (std::is_void_v<R>) {
        (realTable.*member)(args...);
        gameCalling = wasGame;
      } else {
        R value = (realTable.*member)(args...);
        gameCalling = wasGame;
        return value;
      }
    };
    // The plug-in's hook on one side (its answer), timed when a timer is set.
    auto callHook = [&](const Table& table) {
      // Cleared before each hook so that checkResult catches a hook that wrote nothing.
      meta.mres = MRES_UNSET;
      HookClock timing(clock);
      return (table.*member)(args...);
    };
    auto finish = [&]() {
      --hookDepth;
      meta = saved;
      if (clock != nullptr && hooked) callbackTimer(what, inPlugin);
    };
    if constexpr (std::is_void_v<R>) {
      if (preTable.*member != nullptr) {
        callHook(preTable);
        checkResult(what);
        status = meta.mres;
      }
      // Only the outermost hooked call sets lastResult_, so hooked calls made while it runs do not
      // overwrite it.
      if (hookDepth == 1) owner->lastResult_ = status;
      if (status != MRES_SUPERCEDE && realTable.*member != nullptr) runReal();
      if (postTable.*member != nullptr) {
        callHook(postTable);
        checkResult(what);
      }
      finish();
    } else {
      R overrideValue{};
      R value{};
      if (preTable.*member != nullptr) {
        overrideValue = callHook(preTable);
        checkResult(what);
        status = meta.mres;
      }
      if (hookDepth == 1) owner->lastResult_ = status;
      if (status != MRES_SUPERCEDE && realTable.*member != nullptr) value = runReal();
      if (postTable.*member != nullptr) {
        callHook(postTable);
        checkResult(what);
      }
      finish();
      return status == MRES_SUPERCEDE ? overrideValue : value;
    }
  }

  // Picks the game's pre, real and post tables; the member pointer names the slot.
  template <class Fn, class... A>
  auto gameCall(const char* what, Fn DLL_FUNCTIONS::*member, A... args) {
    return metaCall(what, member, pre, game, post, args...);
  }
  // The same for the engine's table and its hooks.
  template <class Fn, class... A>
  auto engineCall(const char* what, Fn enginefuncs_t::*member, A... args) {
    return metaCall(what, member, enginePre, engine, enginePost, args...);
  }

  // A message the game sends, field by field through the hooks.
  void sendGameMessage(int destination, int id, edict_t* target, const std::vector<Field>& fields) {
    // Each part goes through engineCall, so the plug-in's MessageBegin, Write* and MessageEnd
    // hooks see the game's message field by field. A hook can supersede any single part.
    engineCall("MessageBegin", &enginefuncs_t::pfnMessageBegin, destination, id, static_cast<const float*>(nullptr),
               target);
    for (const Field& f : fields) {
      switch (f.kind) {
        case FieldKind::Byte: engineCall("WriteByte", &enginefuncs_t::pfnWriteByte, f.value); break;
        case FieldKind::Char: engineCall("WriteChar", &enginefuncs_t::pfnWriteChar, f.value); break;
        case FieldKind::Short: engineCall("WriteShort", &enginefuncs_t::pfnWriteShort, f.value); break;
        case FieldKind::Long: engineCall("WriteLong", &enginefuncs_t::pfnWriteLong, f.value); break;
        case FieldKind::Angle: engineCall("WriteAngle", &enginefuncs_t::pfnWriteAngle, f.real); break;
        case FieldKind::Coord: engineCall("WriteCoord", &enginefuncs_t::pfnWriteCoord, f.real); break;
        case FieldKind::String: {
          // The text lives only for the call, as a game's buffer may: a
          // hook that keeps the pointer reads freed memory.
          std::vector<char> text(f.text.begin(), f.text.end());
          text.push_back('\0');
          engineCall("WriteString", &enginefuncs_t::pfnWriteString, static_cast<const char*>(text.data()));
          break;
        }
        case FieldKind::Entity: engineCall("WriteEntity", &enginefuncs_t::pfnWriteEntity, f.value); break;
      }
    }
    engineCall("MessageEnd", &enginefuncs_t::pfnMessageEnd);
  }

  void sendGame(int destination, const std::string& name, int targetSlot, const std::vector<Field>& fields) {
    // Names in options.missingUserMessages stand for messages this game lacks, and sending one is
    // skipped silently; any other unknown name fails.
    auto it = userMessages.find(name);
    const std::vector<std::string>& missing = options.missingUserMessages;
    if (it == userMessages.end() && std::find(missing.begin(), missing.end(), name) != missing.end()) {
      return;  // this game has no such message
    }
    if (it == userMessages.end()) {
      fail("the game sent an unknown user message " + name);
      return;
    }
    // A targetSlot of 0 or less sends with no target edict, as for MSG_ALL.
    sendGameMessage(destination, it->second, targetSlot > 0 ? &edicts[targetSlot] : nullptr, fields);
  }

  // ---- cvars ------------------------------------------------------------------------

  void setCvarText(Cvar& c, const std::string& text) {
    // The caller holds cvarMutex. The text is a kept copy, so a pointer the plug-in took to an
    // older value stays readable. value follows atof: "2.5abc" gives 2.5, "abc" gives 0.
    c.record->string = keep(text);
    c.record->value = static_cast<float>(std::atof(text.c_str()));
  }

  // Adds an engine-owned variable whose default is the value given; an existing entry of the same
  // name is replaced.
  void addEngineCvar(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(cvarMutex);
    engineRecords.push_back(cvar_t{keep(name), keep(value), 0, static_cast<float>(std::atof(value.c_str())), nullptr});
    Cvar c;
    c.record = &engineRecords.back();
    c.defaultText = value;
    cvars[name] = c;
  }

  // ---- command buffer ------------------------------------------------------------

  void runBuffer() {
    // Gives up after 10000 commands in one call, since a command that keeps queueing more would
    // never end; the rest of the buffer is dropped.
    int guard = 0;
    while (!commandBuffer.empty()) {
      if (++guard > 10000) {
        fail("the command buffer does not empty");
        commandBuffer.clear();
        return;
      }
      bool quoted = false;
      size_t end = 0;
      // Splits at a line feed or at a semicolon outside double quotes: echo "a;b";quit runs echo
      // "a;b" and then quit.
      for (; end < commandBuffer.size(); ++end) {
        const char c = commandBuffer[end];
        if (c == '"') quoted = !quoted;
        if (c == '\n' || (c == ';' && !quoted)) break;
      }
      std::string line = commandBuffer.substr(0, end);
      // Drops the separator with the command, or just the command when it ran to the end of the
      // buffer.
      commandBuffer.erase(0, end < commandBuffer.size() ? end + 1 : end);
      // A command run here may queue more text; the loop picks it up in the same call.
      execute(line);
    }
  }

  // #7 gives the slot of the connected client with user id 7. Text without a leading #, a lone #,
  // or an id nobody has gives 0.
  int slotOfUserIdText(const std::string& word) {
    if (word.size() < 2 || word[0] != '#') return 0;
    const int uid = std::atoi(word.c_str() + 1);
    for (int i = 1; i <= maxClients; ++i) {
      if (clients[i].connected && clients[i].userid == uid) return i;
    }
    return 0;
  }

  // Lookup order: registered server commands by the lowercased first word, then variables by the
  // word as typed, then the built-in kick, banid and changelevel. Anything else is recorded and
  // has no effect.
  void execute(const std::string& line) {
    const std::vector<std::string> words = tokenize(line);
    if (words.empty()) return;
    {
      std::lock_guard<std::mutex> guard(recordMutex);
      executedCommands.push_back(line);
    }
    std::string command = words[0];
    std::transform(command.begin(), command.end(), command.begin(), ::tolower);
    auto sc = serverCommands.find(command);
    if (sc != serverCommands.end()) {
      // Saved so that a server command run from inside another command leaves the outer one's
      // words intact.
      const std::vector<std::string> savedArgv = cmdArgv;
      const std::string savedArgs = cmdArgs;
      cmdArgv = words;
      cmdArgs = restAfterFirstWord(line);
      sc->second();
      cmdArgv = savedArgv;
      cmdArgs = savedArgs;
      return;
    }
    {
      std::unique_lock<std::mutex> guard(cvarMutex);
      auto cv = cvars.find(words[0]);
      if (cv != cvars.end()) {
        // A variable name alone changes nothing. With more words, the first word after the name
        // becomes the new text.
        if (words.size() >= 2) setCvarText(cv->second, words[1]);
        return;
      }
    }
    if (command == "kick" && words.size() >= 2) {
      const int slot = slotOfUserIdText(words[1]);
      // kick only takes #userid; an unknown id kicks nobody.
      if (slot != 0) owner->disconnect(slot);
    } else if (command == "banid" && words.size() >= 3) {
      {
        std::lock_guard<std::mutex> guard(recordMutex);
        bans.push_back(words[1] + " " + words[2]);
      }
      // banid <time> <id> kick: the id is tried as #userid, then as the auth id of a connected,
      // validated client. The last matching slot is kicked, and the ban is recorded either way.
      if (words.size() >= 4 && words[3] == "kick") {
        int slot = slotOfUserIdText(words[2]);
        if (slot == 0) {
          for (int i = 1; i <= maxClients; ++i) {
            if (clients[i].connected && clients[i].validated && clients[i].authId == words[2]) slot = i;
          }
        }
        if (slot != 0) owner->disconnect(slot);
      }
    } else if (command == "changelevel" && words.size() >= 2) {
      // changelevel is only recorded; the level stays as it is.
      std::lock_guard<std::mutex> guard(recordMutex);
      levelChanges.push_back(words[1]);
    }
  }
};


// ---- The engine's own functions ------------------------------------------------------

namespace {

// The current server's state. It is usable only while a server exists, because g_impl is null
// otherwise.
HlServer::Impl& E() { return *g_impl; }

// Formats every alert but records only at_logged ones, as the log lines tests read.
void eAlertMessage(ALERT_TYPE type, char* format, ...) {
  E().engineOnly("pfnAlertMessage");
  va_list args;
  va_start(args, format);
  const std::string text = formatV(format, args);
  va_end(args);
  if (type != at_logged) return;
  std::lock_guard<std::mutex> guard(E().recordMutex);
  E().logLines.push_back(text);
}

// Records the text in the receiving slot's console record; the print type is ignored.
void eClientPrintf(edict_t* client, PRINT_TYPE /*type*/, const char* text) {
  E().engineOnly("pfnClientPrintf");
  const int slot = E().clientOf(client);
  if (slot == 0) {
    E().fail("pfnClientPrintf to an edict that is no connected client");
    return;
  }
  std::lock_guard<std::mutex> guard(E().recordMutex);
  E().consoles[slot].push_back(text != nullptr ? text : "");
}

// Queues the text without running it; it runs at pfnServerExecute or at the end of the frame.
void eServerCommand(char* text) {
  E().engineOnly("pfnServerCommand");
  const std::string command = text != nullptr ? text : "";
  // A text that does not end its command is reported but still queued, so it runs together with
  // whatever is queued next.
  if (command.empty() || (command.back() != '\n' && command.back() != ';')) {
    E().fail("pfnServerCommand with a text that does not end its command: " + command);
  }
  {
    std::lock_guard<std::mutex> guard(E().recordMutex);
    E().serverCommandTexts.push_back(command);
  }
  E().commandBuffer += command;
}

void eServerExecute() {
  E().engineOnly("pfnServerExecute");
  E().runBuffer();
}

// Records the formatted command under the client's slot; nothing runs it.
void eClientCommand(edict_t* client, char* format, ...) {
  E().engineOnly("pfnClientCommand");
  va_list args;
  va_start(args, format);
  const std::string text = formatV(format, args);
  va_end(args);
  const int slot = E().clientOf(client);
  if (slot == 0) {
    E().fail("pfnClientCommand to an edict that is no connected client");
    return;
  }
  std::lock_guard<std::mutex> guard(E().recordMutex);
  E().clientCommands[slot].push_back(text);
}

// Only recorded; the level does not change.
void eChangeLevel(char* map, char* /*landmark*/) {
  E().engineOnly("pfnChangeLevel");
  std::lock_guard<std::mutex> guard(E().recordMutex);
  E().levelChanges.push_back(map != nullptr ? map : "");
}

// The plug-in keeps ownership of the record. Its value is set from its string, and next is
// cleared.
void eCVarRegister(cvar_t* record) {
  E().engineOnly("pfnCVarRegister");
  if (record == nullptr || record->name == nullptr) {
    E().fail("pfnCVarRegister without a record");
    return;
  }
  std::unique_lock<std::mutex> guard(E().cvarMutex);
  if (E().cvars.count(record->name) != 0) {
    // Released before fail, so a failure handler that reads a variable does not lock cvarMutex a
    // second time.
    guard.unlock();
    E().fail(std::string("console variable registered twice: ") + record->name);
    return;
  }
  HlServer::Impl::Cvar c;
  c.record = record;
  c.plugin = true;
  c.defaultText = record->string != nullptr ? record->string : "";
  record->value = static_cast<float>(std::atof(c.defaultText.c_str()));
  record->next = nullptr;
  E().cvars[record->name] = c;
  E().pluginCvarOrder.push_back(record->name);
}

// Readable from any thread, since only cvarMutex guards the lookup. Unknown names give 0.
float eCVarGetFloat(const char* name) {
  std::lock_guard<std::mutex> guard(E().cvarMutex);
  auto it = E().cvars.find(name != nullptr ? name : "");
  return it != E().cvars.end() ? it->second.record->value : 0.0f;
}

// The pointer is the kept copy of the current text, so it stays valid after later changes. Unknown
// names give "".
const char* eCVarGetString(const char* name) {
  std::lock_guard<std::mutex> guard(E().cvarMutex);
  auto it = E().cvars.find(name != nullptr ? name : "");
  return it != E().cvars.end() ? it->second.record->string : "";
}

cvar_t* eCVarGetPointer(const char* name) {
  std::lock_guard<std::mutex> guard(E().cvarMutex);
  auto it = E().cvars.find(name != nullptr ? name : "");
  return it != E().cvars.end() ? it->second.record : nullptr;
}

// Unknown names fail rather than create a variable, unlike HlServer::setCvar.
void setCvarChecked(const char* call, const char* name, const std::string& text) {
  E().engineOnly(call);
  std::unique_lock<std::mutex> guard(E().cvarMutex);
  auto it = E().cvars.find(name != nullptr ? name : "");
  if (it == E().cvars.end()) {
    guard.unlock();
    E().fail(std::string(call) + " of an unknown variable " + (name != nullptr ? name : ""));
    return;
  }
  E().setCvarText(it->second, text);
}

void eCVarSetFloat(const char* name, float value) {
  char text[64];
  // %g gives six significant digits in the shortest form: 20 becomes "20", 0.5 becomes "0.5" and
  // 1234567 becomes "1.23457e+06".
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  setCvarChecked("pfnCVarSetFloat", name, text);
}

void eCVarSetString(const char* name, const char* value) {
  setCvarChecked("pfnCVarSetString", name, value != nullptr ? value : "");
}

// Registering the same name twice fails, and the first function stays.
void eAddServerCommand(char* name, void (*function)()) {
  E().engineOnly("pfnAddServerCommand");
  const std::string key = name != nullptr ? name : "";
  if (E().serverCommands.count(key) != 0) {
    E().fail("server command registered twice: " + key);
    return;
  }
  E().serverCommands[key] = function;
  E().serverCommandOrder.push_back(key);
}

const char* eCmd_Args() {
  E().engineOnly("pfnCmd_Args");
  // Valid until the next command replaces cmdArgs.
  return E().cmdArgs.c_str();
}

const char* eCmd_Argv(int n) {
  E().engineOnly("pfnCmd_Argv");
  // An index outside the words gives "", never a failure.
  if (n < 0 || static_cast<size_t>(n) >= E().cmdArgv.size()) return "";
  return E().cmdArgv[static_cast<size_t>(n)].c_str();
}

int eCmd_Argc() {
  E().engineOnly("pfnCmd_Argc");
  return static_cast<int>(E().cmdArgv.size());
}

// Null gives 0, the world's index, and so does a foreign pointer after it fails in indexOf.
int eIndexOfEdict(const edict_t* edict) {
  const int index = E().indexOf(edict);
  return index < 0 ? 0 : index;
}

// Free edicts give null, including client slots with nobody in them.
edict_t* ePEntityOfEntIndex(int index) {
  if (index < 0 || index >= kMaxEdicts) return nullptr;
  edict_t* e = &E().edicts[index];
  return e->free ? nullptr : e;
}

// A connected client gives his user id. A free slot gives the last id it had (0 if it never had
// one) when idsForFreeSlots is set, else -1. So does any index outside the client slots.
int eGetPlayerUserId(edict_t* edict) {
  const int index = E().indexOf(edict);
  if (index < 1 || index > E().maxClients) return -1;
  std::lock_guard<std::mutex> guard(E().recordMutex);
  if (E().clients[index].connected) return E().clients[index].userid;
  return E().options.idsForFreeSlots ? E().lastUserIds[index] : -1;
}

// Bots answer BOT, validated clients their auth id, others STEAM_ID_PENDING. The text is kept, so
// the pointer stays valid.
const char* eGetPlayerAuthId(edict_t* edict) {
  const int index = E().indexOf(edict);
  if (index < 1 || index > E().maxClients) return "";
  std::string id;
  {
    std::lock_guard<std::mutex> guard(E().recordMutex);
    const Client& c = E().clients[index];
    if (!c.connected) return E().options.idsForFreeSlots ? "ID_LAN" : "";
    id = c.bot ? "BOT" : (c.validated ? c.authId : "STEAM_ID_PENDING");
  }
  return E().keep(id);
}

// Anything but a connected client reads ping and loss 0; null outputs are skipped.
void eGetPlayerStats(const edict_t* client, int* ping, int* loss) {
  const int slot = E().clientOf(client);
  std::lock_guard<std::mutex> guard(E().recordMutex);
  if (ping != nullptr) *ping = slot != 0 ? E().clients[slot].ping : 0;
  if (loss != nullptr) *loss = slot != 0 ? E().clients[slot].loss : 0;
}

// Indexes outside 1..maxClients, the world included, get one shared empty static buffer.
char* eGetInfoKeyBuffer(edict_t* edict) {
  static char empty[kInfoSize] = "";
  const int index = E().indexOf(edict);
  if (index < 1 || index > E().maxClients) return empty;
  return E().infoBuffers[index];
}

// thread_local: each thread's value stays until that thread's next call. It is cut to 511
// characters.
char* eInfoKeyValue(char* buffer, char* key) {
  static thread_local char value[kInfoSize];
  std::snprintf(value, sizeof(value), "%s", infoGet(buffer, key != nullptr ? key : "").c_str());
  return value;
}

// Only a client's own buffer is accepted. Keys and values with a backslash or quote are refused,
// because they would break the backslash-separated format.
void eSetClientKeyValue(int clientIndex, char* buffer, char* key, char* value) {
  E().engineOnly("pfnSetClientKeyValue");
  if (clientIndex < 1 || clientIndex > E().maxClients || buffer != E().infoBuffers[clientIndex]) {
    E().fail("pfnSetClientKeyValue with a bad client index or info buffer");
    return;
  }
  const std::string k = key != nullptr ? key : "";
  const std::string v = value != nullptr ? value : "";
  if (k.find_first_of("\\\"") != std::string::npos || v.find_first_of("\\\"") != std::string::npos) {
    E().fail("pfnSetClientKeyValue with a '\\' or '\"' in the key or value: " + v);
    return;
  }
  infoSet(buffer, k, v);
}

void eGetGameDir(char* out) {
  // Writes at most 256 bytes, null included.
  if (out != nullptr) std::snprintf(out, 256, "%s", E().options.gameDir.c_str());
}

// Queued values come first and are clamped into [low, high]: 50 queued for 1..10 gives 10. Without
// one, high below low gives low, else the seeded generator draws.
int32_t eRandomLong(int32_t low, int32_t high) {
  std::lock_guard<std::mutex> guard(E().randomMutex);
  if (!E().randomInts.empty()) {
    const int v = E().randomInts.front();
    E().randomInts.pop_front();
    return std::min(std::max(v, low), high);
  }
  if (high < low) return low;
  std::uniform_int_distribution<int32_t> dist(low, high);
  return dist(E().rng);
}

// Queued floats come out as queued, not clamped into the range.
float eRandomFloat(float low, float high) {
  std::lock_guard<std::mutex> guard(E().randomMutex);
  if (!E().randomFloats.empty()) {
    const float v = E().randomFloats.front();
    E().randomFloats.pop_front();
    return v;
  }
  std::uniform_real_distribution<float> dist(low, high);
  return dist(E().rng);
}

void eEmitSound(edict_t* entity, int channel, const char* sample, float volume, float attenuation, int flags,
                int pitch) {
  E().engineOnly("pfnEmitSound");
  // The sound's entity index is -1 for a null entity.
  const int index = E().indexOf(entity);
  std::lock_guard<std::mutex> guard(E().recordMutex);
  E().sounds.push_back({index, channel, sample != nullptr ? sample : "", volume, attenuation, flags, pitch});
}

// Finds the nearest live client, bot or monster whose origin lies within 24 units of the segment.
// Each origin is projected onto the line and clamped to it: from (0,0,0) to (100,0,0), an origin
// at (50,10,0) gives t 0.5 at distance 10, a hit with flFraction 0.5. A miss gives flFraction 1,
// the world as pHit, and the end point.
void eTraceLine(const float* start, const float* end, int /*noMonsters*/, edict_t* skip, TraceResult* result) {
  E().engineOnly("pfnTraceLine");
  if (result == nullptr || start == nullptr || end == nullptr) return;
  *result = TraceResult();
  const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const float length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  float best = 1.0f;
  edict_t* hit = nullptr;
  for (int i = 1; i < kMaxEdicts; ++i) {
    edict_t* e = &E().edicts[i];
    if (e->free || e == skip || (e->v.flags & (FL_CLIENT | FL_FAKECLIENT | FL_MONSTER)) == 0) continue;
    // A client slot counts only while a client is connected there.
    if (i <= E().maxClients && !E().clients[i].connected) continue;
    const float w[3] = {e->v.origin[0] - start[0], e->v.origin[1] - start[1], e->v.origin[2] - start[2]};
    // A zero-length trace measures from its start, t 0.
    float t = length2 > 0.0f ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / length2 : 0.0f;
    t = std::min(std::max(t, 0.0f), 1.0f);
    const float p[3] = {start[0] + t * d[0] - e->v.origin[0], start[1] + t * d[1] - e->v.origin[1],
                        start[2] + t * d[2] - e->v.origin[2]};
    // Strictly smaller t, so on a tie the lower edict index wins.
    if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <= 24.0f * 24.0f && t < best) {
      best = t;
      hit = e;
    }
  }
  result->flFraction = hit != nullptr ? best : 1.0f;
  result->pHit = hit != nullptr ? hit : &E().edicts[0];
  for (int k = 0; k < 3; ++k) result->vecEndPos[k] = start[k] + result->flFraction * d[k];
}

// A null edict or vector is ignored; a foreign edict fails in indexOf and is ignored too.
void eSetSize(edict_t* edict, const float* mins, const float* maxs) {
  E().engineOnly("pfnSetSize");
  if (E().indexOf(edict) < 0 || mins == nullptr || maxs == nullptr) return;
  std::memcpy(edict->v.mins, mins, sizeof(vec3_t));
  std::memcpy(edict->v.maxs, maxs, sizeof(vec3_t));
}

void eSetOrigin(edict_t* edict, const float* origin) {
  E().engineOnly("pfnSetOrigin");
  if (E().indexOf(edict) < 0 || origin == nullptr) return;
  std::memcpy(edict->v.origin, origin, sizeof(vec3_t));
}

// Only classname is searched. The search starts after start, or at 1 for a null start, so the
// world never matches; a null value matches nothing.
edict_t* eFindEntityByString(edict_t* start, const char* field, const char* value) {
  if (field == nullptr || std::strcmp(field, "classname") != 0) {
    E().fail("pfnFindEntityByString on a field the engine does not search");
    return nullptr;
  }
  const int from = start != nullptr ? E().indexOf(start) + 1 : 1;
  for (int i = std::max(from, 1); i < kMaxEdicts; ++i) {
    edict_t* e = &E().edicts[i];
    if (!e->free && value != nullptr && std::strcmp(E().textOf(e->v.classname), value) == 0) return e;
  }
  return nullptr;
}

// Returns the first edict in use after start that lies within radius, the boundary included; the
// world is never returned.
edict_t* eFindEntityInSphere(edict_t* start, const float* origin, float radius) {
  if (origin == nullptr) return nullptr;
  const int from = start != nullptr ? E().indexOf(start) + 1 : 1;
  for (int i = std::max(from, 1); i < kMaxEdicts; ++i) {
    edict_t* e = &E().edicts[i];
    if (e->free) continue;
    const float dx = e->v.origin[0] - origin[0];
    const float dy = e->v.origin[1] - origin[1];
    const float dz = e->v.origin[2] - origin[2];
    if (dx * dx + dy * dy + dz * dz <= radius * radius) return e;
  }
  return nullptr;
}

qboolean eVoice_SetClientListening(int receiver, int sender, qboolean listen) {
  E().engineOnly("pfnVoice_SetClientListening");
  if (receiver < 1 || receiver > E().maxClients || sender < 1 || sender > E().maxClients) {
    E().fail("pfnVoice_SetClientListening with a bad client index");
    return 0;
  }
  // Only the matrix changes; hears reads it back.
  E().voiceMatrix[receiver][sender] = listen != 0;
  return 1;
}

// Checks the message before opening it: no message already open, a known destination, a point for
// point destinations, a nonzero and known id, and a connected target for one-client destinations.
// Each failed check leaves no message open.
void eMessageBegin(int destination, int type, const float* origin, edict_t* target) {
  HlServer::Impl& e = E();
  e.engineOnly("pfnMessageBegin");
  if (e.building) {
    e.fail("a message begun inside another (" + e.current.name + ")");
    return;
  }
  if (destination < MSG_BROADCAST || destination > MSG_SPEC) {
    e.fail("a message to an unknown destination " + std::to_string(destination));
    return;
  }
  // The clients that see or hear a point: the engine needs the point.
  const bool toPoint = destination == MSG_PVS || destination == MSG_PAS || destination == MSG_PVS_R ||
                       destination == MSG_PAS_R;
  if (toPoint && origin == nullptr) {
    e.fail("a message to the clients around a point without the point");
    return;
  }
  if (type == 0) {
    e.fail("a message with id 0");
    return;
  }
  std::string name;
  // Ids below kFirstUserMessage belong to the engine and are named SVC_ followed by the id.
  if (type >= kFirstUserMessage) {
    auto it = e.userMessageNames.find(type);
    if (it == e.userMessageNames.end()) {
      e.fail("a message with an unknown id " + std::to_string(type));
      return;
    }
    name = it->second;
  } else {
    name = "SVC_" + std::to_string(type);
  }
  int targetIndex = 0;
  if (target != nullptr) targetIndex = e.indexOf(target);
  const bool toOne = destination == MSG_ONE || destination == MSG_ONE_UNRELIABLE;
  // A one-client message needs a connected client slot as its target.
  if (toOne && (targetIndex < 1 || targetIndex > e.maxClients || !e.clients[targetIndex].connected)) {
    e.fail("a message to one client without a connected client (" + name + ")");
    return;
  }
  e.building = true;
  e.current = Message();
  e.current.destination = destination;
  e.current.id = type;
  e.current.name = name;
  // A foreign target, which failed in indexOf, is stored as 0.
  e.current.target = targetIndex < 0 ? 0 : targetIndex;
  if (origin != nullptr) e.current.origin = {origin[0], origin[1], origin[2]};
  // A message begun while the real game code runs inside metaCall is the game's; any other message
  // came from the plug-in through its own table.
  e.current.fromPlugin = !e.gameCalling;
}

// payload counts bytes as sent: 1 for a byte, char or angle, 2 for a short, coord or entity, 4 for
// a long, and the length plus 1 for a string.
void addField(Field f, size_t bytes) {
  HlServer::Impl& e = E();
  e.engineOnly("pfnWrite");
  if (!e.building) {
    e.fail("a message field written outside a message");
    return;
  }
  e.current.fields.push_back(std::move(f));
  e.current.payload += bytes;
}

// Keeps the low 8 bits: 300 is stored as 44.
void eWriteByte(int value) { addField(Field{FieldKind::Byte, value & 0xFF, 0.0f, {}}, 1); }
// Stored as a signed char: 200 becomes -56.
void eWriteChar(int value) { addField(Field{FieldKind::Char, static_cast<signed char>(value), 0.0f, {}}, 1); }
void eWriteShort(int value) { addField(Field{FieldKind::Short, value, 0.0f, {}}, 2); }
void eWriteLong(int value) { addField(Field{FieldKind::Long, value, 0.0f, {}}, 4); }
void eWriteAngle(float value) { addField(Field{FieldKind::Angle, 0, value, {}}, 1); }
void eWriteCoord(float value) { addField(Field{FieldKind::Coord, 0, value, {}}, 2); }
void eWriteString(const char* value) {
  const std::string text = value != nullptr ? value : "";
  addField(Field{FieldKind::String, 0, 0.0f, text}, text.size() + 1);
}
void eWriteEntity(int value) { addField(Field{FieldKind::Entity, value, 0.0f, {}}, 2); }

void eMessageEnd() {
  HlServer::Impl& e = E();
  e.engineOnly("pfnMessageEnd");
  if (!e.building) {
    e.fail("pfnMessageEnd without a message");
    return;
  }
  e.building = false;
  Message m = std::move(e.current);
  // Only user messages are held to kMaxUserMessagePayload, and a message over it is still recorded
  // after the report.
  if (m.id >= kFirstUserMessage && m.payload > static_cast<size_t>(kMaxUserMessagePayload)) {
    e.fail("user message " + m.name + " of " + std::to_string(m.payload) + " bytes");
  }
  // A one-client message goes to its target. Every other destination goes to each client in the
  // server, whatever origin was given.
  if (m.destination == MSG_ONE || m.destination == MSG_ONE_UNRELIABLE) {
    m.recipients.push_back(m.target);
  } else {
    for (int i = 1; i <= e.maxClients; ++i) {
      if (e.clients[i].inServer) m.recipients.push_back(i);
    }
  }
  std::lock_guard<std::mutex> guard(e.recordMutex);
  e.messages.push_back(std::move(m));
}

// The offset is returned as an int, as the engine's table wants; empty or null text gives 0.
int eAllocString(const char* text) {
  E().engineOnly("pfnAllocString");
  return static_cast<int>(E().allocString(text != nullptr ? text : ""));
}

// An offset outside the string base fails and reads as "".
const char* eSzFromIndex(int offset) { return E().textOf(static_cast<string_t>(offset)); }

// ---- Metamod's copy of the engine's table ----------------------------------------------

// What Metamod puts in its copy in place of the engine's registrations: the
// owner is the plug-in when the record or the function lies in its module.
void mCVarRegister(cvar_t* record) {
  // Registers even when the check fails. The owner is the plug-in's name only when the record lies
  // in its module and query gave an information record; otherwise it is (unknown).
  HlServer::Impl& e = E();
  const bool owned = e.inPluginModule(record);
  if (!owned) {
    e.fail(std::string("pfnCVarRegister of ") + (record != nullptr && record->name != nullptr ? record->name : "?") +
           ": the record is not in the plug-in's module (Metamod: Failed to find memloc for regcvar)");
  }
  eCVarRegister(record);
  if (record == nullptr || record->name == nullptr) return;
  const plugin_info_t* info = e.owner->pluginInfo();
  std::lock_guard<std::mutex> guard(e.cvarMutex);
  auto it = e.cvars.find(record->name);
  // Only the record just registered gets an owner, so a second record of the same name, whose
  // registration failed, cannot claim the first one's entry.
  if (it != e.cvars.end() && it->second.record == record) {
    it->second.owner = owned && info != nullptr && info->name != nullptr ? info->name : "(unknown)";
  }
}

// The function must lie in the plug-in's module; it is registered even when it does not.
void mAddServerCommand(char* name, void (*function)()) {
  HlServer::Impl& e = E();
  if (!e.inPluginModule(reinterpret_cast<const void*>(function))) {
    e.fail(std::string("pfnAddServerCommand of ") + (name != nullptr ? name : "?") +
           ": the function is not in the plug-in's module");
  }
  eAddServerCommand(name, function);
}

// Metamod's copy with the given slots null.
void nullEngineSlot(enginefuncs_t& table, std::size_t slot) {
// One case per slot from the table's X-macro, so any slot the table has can be left null.
#define HLSIM_NULL_SLOT(number, result, name, params) \
  case number: table.name = nullptr; return;
  switch (slot) { ZV_ENGINE_FUNCTIONS(HLSIM_NULL_SLOT) }
#undef HLSIM_NULL_SLOT
  E().fail("no engine slot " + std::to_string(slot) + " to leave null");
}

// ---- Metamod's utility functions ------------------------------------------------------

void metaLogLine(bool error, const char* format, va_list args) {
  const std::string text = formatV(format, args);
  std::lock_guard<std::mutex> guard(E().recordMutex);
  E().metaLines.push_back({error, text});
}

void mLogMessage(plid_t /*plugin*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  metaLogLine(false, format, args);
  va_end(args);
}

void mLogError(plid_t /*plugin*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  metaLogLine(true, format, args);
  va_end(args);
}

// size is set to -1 whenever given. An unknown or null name gives 0.
int mGetUserMsgID(plid_t /*plugin*/, const char* name, int* size) {
  if (size != nullptr) *size = -1;
  auto it = E().userMessages.find(name != nullptr ? name : "");
  return it != E().userMessages.end() ? it->second : 0;
}

// ---- The game's own functions (a small Counter-Strike) -----------------------------------

int gSpawn(edict_t* edict) {
  // Revives a connected player: alive, 100 health, and the team read from the game's private data,
  // then a ResetHUD sent to him alone.
  HlServer::Impl& e = E();
  const int slot = e.clientOf(edict);
  if (slot == 0) return 0;
  edict->v.deadflag = DEAD_NO;
  edict->v.health = 100.0f;
  edict->v.team = e.privateValue(slot, kPrivateTeamOffset);
  ++e.clients[slot].spawns;
  e.sendGame(MSG_ONE, "ResetHUD", slot, {});
  return 0;
}

void gClientKill(edict_t* edict) {
  HlServer::Impl& e = E();
  const int slot = e.clientOf(edict);
  // Only a living, connected player can kill himself. He loses a frag, and a DeathMsg names him as
  // killer and victim with the weapon world.
  if (slot == 0 || edict->v.deadflag != DEAD_NO) return;
  edict->v.deadflag = DEAD_DEAD;
  edict->v.health = 0.0f;
  edict->v.frags -= 1.0f;
  e.sendGame(MSG_ALL, "DeathMsg", 0,
             {Field{FieldKind::Byte, slot, 0, {}}, Field{FieldKind::Byte, slot, 0, {}},
              Field{FieldKind::Byte, 0, 0, {}}, Field{FieldKind::String, 0, 0, "world"}});
}

// The game accepts every connection, and a disconnect leaves it nothing to do.
qboolean gClientConnect(edict_t*, const char*, const char*, char*) { return 1; }
void gClientDisconnect(edict_t*) {}

void gClientPutInServer(edict_t* edict) {
  HlServer::Impl& e = E();
  const int slot = e.clientOf(edict);
  if (slot == 0) return;
  // The game's player object comes to life here.
  e.allocPrivate(slot);
  e.clients[slot].inServer = true;
  // The team menu is open, so the next menuselect picks a team.
  e.clients[slot].teamMenu = true;
  e.sendGame(MSG_ONE, "ShowMenu", slot,
             {Field{FieldKind::Short, 0x223, 0, {}}, Field{FieldKind::Char, -1, 0, {}}, Field{FieldKind::Byte, 0, 0, {}},
              Field{FieldKind::String, 0, 0, "#Team_Select"}});
}

void gClientCommand(edict_t* edict) {
  HlServer::Impl& e = E();
  const int slot = e.clientOf(edict);
  // cmdArgv holds the client's words, set by HlServer::clientCommand around this call.
  if (slot == 0 || e.cmdArgv.empty()) return;
  const std::string word = e.cmdArgv[0];
  const int key = e.cmdArgv.size() >= 2 ? std::atoi(e.cmdArgv[1].c_str()) : 0;
  if (word == "say" || word == "say_team") {
    std::lock_guard<std::mutex> guard(e.recordMutex);
    // Recorded as name: text, e.g. Bob: hello for say hello from Bob.
    e.chat.push_back(std::string(e.textOf(edict->v.netname)) + ": " + e.cmdArgs);
  } else if (word == "menuselect") {
    // menuselect answers whichever menu is open, the team menu first; with neither open it does
    // nothing.
    if (e.clients[slot].teamMenu) {
      e.owner->gameJoinTeam(slot, key);
    } else if (e.clients[slot].classMenu) {
      e.owner->gameChooseClass(slot, key);
    }
  } else if (word == "jointeam") {
    e.owner->gameJoinTeam(slot, key);
  } else if (word == "joinclass") {
    e.owner->gameChooseClass(slot, key);
  } else if (word == "kill") {
    // kill goes through gameCall, so the plug-in's ClientKill hooks run as for a real command.
    e.gameCall("ClientKill", &DLL_FUNCTIONS::pfnClientKill, edict);
  }
}

void gClientUserInfoChanged(edict_t* edict, char* infoBuffer) {
  HlServer::Impl& e = E();
  const int slot = e.clientOf(edict);
  if (slot == 0) return;
  const std::string name = infoGet(infoBuffer, "name");
  // Renames only on a non-empty name that differs from the current one.
  if (!name.empty() && name != e.textOf(edict->v.netname)) edict->v.netname = e.allocString(name);
  const int team = e.privateValue(slot, kPrivateTeamOffset);
  // The team kept in the game's private data wins: a difference is copied to the edict and
  // broadcast as TeamInfo.
  if (team != edict->v.team) {
    edict->v.team = team;
    e.sendGame(MSG_ALL, "TeamInfo", 0, {Field{FieldKind::Byte, slot, 0, {}}, Field{FieldKind::String, 0, 0, teamNameOf(team)}});
  }
  e.clients[slot].appliedModel = e.privateValue(slot, kPrivateModelOffset);
}

void gServerActivate(edict_t*, int, int) {}
void gServerDeactivate() {}
void gStartFrame() {}

}  // namespace

// ---- HlServer -----------------------------------------------------------------------------

HlServer::HlServer(const std::string& libraryPath, Options options) : impl_(std::make_unique<Impl>()) {
  // init comes first: it sets g_impl, which any engine call the plug-in makes during
  // GiveFnptrsToDll reaches.
  init(options);
  // The library is loaded once per process and stays loaded.
  static void* handle = nullptr;
  // A later server reuses the first handle, whatever path it is given.
  if (handle == nullptr) handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    impl_->fail(std::string("cannot load the plug-in: ") + (error != nullptr ? error : libraryPath));
    return;
  }
  impl_->library = handle;
  EntryPoints entries;
  entries.give = reinterpret_cast<GIVE_ENGINE_FUNCTIONS_FN>(dlsym(handle, "GiveFnptrsToDll"));
  entries.query = reinterpret_cast<META_QUERY_FN>(dlsym(handle, "Meta_Query"));
  entries.attach = reinterpret_cast<META_ATTACH_FN>(dlsym(handle, "Meta_Attach"));
  entries.detach = reinterpret_cast<META_DETACH_FN>(dlsym(handle, "Meta_Detach"));
  start(entries);
}

HlServer::HlServer(const EntryPoints& entries, Options options) : impl_(std::make_unique<Impl>()) {
  init(options);
  start(entries);
}

// Takes the entry points, finds the plug-in's module, then hands over the engine table.
void HlServer::start(const EntryPoints& entries) {
  Impl& e = *impl_;
  e.giveFnptrs = entries.give;
  e.metaQuery = entries.query;
  e.metaAttach = entries.attach;
  e.metaDetach = entries.detach;
  // All four entry points are needed. Without one, nothing is handed to the plug-in.
  if (e.giveFnptrs == nullptr || e.metaQuery == nullptr || e.metaAttach == nullptr || e.metaDetach == nullptr) {
    e.fail("the plug-in lacks a Metamod entry point");
    return;
  }
  Dl_info info;
  // The module holding GiveFnptrsToDll is taken as the plug-in's module for the ownership checks.
  if (dladdr(reinterpret_cast<const void*>(e.giveFnptrs), &info) != 0) e.pluginBase = info.dli_fbase;
  handEngineFunctions(e.options.nullEngineSlots);
}

// Builds Metamod's copy of the engine table: the registrations are replaced by the
// ownership-checking versions and the given slots are nulled. The copy goes with the globals to
// GiveFnptrsToDll.
void HlServer::handEngineFunctions(const std::vector<std::size_t>& nullSlots) {
  Impl& e = *impl_;
  e.handed = e.engine;
  e.handed.pfnCVarRegister = mCVarRegister;
  e.handed.pfnAddServerCommand = mAddServerCommand;
  for (std::size_t slot : nullSlots) nullEngineSlot(e.handed, slot);
  e.giveFnptrs(&e.handed, &e.globals);
}

void HlServer::giveEngineFunctions(const std::vector<std::size_t>& nullSlots) {
  // Refused while attached, as the plug-in would get a new table under hooks already read.
  if (attached_) {
    impl_->fail("GiveFnptrsToDll while the plug-in is attached");
    return;
  }
  handEngineFunctions(nullSlots);
}

// Every slot from pfnGetPlayerAuthId to the end of the table. If that name were not found, the
// list would be empty.
std::vector<std::size_t> newerEngineSlots() {
  std::vector<std::size_t> slots;
  for (std::size_t slot = engineSlotOf("pfnGetPlayerAuthId"); slot < kEngineFunctionCount; ++slot) slots.push_back(slot);
  return slots;
}

std::size_t engineSlotOf(const std::string& name) {
  for (std::size_t slot = 0; slot < kEngineFunctionCount; ++slot) {
    if (name == kEngineFunctionNames[slot]) return slot;
  }
  // The table's slot count means no slot has that name.
  return kEngineFunctionCount;
}

std::string HlServer::cvarOwner(const std::string& name) const {
  std::lock_guard<std::mutex> guard(impl_->cvarMutex);
  auto it = impl_->cvars.find(name);
  return it != impl_->cvars.end() ? it->second.owner : std::string();
}

void HlServer::init(Options options) {
  Impl& e = *impl_;
  e.owner = this;
  e.options = options;
  // Clamped: 0 becomes 1, and anything above kMaxClients becomes kMaxClients.
  e.maxClients = std::min(std::max(options.maxClients, 1), kMaxClients);
  e.engineThread = std::this_thread::get_id();
  // The newest server takes over the globals the table functions use.
  g_server = this;
  g_impl = impl_.get();

  e.strings[0] = '\0';
  // Every edict is freed first, then the client slots are set up as a free slot looks on this
  // engine, then the world is put in use.
  for (int i = 0; i < kMaxEdicts; ++i) e.resetEdict(i, false);
  for (int i = 1; i <= kMaxClients; ++i) e.freeClientEdict(i);
  e.edicts[0].free = 0;
  e.edicts[0].v.classname = e.allocString("worldspawn");
  std::memset(static_cast<void*>(&e.globals), 0, sizeof(e.globals));
  // string_t offsets are read against pStringBase, as the engine's strings are.
  e.globals.pStringBase = e.strings.get();
  e.globals.maxClients = e.maxClients;
  e.globals.maxEntities = kMaxEdicts;
  e.globals.time = 1.0f;

  // Every table whole, in the real slot order: the served slots below, every
  // other one reporting its name when called.
  enginefuncs_t& t = e.engine;
  // Fills every slot with a function that reports through unservedCall, then overwrites the served
  // slots.
  fillUnserved(t);
  t.pfnAllocString = eAllocString;
  t.pfnSzFromIndex = eSzFromIndex;
  t.pfnAlertMessage = eAlertMessage;
  t.pfnClientPrintf = eClientPrintf;
  t.pfnServerCommand = eServerCommand;
  t.pfnServerExecute = eServerExecute;
  t.pfnClientCommand = eClientCommand;
  t.pfnChangeLevel = eChangeLevel;
  t.pfnCVarRegister = eCVarRegister;
  t.pfnCVarGetFloat = eCVarGetFloat;
  t.pfnCVarGetString = eCVarGetString;
  t.pfnCVarSetFloat = eCVarSetFloat;
  t.pfnCVarSetString = eCVarSetString;
  t.pfnCVarGetPointer = eCVarGetPointer;
  t.pfnAddServerCommand = eAddServerCommand;
  t.pfnCmd_Args = eCmd_Args;
  t.pfnCmd_Argv = eCmd_Argv;
  t.pfnCmd_Argc = eCmd_Argc;
  t.pfnIndexOfEdict = eIndexOfEdict;
  t.pfnPEntityOfEntIndex = ePEntityOfEntIndex;
  t.pfnGetPlayerUserId = eGetPlayerUserId;
  t.pfnGetPlayerAuthId = eGetPlayerAuthId;
  t.pfnGetPlayerStats = eGetPlayerStats;
  t.pfnGetInfoKeyBuffer = eGetInfoKeyBuffer;
  t.pfnInfoKeyValue = eInfoKeyValue;
  t.pfnSetClientKeyValue = eSetClientKeyValue;
  t.pfnGetGameDir = eGetGameDir;
  t.pfnRandomLong = eRandomLong;
  t.pfnRandomFloat = eRandomFloat;
  t.pfnEmitSound = eEmitSound;
  t.pfnTraceLine = eTraceLine;
  t.pfnSetSize = eSetSize;
  t.pfnSetOrigin = eSetOrigin;
  t.pfnFindEntityByString = eFindEntityByString;
  t.pfnFindEntityInSphere = eFindEntityInSphere;
  t.pfnVoice_SetClientListening = eVoice_SetClientListening;
  t.pfnMessageBegin = eMessageBegin;
  t.pfnMessageEnd = eMessageEnd;
  t.pfnWriteByte = eWriteByte;
  t.pfnWriteChar = eWriteChar;
  t.pfnWriteShort = eWriteShort;
  t.pfnWriteLong = eWriteLong;
  t.pfnWriteAngle = eWriteAngle;
  t.pfnWriteCoord = eWriteCoord;
  t.pfnWriteString = eWriteString;
  t.pfnWriteEntity = eWriteEntity;

  // Of Metamod's utilities only the two log slots and GetUserMsgID are served.
  fillUnserved(e.util);
  e.util.pfnLogMessage = mLogMessage;
  e.util.pfnLogError = mLogError;
  e.util.pfnGetUserMsgID = mGetUserMsgID;

  DLL_FUNCTIONS& g = e.game;
  fillUnserved(g);
  g.pfnSpawn = gSpawn;
  g.pfnClientKill = gClientKill;
  g.pfnClientConnect = gClientConnect;
  g.pfnClientDisconnect = gClientDisconnect;
  g.pfnClientPutInServer = gClientPutInServer;
  g.pfnClientCommand = gClientCommand;
  g.pfnClientUserInfoChanged = gClientUserInfoChanged;
  g.pfnServerActivate = gServerActivate;
  g.pfnServerDeactivate = gServerDeactivate;
  g.pfnStartFrame = gStartFrame;
  fillUnserved(e.newGame);
  e.gamedll.dllapi_table = &e.game;
  e.gamedll.newapi_table = &e.newGame;

  // The game's user messages (other ids come first, as in a real game).
  int id = kFirstUserMessage;
  // Ids are handed out in this order, skipping missing names, so a skipped id goes to the next
  // name: without Geiger, Flashlight gets the id Geiger would have had.
  for (const char* name : {"VoiceMask", "ReqState", "CurWeapon", "Geiger", "Flashlight", "Health", "Damage",
                           "Battery", "Train", "HudText", "SayText", "TextMsg", "WeaponList", "ResetHUD", "InitHUD",
                           "ViewMode", "GameTitle", "DeathMsg", "ScoreAttrib", "ScoreInfo", "TeamInfo", "TeamScore",
                           "GameMode", "MOTD", "ServerName", "AmmoPickup", "WeapPickup", "ItemPickup", "HideWeapon",
                           "SetFOV", "ShowMenu", "ScreenShake", "ScreenFade", "AmmoX", "SendAudio", "RoundTime",
                           "Money", "VGUIMenu"}) {
    const std::vector<std::string>& missing = e.options.missingUserMessages;
    if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
    e.userMessages[name] = id;
    e.userMessageNames[id] = name;
    ++id;
  }

  // The engine's and the game's own variables.
  for (const auto& kv : std::vector<std::pair<std::string, std::string>>{{"developer", "0"},
                                                                         {"mp_timelimit", "20"},
                                                                         {"mp_limitteams", "2"},
                                                                         {"mp_autoteambalance", "1"},
                                                                         {"bot_quota", "0"},
                                                                         {"mapcyclefile", "mapcycle.txt"},
                                                                         {"hostname", "Zelvarin test server"},
                                                                         {"sv_password", ""}}) {
    e.addEngineCvar(kv.first, kv.second);
  }
}

// Only the current server clears the globals, so destroying an older one leaves the newer one
// working.
HlServer::~HlServer() {
  if (g_server == this) {
    g_server = nullptr;
    g_impl = nullptr;
  }
}

HlServer* HlServer::current() { return g_server; }

const char* tableName(Table table) {
  switch (table) {
    case Table::Engine: return "enginefuncs_t";
    case Table::Game: return "DLL_FUNCTIONS";
    case Table::NewGame: return "NEW_DLL_FUNCTIONS";
    case Table::MetaUtil: return "mutil_funcs_t";
  }
  return "?";
}

const char* slotName(Table table, std::size_t slot) {
  auto pick = [slot](const char* const* names, std::size_t count) { return slot < count ? names[slot] : "?"; };
  switch (table) {
    case Table::Engine: return pick(kEngineFunctionNames, kEngineFunctionCount);
    case Table::Game: return pick(kGameFunctionNames, kGameFunctionCount);
    case Table::NewGame: return pick(kNewGameFunctionNames, kNewGameFunctionCount);
    case Table::MetaUtil: return pick(kMetaUtilFunctionNames, kMetaUtilFunctionCount);
  }
  return "?";
}

// Without a server there is no handler to call, so the call aborts.
void unservedCall(Table table, std::size_t slot) {
  const std::string what = std::string(tableName(table)) + " slot " + std::to_string(slot) + " " +
                           slotName(table, slot) + " called: the simulated server does not serve it";
  if (g_impl != nullptr) {
    g_impl->fail(what);
  } else {
    std::fprintf(stderr, "hl1 simulator: FATAL: %s\n", what.c_str());
    std::abort();
  }
}

// Meta_Query takes a writable char*, so the version text is copied into a null-terminated buffer.
// info_ keeps the last record the plug-in gave, and a query without utilities passes a null table.
int HlServer::query(const std::string& version, bool withUtilities) {
  plugin_info_t* info = nullptr;
  std::vector<char> requested(version.begin(), version.end());
  requested.push_back('\0');
  const int result = impl_->metaQuery(requested.data(), &info, withUtilities ? &impl_->util : nullptr);
  if (info != nullptr) info_ = info;
  return result;
}

// A table or globals left out reach Meta_Attach as null; the game's tables always go.
int HlServer::attach(PLUG_LOADTIME now, bool withGlobals, bool withTable) {
  Impl& e = *impl_;
  const int result =
      e.metaAttach(now, withTable ? &e.metaTable : nullptr, withGlobals ? &e.meta : nullptr, &e.gamedll);
  // Any answer but 1 leaves the previous hook tables and attached_ as they were.
  if (result != 1) return result;
  int version = 0;
  std::memset(&e.pre, 0, sizeof(e.pre));
  std::memset(&e.post, 0, sizeof(e.post));
  std::memset(&e.enginePre, 0, sizeof(e.enginePre));
  std::memset(&e.enginePost, 0, sizeof(e.enginePost));
  // The hook tables are cleared and refilled from the plug-in's getters. Only the API2 and engine
  // getters are called, each starting from version 0.
  if (e.metaTable.pfnGetEntityAPI2 != nullptr) e.metaTable.pfnGetEntityAPI2(&e.pre, &version);
  if (e.metaTable.pfnGetEntityAPI2_Post != nullptr) e.metaTable.pfnGetEntityAPI2_Post(&e.post, &version);
  if (e.metaTable.pfnGetEngineFunctions != nullptr) e.metaTable.pfnGetEngineFunctions(&e.enginePre, &version);
  if (e.metaTable.pfnGetEngineFunctions_Post != nullptr) {
    e.metaTable.pfnGetEngineFunctions_Post(&e.enginePost, &version);
  }
  attached_ = true;
  return result;
}

// Only a detach that answers 1 clears the hooks and attached_.
int HlServer::detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
  Impl& e = *impl_;
  const int result = e.metaDetach(now, reason);
  if (result == 1) {
    // Metamod stops calling the plug-in's hooks.
    std::memset(&e.pre, 0, sizeof(e.pre));
    std::memset(&e.post, 0, sizeof(e.post));
    std::memset(&e.enginePre, 0, sizeof(e.enginePre));
    std::memset(&e.enginePost, 0, sizeof(e.enginePost));
    attached_ = false;
  }
  return result;
}

const META_FUNCTIONS& HlServer::metaFunctions() const { return impl_->metaTable; }
const DLL_FUNCTIONS& HlServer::gameHooks() const { return impl_->pre; }
const DLL_FUNCTIONS& HlServer::gameHooksPost() const { return impl_->post; }
const enginefuncs_t& HlServer::engineHooks() const { return impl_->enginePre; }
const enginefuncs_t& HlServer::engineHooksPost() const { return impl_->enginePost; }
const enginefuncs_t& HlServer::engineFunctions() const { return impl_->engine; }
const enginefuncs_t& HlServer::metamodEngineFunctions() const { return impl_->handed; }
const DLL_FUNCTIONS& HlServer::gameFunctions() const { return impl_->game; }
const NEW_DLL_FUNCTIONS& HlServer::newGameFunctions() const { return impl_->newGame; }
const mutil_funcs_t& HlServer::metaUtilities() const { return impl_->util; }

// query and attach with their defaults; attach is skipped when query does not answer 1.
bool HlServer::load() { return query() == 1 && attach() == 1; }

void HlServer::activate(const std::string& map, int maxClients) {
  Impl& e = *impl_;
  // A new level starts with none of the last level's entities: only the
  // world and the client slots stay.
  for (int i = kMaxClients + 1; i < e.nextEntity; ++i) e.resetEdict(i, false);
  // Addresses after the client slots are handed out again from the start.
  e.nextEntity = kMaxClients + 1;
  // A maximum of 0 or less keeps the current one.
  if (maxClients > 0) e.maxClients = std::min(maxClients, kMaxClients);
  e.globals.maxClients = e.maxClients;
  e.globals.mapname = e.allocString(map);
  e.globals.time = 1.0f;
  // The game's ServerActivate runs through the hooks with the edict array and the client maximum.
  e.gameCall("ServerActivate", &DLL_FUNCTIONS::pfnServerActivate, &e.edicts[0], kMaxEdicts, e.maxClients);
}

void HlServer::deactivate() { impl_->gameCall("ServerDeactivate", &DLL_FUNCTIONS::pfnServerDeactivate); }

// Ends the level, frees every player's private data, starts the new level, then connects and puts
// in every connected client again.
void HlServer::changeLevel(const std::string& map) {
  Impl& e = *impl_;
  deactivate();
  // The level's end frees the game's data of every entity; the players'
  // comes again when the game puts them in the new level.
  for (int i = 1; i <= kMaxClients; ++i) e.freePrivate(i);
  activate(map);
  // The private data put back for each player is zeroed, so team and model start at 0 again.
  for (int i = 1; i <= e.maxClients; ++i) {
    if (!e.clients[i].connected) continue;
    char reject[128] = "";
    e.clients[i].inServer = false;
    const std::string name = e.textOf(e.edicts[i].v.netname);
    // The game's answer to this reconnection is not checked.
    e.gameCall("ClientConnect", &DLL_FUNCTIONS::pfnClientConnect, &e.edicts[i], name.c_str(),
               e.clients[i].address.c_str(), static_cast<char*>(reject));
    e.gameCall("ClientPutInServer", &DLL_FUNCTIONS::pfnClientPutInServer, &e.edicts[i]);
  }
}

// Advances time, runs StartFrame through the hooks, then runs the commands queued during the
// frame.
void HlServer::frame(float seconds) {
  Impl& e = *impl_;
  e.globals.time += seconds;
  e.gameCall("StartFrame", &DLL_FUNCTIONS::pfnStartFrame);
  // A message still open after StartFrame is reported.
  if (e.building) e.fail("a message left open at the end of a frame");
  e.runBuffer();
}

void HlServer::frames(int count, float seconds) {
  for (int i = 0; i < count; ++i) frame(seconds);
}

void HlServer::runFor(float seconds, float step) {
  // Steps until time reaches the end: from time 1, runFor(1, 0.25) runs 4 frames.
  const float end = time() + seconds;
  while (time() < end) frame(step);
}

float HlServer::time() const { return impl_->globals.time; }
void HlServer::setTime(float seconds) { impl_->globals.time = seconds; }
void HlServer::setGameDir(const std::string& dir) { impl_->options.gameDir = dir; }

void HlServer::console(const std::string& command) {
  Impl& e = *impl_;
  e.engineOnly("console");
  // Runs at once through the same buffer as pfnServerCommand, on the engine thread only.
  e.commandBuffer += command + "\n";
  e.runBuffer();
}

// The slot's edict is reset and filled before ClientConnect so the game and the hooks see the
// player. A rejection undoes the client and frees the edict.
bool HlServer::connect(int slot, const std::string& name, const std::string& address) {
  Impl& e = *impl_;
  if (slot < 1 || slot > e.maxClients) {
    e.fail("connect to a slot outside the client maximum");
    return false;
  }
  // The player's private data comes when the game puts him in the server.
  e.resetEdict(slot, true);
  edict_t* ed = &e.edicts[slot];
  ed->v.classname = e.allocString("player");
  ed->v.netname = e.allocString(name);
  ed->v.flags = FL_CLIENT;
  ed->v.health = 100.0f;
  ed->v.maxs[2] = 36.0f;
  ed->v.mins[2] = -36.0f;
  {
    std::lock_guard<std::mutex> guard(e.recordMutex);
    Client& c = e.clients[slot];
    c = Client();
    c.connected = true;
    // User ids count up from 1 over the server's life.
    c.userid = e.nextUserId++;
    c.address = address;
    e.lastUserIds[slot] = c.userid;
  }
  // A fresh info buffer with the name and a default model.
  std::snprintf(e.infoBuffers[slot], kInfoSize, "\\name\\%s\\model\\gign", name.c_str());
  // Everyone hears the new player, and he hears everyone.
  for (int i = 1; i <= kMaxClients; ++i) {
    e.voiceMatrix[i][slot] = true;
    e.voiceMatrix[slot][i] = true;
  }
  char reject[128] = "";
  const qboolean ok = e.gameCall("ClientConnect", &DLL_FUNCTIONS::pfnClientConnect, ed, name.c_str(),
                                 address.c_str(), static_cast<char*>(reject));
  // A rejected client is cleared and his edict marked free; the edict's fields stay as connect set
  // them.
  if (!ok) {
    std::lock_guard<std::mutex> guard(e.recordMutex);
    e.clients[slot] = Client();
    ed->free = 1;
    return false;
  }
  return true;
}

// Gives the client his auth id; until then eGetPlayerAuthId answers STEAM_ID_PENDING.
void HlServer::validate(int slot, const std::string& steamId) {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  Client& c = impl_->clients[slot];
  c.authId = steamId;
  c.validated = true;
}

void HlServer::putInServer(int slot) {
  Impl& e = *impl_;
  e.gameCall("ClientPutInServer", &DLL_FUNCTIONS::pfnClientPutInServer, &e.edicts[slot]);
}

// Connect, validate and put in; a refused connection stops at the first step.
void HlServer::join(int slot, const std::string& name, const std::string& steamId, const std::string& address) {
  if (!connect(slot, name, address)) return;
  validate(slot, steamId);
  putInServer(slot);
}

// Bots are validated at once with the auth id BOT and carry FL_FAKECLIENT beside FL_CLIENT.
void HlServer::addBot(int slot, const std::string& name) {
  Impl& e = *impl_;
  if (!connect(slot, name, "127.0.0.1")) return;
  {
    std::lock_guard<std::mutex> guard(e.recordMutex);
    e.clients[slot].bot = true;
    e.clients[slot].validated = true;
    e.clients[slot].authId = "BOT";
  }
  e.edicts[slot].v.flags = FL_CLIENT | FL_FAKECLIENT;
  putInServer(slot);
}

void HlServer::disconnect(int slot) {
  Impl& e = *impl_;
  if (slot < 1 || slot > e.maxClients || !e.clients[slot].connected) return;
  // The game and the hooks hear of the leave while the client still counts as connected; only then
  // is he cleared and his edict freed.
  e.gameCall("ClientDisconnect", &DLL_FUNCTIONS::pfnClientDisconnect, &e.edicts[slot]);
  {
    std::lock_guard<std::mutex> guard(e.recordMutex);
    e.clients[slot] = Client();
  }
  // The engine frees the player's entity and the game's data of it.
  e.freeClientEdict(slot);
  // Emptied, so a later reader of the slot finds no keys.
  e.infoBuffers[slot][0] = '\0';
}

void HlServer::clientCommand(int slot, const std::string& text) {
  Impl& e = *impl_;
  if (slot < 1 || slot > e.maxClients || !e.clients[slot].connected) {
    e.fail("a client command from a slot without a client");
    return;
  }
  // Saved and restored so that a client command run from inside a server command leaves that
  // command's words intact.
  const std::vector<std::string> savedArgv = e.cmdArgv;
  const std::string savedArgs = e.cmdArgs;
  e.cmdArgv = tokenize(text);
  e.cmdArgs = restAfterFirstWord(text);
  e.gameCall("ClientCommand", &DLL_FUNCTIONS::pfnClientCommand, &e.edicts[slot]);
  e.cmdArgv = savedArgv;
  e.cmdArgs = savedArgs;
}

// Changes the buffer first, so the game and the hooks read the new value in ClientUserInfoChanged.
void HlServer::setInfo(int slot, const std::string& key, const std::string& value) {
  Impl& e = *impl_;
  infoSet(e.infoBuffers[slot], key, value);
  e.gameCall("ClientUserInfoChanged", &DLL_FUNCTIONS::pfnClientUserInfoChanged, &e.edicts[slot],
             static_cast<char*>(e.infoBuffers[slot]));
}

std::string HlServer::infoValue(int slot, const std::string& key) const { return infoGet(impl_->infoBuffers[slot], key); }

void HlServer::gameJoinTeam(int slot, int key) {
  Impl& e = *impl_;
  int team = 0;
  // Keys 1 and 2 pick that team, 5 picks automatically, 6 makes a spectator (team 3).
  if (key == 1 || key == 2) {
    team = key;
  } else if (key == 5) {
    // Counts both teams without this player, from the game's private data.
    int t = 0;
    int ct = 0;
    for (int i = 1; i <= e.maxClients; ++i) {
      if (!e.clients[i].connected || i == slot) continue;
      if (e.privateValue(i, kPrivateTeamOffset) == 1) ++t;
      if (e.privateValue(i, kPrivateTeamOffset) == 2) ++ct;
    }
    // The smaller team gets him, ties going to 1: 3 on team 1 and 2 on team 2 gives team 2.
    team = ct < t ? 2 : 1;
  } else if (key == 6) {
    team = 3;
  } else {
    // Any other key leaves the team menu open and changes nothing.
    return;
  }
  e.clients[slot].teamMenu = false;
  e.setPrivateValue(slot, kPrivateTeamOffset, team);
  e.edicts[slot].v.team = team;
  e.sendGame(MSG_ALL, "TeamInfo", 0, {Field{FieldKind::Byte, slot, 0, {}}, Field{FieldKind::String, 0, 0, teamNameOf(team)}});
  // Only a player on team 1 or 2 gets the class menu; a spectator does not.
  if (team == 1 || team == 2) {
    e.clients[slot].classMenu = true;
    e.sendGame(MSG_ONE, "ShowMenu", slot,
               {Field{FieldKind::Short, 0x1F, 0, {}}, Field{FieldKind::Char, -1, 0, {}}, Field{FieldKind::Byte, 0, 0, {}},
                Field{FieldKind::String, 0, 0, team == 1 ? "#Terrorist_Select" : "#CT_Select"}});
  }
}

void HlServer::gameChooseClass(int slot, int key) {
  Impl& e = *impl_;
  static const int kT[] = {2, 3, 4, 8};
  static const int kCT[] = {1, 5, 6, 7};
  const int team = e.privateValue(slot, kPrivateTeamOffset);
  const int* models = team == 1 ? kT : kCT;
  e.clients[slot].classMenu = false;
  // A key outside 1..4 takes the team's first model. Every team but 1 uses the kCT list.
  e.setPrivateValue(slot, kPrivateModelOffset, (key >= 1 && key <= 4) ? models[key - 1] : models[0]);
  spawn(slot);
}

void HlServer::kill(int killer, int victim) {
  Impl& e = *impl_;
  e.edicts[victim].v.deadflag = DEAD_DEAD;
  e.edicts[victim].v.health = 0.0f;
  // A suicide or a killer of 0 adds no frag. Nothing checks that the victim is connected or alive.
  if (killer != victim && killer >= 1) e.edicts[killer].v.frags += 1.0f;
  e.sendGame(MSG_ALL, "DeathMsg", 0,
             {Field{FieldKind::Byte, killer, 0, {}}, Field{FieldKind::Byte, victim, 0, {}},
              Field{FieldKind::Byte, 0, 0, {}}, Field{FieldKind::String, 0, 0, "ak47"}});
}

// Broadcasts the round's end text key and both teams' scores as the game's messages.
void HlServer::endRound(const std::string& key, int tScore, int ctScore) {
  Impl& e = *impl_;
  e.sendGame(MSG_ALL, "TextMsg", 0, {Field{FieldKind::Byte, 4, 0, {}}, Field{FieldKind::String, 0, 0, key}});
  e.sendGame(MSG_ALL, "TeamScore", 0,
             {Field{FieldKind::String, 0, 0, "TERRORIST"}, Field{FieldKind::Short, tScore, 0, {}}});
  e.sendGame(MSG_ALL, "TeamScore", 0, {Field{FieldKind::String, 0, 0, "CT"}, Field{FieldKind::Short, ctScore, 0, {}}});
}

// Respawns every player in the server whose team is 1 or 2.
void HlServer::newRound() {
  Impl& e = *impl_;
  for (int i = 1; i <= e.maxClients; ++i) {
    const int team = e.privateValue(i, kPrivateTeamOffset);
    if (e.clients[i].inServer && (team == 1 || team == 2)) spawn(i);
  }
}

// Calls the game's Spawn directly, not through gameCall, so no Spawn hook runs.
void HlServer::spawn(int slot) { impl_->game.pfnSpawn(&impl_->edicts[slot]); }

int HlServer::shoot(int shooter, int target) {
  Impl& e = *impl_;
  // Aimed at the target's origin, the line going on past it.
  const float* from = e.edicts[shooter].v.origin;
  // An index outside the edicts aims at the shooter's own origin, a line of zero length.
  const float* at = target >= 0 && target < kMaxEdicts ? e.edicts[target].v.origin : from;
  // The line runs on to twice the distance: from (0,0,0) at a target on (50,0,0) it ends at
  // (100,0,0), and the target lies at fraction 0.5.
  const float to[3] = {2 * at[0] - from[0], 2 * at[1] - from[1], 2 * at[2] - from[2]};
  TraceResult tr;
  e.engineCall("TraceLine", &enginefuncs_t::pfnTraceLine, from, static_cast<const float*>(to), 0, &e.edicts[shooter],
               &tr);
  // Goes through engineCall, so TraceLine hooks can change the answer. A miss, or no hit edict,
  // gives 0.
  if (tr.flFraction >= 1.0f || tr.pHit == nullptr) return 0;
  return e.indexOf(tr.pHit);
}

// Goes through the hooks, so a plug-in that supersedes it leaves the matrix unchanged.
void HlServer::voice(int receiver, int sender, bool listen) {
  impl_->engineCall("Voice_SetClientListening", &enginefuncs_t::pfnVoice_SetClientListening, receiver, sender,
                    static_cast<qboolean>(listen ? 1 : 0));
}

bool HlServer::hears(int receiver, int sender) const { return impl_->voiceMatrix[receiver][sender]; }

int HlServer::addEntity(const std::string& className, float x, float y, float z, float yaw) {
  Impl& e = *impl_;
  if (e.nextEntity >= kMaxEdicts) {
    e.fail("no free entity");
    return 0;
  }
  // Indexes are never reused before the next activate.
  const int index = e.nextEntity++;
  e.resetEdict(index, true);
  edict_t* ed = &e.edicts[index];
  ed->v.classname = e.allocString(className);
  ed->v.origin[0] = x;
  ed->v.origin[1] = y;
  ed->v.origin[2] = z;
  ed->v.angles[1] = yaw;
  return index;
}

void HlServer::gameMessage(int destination, const std::string& name, int targetSlot, const std::vector<Field>& fields) {
  impl_->sendGame(destination, name, targetSlot, fields);
}

// These accessors take the index as given; they check no range.
edict_t* HlServer::edict(int index) { return &impl_->edicts[index]; }
const globalvars_t& HlServer::globals() const { return impl_->globals; }
Client& HlServer::client(int slot) { return impl_->clients[slot]; }
const Client& HlServer::client(int slot) const { return impl_->clients[slot]; }
std::string HlServer::name(int slot) const { return impl_->textOf(impl_->edicts[slot].v.netname); }
void HlServer::setName(int slot, const std::string& name) { impl_->edicts[slot].v.netname = impl_->allocString(name); }
void HlServer::setFlags(int slot, int flags) { impl_->edicts[slot].v.flags = flags; }
void HlServer::setHealth(int slot, float health) { impl_->edicts[slot].v.health = health; }
float HlServer::health(int slot) const { return impl_->edicts[slot].v.health; }
float HlServer::frags(int slot) const { return impl_->edicts[slot].v.frags; }
void HlServer::setFrags(int slot, float frags) { impl_->edicts[slot].v.frags = frags; }
bool HlServer::dead(int slot) const { return impl_->edicts[slot].v.deadflag != DEAD_NO; }
void HlServer::setDead(int slot, bool dead) { impl_->edicts[slot].v.deadflag = dead ? DEAD_DEAD : DEAD_NO; }
void HlServer::setOrigin(int index, float x, float y, float z) {
  float* o = impl_->edicts[index].v.origin;
  o[0] = x;
  o[1] = y;
  o[2] = z;
}
std::vector<float> HlServer::origin(int index) const {
  const float* o = impl_->edicts[index].v.origin;
  return {o[0], o[1], o[2]};
}
std::vector<float> HlServer::velocity(int slot) const {
  const float* v = impl_->edicts[slot].v.velocity;
  return {v[0], v[1], v[2]};
}
void HlServer::setVelocity(int slot, float x, float y, float z) {
  float* v = impl_->edicts[slot].v.velocity;
  v[0] = x;
  v[1] = y;
  v[2] = z;
}
// Reads 0 while the entity has no private data.
int HlServer::privateTeam(int slot) const { return impl_->privateValue(slot, kPrivateTeamOffset); }
int HlServer::privateModel(int slot) const { return impl_->privateValue(slot, kPrivateModelOffset); }
// Private data comes with ClientPutInServer and goes at disconnect and level change.
bool HlServer::hasPrivateData(int index) const { return impl_->edicts[index].pvPrivateData != nullptr; }
void HlServer::freePrivateData(int index) { impl_->freePrivate(index); }
string_t HlServer::allocString(const std::string& text) { return impl_->allocString(text); }
std::string HlServer::text(string_t offset) const { return impl_->textOf(offset); }
void HlServer::setPrivateTeamAndModel(int slot, int team, int model) {
  impl_->setPrivateValue(slot, kPrivateTeamOffset, team);
  impl_->setPrivateValue(slot, kPrivateModelOffset, model);
  impl_->edicts[slot].v.team = team;
}
void HlServer::setPing(int slot, int ping, int loss) {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  impl_->clients[slot].ping = ping;
  impl_->clients[slot].loss = loss;
}

// An unknown name creates an engine variable with this value as its default.
void HlServer::setCvar(const std::string& name, const std::string& value) {
  std::unique_lock<std::mutex> guard(impl_->cvarMutex);
  auto it = impl_->cvars.find(name);
  if (it == impl_->cvars.end()) {
    // Released first, because addEngineCvar takes cvarMutex itself.
    guard.unlock();
    impl_->addEngineCvar(name, value);
    return;
  }
  impl_->setCvarText(it->second, value);
}

std::string HlServer::cvar(const std::string& name) const {
  std::lock_guard<std::mutex> guard(impl_->cvarMutex);
  auto it = impl_->cvars.find(name);
  return it != impl_->cvars.end() ? it->second.record->string : "";
}

bool HlServer::hasCvar(const std::string& name) const {
  std::lock_guard<std::mutex> guard(impl_->cvarMutex);
  return impl_->cvars.count(name) != 0;
}

const cvar_t* HlServer::cvarRecord(const std::string& name) const {
  std::lock_guard<std::mutex> guard(impl_->cvarMutex);
  auto it = impl_->cvars.find(name);
  return it != impl_->cvars.end() ? it->second.record : nullptr;
}

// Only the plug-in's registrations, in their order.
std::vector<std::string> HlServer::registeredCvars() const {
  std::lock_guard<std::mutex> guard(impl_->cvarMutex);
  return impl_->pluginCvarOrder;
}

std::vector<std::string> HlServer::serverCommandNames() const { return impl_->serverCommandOrder; }

// Every variable, the engine's too, goes back to its default text.
void HlServer::resetPluginCvars() {
  std::lock_guard<std::mutex> guard(impl_->cvarMutex);
  for (auto& kv : impl_->cvars) impl_->setCvarText(kv.second, kv.second.defaultText);
}

int HlServer::userMessageId(const std::string& name) const {
  auto it = impl_->userMessages.find(name);
  return it != impl_->userMessages.end() ? it->second : 0;
}

// Queued values are consumed, one per eRandomLong call, before the generator is used.
void HlServer::pushRandom(const std::vector<int>& values) {
  std::lock_guard<std::mutex> guard(impl_->randomMutex);
  impl_->randomInts.insert(impl_->randomInts.end(), values.begin(), values.end());
}

void HlServer::pushRandomFloat(const std::vector<float>& values) {
  std::lock_guard<std::mutex> guard(impl_->randomMutex);
  impl_->randomFloats.insert(impl_->randomFloats.end(), values.begin(), values.end());
}

// Each getter returns a copy taken under recordMutex, so the caller may keep it while the
// plug-in's threads go on recording.
#define HLSIM_RECORD(type, getter, member)             \
  type HlServer::getter() const {                      \
    std::lock_guard<std::mutex> guard(impl_->recordMutex); \
    return impl_->member;                              \
  }
HLSIM_RECORD(std::vector<std::string>, log, logLines)
HLSIM_RECORD(std::vector<MetaLogLine>, metaLog, metaLines)
HLSIM_RECORD(std::vector<std::string>, serverCommands, serverCommandTexts)
HLSIM_RECORD(std::vector<std::string>, executed, executedCommands)
HLSIM_RECORD(std::vector<std::string>, levelChanges, levelChanges)
HLSIM_RECORD(std::vector<Message>, messages, messages)
HLSIM_RECORD(std::vector<Sound>, sounds, sounds)
HLSIM_RECORD(std::vector<std::string>, gameChat, chat)
HLSIM_RECORD(std::vector<std::string>, bans, bans)
HLSIM_RECORD(std::vector<std::string>, violations, violations)
#undef HLSIM_RECORD

bool HlServer::logged(const std::string& substring) const { return countLog(substring) != 0; }

// Counts lines containing the substring, each line once however often it appears.
size_t HlServer::countLog(const std::string& substring) const {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  size_t n = 0;
  for (const std::string& line : impl_->logLines) n += line.find(substring) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> HlServer::consoleOf(int slot) const {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  auto it = impl_->consoles.find(slot);
  return it != impl_->consoles.end() ? it->second : std::vector<std::string>();
}

std::vector<std::string> HlServer::clientCommandsOf(int slot) const {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  auto it = impl_->clientCommands.find(slot);
  return it != impl_->clientCommands.end() ? it->second : std::vector<std::string>();
}

// Filters a copy of all messages by name.
std::vector<Message> HlServer::messages(const std::string& name) const {
  std::vector<Message> out;
  for (const Message& m : messages()) {
    if (m.name == name) out.push_back(m);
  }
  return out;
}

std::vector<Message> HlServer::messagesTo(int slot, const std::string& name) const {
  std::vector<Message> out;
  for (const Message& m : messages()) {
    // An empty name matches every message.
    if (!name.empty() && m.name != name) continue;
    if (std::find(m.recipients.begin(), m.recipients.end(), slot) != m.recipients.end()) out.push_back(m);
  }
  return out;
}

// Violations are kept; clearViolations empties them.
void HlServer::clearRecords() {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  Impl& e = *impl_;
  e.logLines.clear();
  e.metaLines.clear();
  e.consoles.clear();
  e.clientCommands.clear();
  e.serverCommandTexts.clear();
  e.executedCommands.clear();
  e.levelChanges.clear();
  e.messages.clear();
  e.sounds.clear();
  e.chat.clear();
  e.bans.clear();
}

void HlServer::clearViolations() {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  impl_->violations.clear();
}

// Set under recordMutex because fail reads the handler under that lock.
void HlServer::setFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  impl_->failureHandler = std::move(handler);
}

// Lets tests report through the same path as the server's own checks.
void HlServer::violation(const std::string& what) { impl_->fail(what); }

// metaCall reads the timer without a lock, so it may only be set from the engine thread.
void HlServer::setCallbackTimer(std::function<void(const char*, std::chrono::nanoseconds)> timer) {
  impl_->engineOnly("setCallbackTimer");
  impl_->callbackTimer = std::move(timer);
}

}  // namespace hlsim
