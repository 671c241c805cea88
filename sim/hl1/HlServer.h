// A simulated Half-Life 1 dedicated server with Metamod, for the plug-in's
// tests, benchmarks and the console program.
//
// It loads the plug-in library with dlopen and meets it only through our
// declarations of the real Metamod and engine interface (metamod/sdk): it
// hands the plug-in Metamod's copy of the engine's (unhooked) function table,
// calls the entry points in Metamod's order, and dispatches every hooked game
// and engine function the Metamod way (result cleared, pre-hooks, the real
// function unless a pre-hook superseded it, post-hooks). The plug-in's own
// engine calls go straight to the engine, except the registration of console
// variables and server commands, which pass Metamod first: Metamod tells
// whose a variable or command is by the loaded module that holds the record
// or the function (dladdr), and one outside the plug-in's own module belongs
// to nobody (the real Metamod logs "Failed to find memloc"; here it is an
// engine failure). Like a Metamod that does not recognise the engine, the
// copy can leave chosen slots null (Options::nullEngineSlots,
// giveEngineFunctions).
//
// Engine state is laid out as the engine lays it out: one contiguous array
// of edicts with their variables inside them, entity texts (class names, net
// names, the map name) as string_t offsets into one string base that
// pfnAllocString extends, and for each player the game's private data, a
// block the game allocates when the player is put in the server and frees
// when he leaves or the level changes (Counter-Strike's team at byte 476,
// model at 524). Besides: client slots (user id, auth id that stays pending
// until validate(), info buffer, ping and loss), console variables, server
// commands, a command buffer run at the end of each frame, user messages
// recorded with their fields and recipients, and a small Counter-Strike game
// (team and class menus, TeamInfo, TeamScore, DeathMsg, ResetHUD at spawn,
// the round-end TextMsg keys).
//
// The engine's table, the game's tables and Metamod's utility table are
// filled whole, in the real slot order; every slot the simulator does not
// serve reports its table, number and name when called. It fails loudly
// where a real engine punishes: a message begun inside another, a user
// message over 192 bytes, message id 0 or unknown, a write outside a
// message, an engine call that changes state off the engine thread, a bad
// edict or client index, a hook that writes no result, a variable or server
// command registered twice or from outside the plug-in's module, a call of
// an unserved slot. Each failure goes to
// the failure handler (by default: printed, then abort()).
//
// One server exists per process (the plug-in library is loaded once and
// stays loaded: after a detach the engine still holds its variable records
// and server-command functions, which Half-Life 1 cannot unregister).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meta_api.h"

namespace hlsim {

constexpr int kMaxClients = 32;
constexpr int kMaxEdicts = 160;
// The game's private data of a player: big enough for the Counter-Strike
// fields at 476 and 524.
constexpr int kPrivateDataSize = 1024;
constexpr int kPrivateTeamOffset = 476;
constexpr int kPrivateModelOffset = 524;
// The engine's string base.
constexpr size_t kStringBaseSize = 4 << 20;
constexpr int kFirstUserMessage = 64;
// The slots of the engine's table from pfnGetPlayerAuthId on, which a
// Metamod that cannot place the engine hands plug-ins null.
std::vector<std::size_t> newerEngineSlots();
// The slot of an engine function by name (kEngineFunctionCount when none).
std::size_t engineSlotOf(const std::string& name);

enum class FieldKind { Byte, Char, Short, Long, Angle, Coord, String, Entity };

struct Field {
  Field() = default;
  Field(FieldKind k, int v, float r = 0.0f, std::string t = std::string())
      : kind(k), value(v), real(r), text(std::move(t)) {}

  FieldKind kind = FieldKind::Byte;
  int value = 0;      // integer kinds
  float real = 0.0f;  // angle, coordinate
  std::string text;   // string
};

// One message as the engine sent it.
struct Message {
  int destination = 0;
  int id = 0;
  std::string name;             // user-message name, or "SVC_<n>" for engine messages
  int target = 0;               // entity index of the target edict, 0 for none
  std::vector<float> origin;    // the point the message was sent around (x, y, z); empty for none
  std::vector<Field> fields;
  std::vector<int> recipients;  // client slots that received it
  size_t payload = 0;           // bytes
  bool fromPlugin = false;      // sent through the plug-in's own table (not the game)

  int intAt(size_t i) const { return i < fields.size() ? fields[i].value : 0; }
  std::string textAt(size_t i) const { return i < fields.size() ? fields[i].text : std::string(); }
};

struct ClientPrint {
  int slot;
  std::string text;
};

struct Sound {
  int entity;
  int channel;
  std::string sample;
  float volume;
  float attenuation;
  int flags;
  int pitch;
};

struct MetaLogLine {
  bool error;  // LogError, else LogMessage
  std::string text;
};

// A client slot on the engine side.
struct Client {
  bool connected = false;
  bool inServer = false;
  bool bot = false;
  int userid = -1;
  std::string authId = "STEAM_ID_PENDING";
  bool validated = false;
  std::string address;
  int ping = 50;
  int loss = 0;
  bool teamMenu = false;   // the game showed the team menu
  bool classMenu = false;  // the game showed the class menu
  int spawns = 0;          // times the game's Spawn ran for him
  int appliedModel = 0;    // model the game applied at the last info change
};

class HlServer {
 public:
  struct Options {
    std::string gameDir = "cstrike";
    int maxClients = 32;
    // User messages this game does not have (another mod): the engine knows
    // no id for them and the game never sends them.
    std::vector<std::string> missingUserMessages;
    // Slots of the engine's table that Metamod's copy handed to the plug-in
    // leaves null (newerEngineSlots(): what a Metamod that cannot place the
    // engine does). The engine itself keeps them.
    std::vector<std::size_t> nullEngineSlots;
    // The engine answers for client slots nobody occupies, as one
    // open-source engine does: their edicts are in use (not free, no net
    // name), pfnGetPlayerUserId gives the last user id of the slot (0 when
    // it never had a client) and pfnGetPlayerAuthId "ID_LAN".
    bool idsForFreeSlots = false;
  };

  // The plug-in's four Metamod entry points.
  struct EntryPoints {
    GIVE_ENGINE_FUNCTIONS_FN give = nullptr;
    META_QUERY_FN query = nullptr;
    META_ATTACH_FN attach = nullptr;
    META_DETACH_FN detach = nullptr;
  };

  // Loads the plug-in library (once per process) and hands it the engine's
  // function table (GiveFnptrsToDll). The calling thread is the engine thread.
  HlServer(const std::string& libraryPath, Options options);
  HlServer(const std::string& libraryPath) : HlServer(libraryPath, Options()) {}
  // The same with a plug-in linked into the test program itself (unit tests
  // of the plug-in's internal functions; nothing is loaded then).
  HlServer(const EntryPoints& entries, Options options);
  ~HlServer();
  HlServer(const HlServer&) = delete;
  HlServer& operator=(const HlServer&) = delete;

  static HlServer* current();

  // ---- Metamod --------------------------------------------------------------
  // Metamod loads the plug-in again: GiveFnptrsToDll with its copy of the
  // engine's table, these slots null (the plug-in must be detached).
  void giveEngineFunctions(const std::vector<std::size_t>& nullSlots);
  // Whose Metamod found a registered variable to be: the plug-in's name, or
  // "(unknown)" for a record outside the plug-in's module (as "meta cvars"
  // shows it); "" for a name nobody registered.
  std::string cvarOwner(const std::string& name) const;
  // Meta_Query with a requested version; its result.
  int query(const std::string& version = META_INTERFACE_VERSION, bool withUtilities = true);
  // Meta_Attach; on success the four table getters are called.
  int attach(PLUG_LOADTIME now = PT_ANYTIME, bool withGlobals = true, bool withTable = true);
  int detach(PLUG_LOADTIME now = PT_ANYTIME, PL_UNLOAD_REASON reason = PNL_COMMAND);
  bool attached() const { return attached_; }
  // Query and attach as Metamod does at start-up (result true when both accepted).
  bool load();
  const plugin_info_t* pluginInfo() const { return info_; }
  // The hook tables the plug-in handed out (benchmarks call hooks directly).
  const META_FUNCTIONS& metaFunctions() const;
  const DLL_FUNCTIONS& gameHooks() const;
  const DLL_FUNCTIONS& gameHooksPost() const;
  const enginefuncs_t& engineHooks() const;
  const enginefuncs_t& engineHooksPost() const;
  // The tables the server hands the plug-in: the engine's own function table
  // (GiveFnptrsToDll), the game library's tables (Meta_Attach) and Metamod's
  // utility functions (Meta_Query).
  const enginefuncs_t& engineFunctions() const;
  // Metamod's copy of the engine's table as the plug-in got it: variables
  // and server commands registered through it pass Metamod first.
  const enginefuncs_t& metamodEngineFunctions() const;
  const DLL_FUNCTIONS& gameFunctions() const;
  const NEW_DLL_FUNCTIONS& newGameFunctions() const;
  const mutil_funcs_t& metaUtilities() const;
  // Pre-hook result of the last dispatched game or engine function.
  META_RES lastResult() const { return lastResult_; }

  // ---- Engine life --------------------------------------------------------
  // Map start: ServerActivate (hooked), clients still connected are put in
  // the server again.
  void activate(const std::string& map, int maxClients = 0);
  // Map end: ServerDeactivate (hooked).
  void deactivate();
  // The engine's level change: deactivate, activate, connected clients
  // connect and enter again.
  void changeLevel(const std::string& map);
  // One server frame: time advances, StartFrame (hooked), then the command
  // buffer runs.
  void frame(float seconds = 0.01f);
  void frames(int count, float seconds = 0.01f);
  // Frames until the engine time has advanced by `seconds`.
  void runFor(float seconds, float step = 0.05f);
  float time() const;
  // The game directory the engine reports from the next call on.
  void setGameDir(const std::string& dir);
  void setTime(float seconds);
  // Server console (or remote console): the text is queued and the buffer
  // runs at once.
  void console(const std::string& command);

  // ---- Clients ------------------------------------------------------------
  // ClientConnect (hooked); the auth id stays pending until validate().
  bool connect(int slot, const std::string& name, const std::string& address = "10.0.0.1:27005");
  void validate(int slot, const std::string& steamId);
  // ClientPutInServer (hooked); the game shows the team menu.
  void putInServer(int slot);
  // connect + validate + putInServer.
  void join(int slot, const std::string& name, const std::string& steamId,
            const std::string& address = "10.0.0.1:27005");
  void addBot(int slot, const std::string& name);
  // ClientDisconnect (hooked), then the slot is freed.
  void disconnect(int slot);
  // A console command typed by the client: ClientCommand (hooked).
  void clientCommand(int slot, const std::string& text);
  // A changed info key: ClientUserInfoChanged (hooked).
  void setInfo(int slot, const std::string& key, const std::string& value);
  std::string infoValue(int slot, const std::string& key) const;

  // ---- The game -----------------------------------------------------------
  // Team choice as the game carries it out (1 T, 2 CT, 5 auto, 6 spectator)
  // and class choice (1..4); each sends what the game sends.
  void gameJoinTeam(int slot, int key);
  void gameChooseClass(int slot, int key);
  // A kill: the victim dies, DeathMsg to everybody.
  void kill(int killer, int victim);
  // Round end: TextMsg with the key to everybody, then both TeamScores.
  void endRound(const std::string& key, int tScore, int ctScore);
  // Round start: every living player on a team spawns again.
  void newRound();
  // The game's Spawn (the engine's own, without hooks).
  void spawn(int slot);
  // A shot: the game's TraceLine through the hooks; the entity hit (index) or 0.
  int shoot(int shooter, int target);
  // The game asking whether receiver hears sender (hooked); what the engine
  // then holds.
  void voice(int receiver, int sender, bool listen);
  bool hears(int receiver, int sender) const;
  // A spawn-point entity; its index.
  int addEntity(const std::string& className, float x, float y, float z, float yaw = 0.0f);
  // A message the game sends (through the hooks).
  void gameMessage(int destination, const std::string& name, int targetSlot, const std::vector<Field>& fields);

  // ---- State ---------------------------------------------------------------
  edict_t* edict(int index);
  // The engine's globals as the plug-in sees them.
  const globalvars_t& globals() const;
  Client& client(int slot);
  const Client& client(int slot) const;
  int userId(int slot) const { return client(slot).userid; }
  std::string name(int slot) const;
  void setName(int slot, const std::string& name);
  void setFlags(int slot, int flags);
  void setHealth(int slot, float health);
  float health(int slot) const;
  float frags(int slot) const;
  void setFrags(int slot, float frags);
  bool dead(int slot) const;
  void setDead(int slot, bool dead);
  void setOrigin(int index, float x, float y, float z);
  std::vector<float> origin(int index) const;
  std::vector<float> velocity(int slot) const;
  void setVelocity(int slot, float x, float y, float z);
  // Counter-Strike team and model in the game's private data (0 while the
  // player has none).
  int privateTeam(int slot) const;
  int privateModel(int slot) const;
  void setPrivateTeamAndModel(int slot, int team, int model);
  bool hasPrivateData(int index) const;
  // The game frees an entity's private data (as at a level change).
  void freePrivateData(int index);
  // A text in the engine's string base, and the text of a string_t.
  string_t allocString(const std::string& text);
  std::string text(string_t offset) const;
  void setPing(int slot, int ping, int loss);

  void setCvar(const std::string& name, const std::string& value);
  std::string cvar(const std::string& name) const;
  bool hasCvar(const std::string& name) const;
  const cvar_t* cvarRecord(const std::string& name) const;
  // Registered plug-in variables in registration order.
  std::vector<std::string> registeredCvars() const;
  std::vector<std::string> serverCommandNames() const;
  // Puts every registered plug-in variable back to its default text.
  void resetPluginCvars();

  int userMessageId(const std::string& name) const;
  void pushRandom(const std::vector<int>& values);
  void pushRandomFloat(const std::vector<float>& values);

  // ---- Records ----------------------------------------------------------------
  std::vector<std::string> log() const;
  bool logged(const std::string& substring) const;
  size_t countLog(const std::string& substring) const;
  std::vector<MetaLogLine> metaLog() const;
  std::vector<std::string> consoleOf(int slot) const;
  std::vector<std::string> clientCommandsOf(int slot) const;
  // Texts handed to pfnServerCommand, and the commands the buffer ran.
  std::vector<std::string> serverCommands() const;
  std::vector<std::string> executed() const;
  std::vector<std::string> levelChanges() const;
  std::vector<Message> messages() const;
  std::vector<Message> messages(const std::string& name) const;
  // Messages a slot received (by name, or all).
  std::vector<Message> messagesTo(int slot, const std::string& name = "") const;
  std::vector<Sound> sounds() const;
  std::vector<std::string> gameChat() const;  // say lines the game printed
  std::vector<std::string> bans() const;      // "minutes id" of banid
  void clearRecords();

  // ---- Failures -------------------------------------------------------------
  std::vector<std::string> violations() const;
  void clearViolations();
  void setFailureHandler(std::function<void(const std::string&)> handler);
  // The engine's profiler (benchmarks): called on the engine thread after
  // each dispatch of a game or engine function the plug-in hooks, with the
  // function's name ("StartFrame", "ClientCommand", ...) and the time spent
  // in the plug-in's hooks (pre and post; the game's own function and the
  // hooks it runs in turn are not counted). Null: nothing is timed. Set it
  // on the engine thread.
  void setCallbackTimer(std::function<void(const char* callback, std::chrono::nanoseconds took)> timer);
  void violation(const std::string& what);

  struct Impl;

 private:
  void init(Options options);
  void start(const EntryPoints& entries);
  void handEngineFunctions(const std::vector<std::size_t>& nullSlots);

  std::unique_ptr<Impl> impl_;
  const plugin_info_t* info_ = nullptr;
  bool attached_ = false;
  META_RES lastResult_ = MRES_UNSET;
  friend struct Impl;
};

}  // namespace hlsim
