// A simulated Source dedicated server: our own stand-in for the engine and
// the game, for the tests and for a person at the console program.
//
// It loads a server plug-in library the way the engine does (dlopen,
// CreateInterface("ISERVERPLUGINCALLBACKS001"), Load with its own interface
// factories, any of whose interfaces can be withheld), and meets the plug-in
// only through the stand-in API of source/sdk/. It never links the plug-in's
// code: the library carries its own copy of everything.
//
// What it plays: map start (LevelInit, ServerActivate), frames with engine
// time (GameFrame, then the command buffer), clients (connect with a name and
// an address, a steam id that validates later, put in server, disconnect),
// client commands and server console commands with argc/argv/args, the game
// events "round_start", "round_end" and "player_changename", user messages
// decoded per recipient, and the command buffer: "kickid" and "banid ...
// kick" remove the client, "exec" runs a file of the game's cfg folder,
// "changelevel" changes the map, "<variable> <value>" sets a variable.
//
// It records everything (copies, read from any thread) and fails loudly on
// what a real engine punishes: a state-changing call off the engine thread,
// an entity index out of range, a user message over 255 bytes, a user message
// begun inside another. Each failure is recorded (violations()) and handed to
// the failure callback; without one the process aborts with the reason.
//
// The engine thread is the thread that constructed the server. One server
// exists at a time (the interface factories are plain functions).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class IServerPluginCallbacks;
struct edict_t;
class ConCommand;

namespace zvsim {

// User message numbers of the simulated game.
constexpr int kMsgTextMsg = 3;
constexpr int kMsgHudMsg = 5;
constexpr int kMsgShowMenu = 10;
constexpr int kMsgShake = 11;
// The largest user message the engine sends.
constexpr int kMaxUserMessageBytes = 255;
// Client slots the server has room for.
constexpr int kMaxClientSlots = 64;

class SourceServer {
 public:
  // A print in a client's chat area or centre (message 3) or a HUD text
  // (message 5, type 4).
  struct TextMessage {
    int slot;
    int msgType;
    int type;
    std::string text;
  };
  // One menu message as it arrived.
  struct MenuMessage {
    int slot;
    int keys;
    int seconds;
    bool more;
    std::string text;
  };
  // A menu as the client shows it: its pieces joined.
  struct Menu {
    int slot;
    int keys;
    int seconds;
    std::string text;
  };
  struct Shake {
    int slot = 0;
    bool start = false;
    float amplitude = 0.0f;
    float frequency = 0.0f;
    float duration = 0.0f;
  };
  // A state-changing call on a client's game entity ("NetworkStateChanged",
  // "SetHealth 90", "SetTeamNumber 2", "SetModelNumber 4").
  struct EntityCall {
    int slot;
    std::string call;
  };
  struct ConsoleLine {
    int slot;
    std::string text;
  };
  struct ClientCommand {  // made to run in a client's console by the plug-in
    int slot;
    std::string text;
  };
  struct Chat {  // a chat line the engine's own say/say_team shows
    int slot;    // 0: the server console
    bool team;
    std::string text;
  };
  struct Voice {
    int slot;
    bool start;
  };
  struct Ban {
    int minutes;
    std::string id;  // user id or steam id as given
  };
  struct Removal {  // a client the server removed
    int slot;
    int userId;
    std::string name;
    std::string why;  // "kickid", "banid"
  };
  struct Registration {
    std::string name;
    int flags;
    std::string help;
    bool command;
  };
  // What became of a client command.
  enum class CommandOutcome { Hooked, PluginStopped, ToGame, Refused };

  explicit SourceServer(const std::string& gameName = "cstrike");
  ~SourceServer();
  SourceServer(const SourceServer&) = delete;
  SourceServer& operator=(const SourceServer&) = delete;

  static SourceServer* current();

  // ---- The plug-in -----------------------------------------------------
  // Takes one of the engine's own commands (say, say_team, +voicerecord,
  // -voicerecord) out of the console: an engine that lacks it.
  void removeEngineCommand(const std::string& name);
  // An interface the factories will not hand out (before load).
  void withhold(const std::string& interfaceName);
  void clearWithheld();
  // dlopen, CreateInterface, Load. False (with why) when any step fails; a
  // library whose Load failed is closed again.
  bool load(const std::string& libraryPath, std::string* why = nullptr);
  // Unload, drop every command and variable the plug-in registered, and
  // (closeLibrary) dlclose. After an unload without closing, unload(true)
  // or the end of the server closes the library. Game-event listeners stay
  // registered until the plug-in removes them, as in a real engine: an event
  // for one left behind is a failure (the engine would call into code that
  // is gone).
  void unload(bool closeLibrary = true);
  bool loaded() const;
  std::string pluginDescription();
  IServerPluginCallbacks* plugin() const;

  // ---- Maps and frames ---------------------------------------------------
  // Map end of the running map (LevelShutdown), then LevelInit and
  // ServerActivate of the new one; clients in game are put in server again.
  void changeLevel(const std::string& map, int maxClients = 32);
  void shutdownLevel();
  const std::string& mapName() const { return map_; }
  int maxClients() const { return maxClients_; }
  // One frame: the engine time moves on, GameFrame, pending validations, the
  // command buffer, a pending level change.
  void frame(float seconds = 0.015f);
  // Frames of `step` engine seconds, each followed by as much real time, so
  // that the plug-in's own threads keep pace with the engine time.
  void runFor(float engineSeconds, float step = 0.05f);
  // The same until pred() holds (checked after each frame); false when it
  // did not within maxEngineSeconds.
  bool runUntil(const std::function<bool()>& pred, float maxEngineSeconds, float step = 0.05f);
  float time() const;
  void setTime(float seconds);
  // Real seconds runFor and runUntil spend per engine second (1: the engine
  // runs at wall-clock speed; 2: at half speed, so that the plug-in's
  // threads see the engine time in finer steps).
  void setPace(float realPerEngineSecond);

  // ---- Clients -----------------------------------------------------------------
  // The lowest free slot (1..maxClients) or 0 when the server is full or the
  // plug-in refused the client.
  int connect(const std::string& name, const std::string& address = "10.0.0.1:27005", bool bot = false);
  void putInServer(int slot);
  // The steam id the engine reports from now on (after `delay` engine
  // seconds when given).
  void validate(int slot, const std::string& steamId, float delay = 0.0f);
  // connect + putInServer + validate.
  int join(const std::string& name, const std::string& steamId, const std::string& address = "10.0.0.1:27005");
  void disconnect(int slot);
  // A new name: the "player_changename" event.
  void rename(int slot, const std::string& newName);
  bool connected(int slot) const;
  int userId(int slot) const;
  std::string name(int slot) const;
  int slotOfUserId(int userId) const;
  void setTeam(int slot, int team);
  void setDead(int slot, bool dead);
  void setHLTV(int slot, bool hltv);
  void setHealth(int slot, int health);
  void setEngineModel(int slot, int model);
  // Where the client's player stands (world units).
  void setPosition(int slot, float x, float y, float z);
  int health(int slot) const;
  int engineTeam(int slot) const;
  int engineModel(int slot) const;
  // Network figures: latency (seconds) and loss (0..1); without a channel
  // the engine has no network info for the client.
  void setNetwork(int slot, float latency, float loss, bool hasChannel = true);
  // A console variable the client reports (e.g. "cl_cmdrate").
  void setClientConVar(int slot, const std::string& name, const std::string& value);

  // ---- Commands and events -------------------------------------------------------
  CommandOutcome clientCommand(int slot, const std::string& line);
  // A line typed at the server console, run now.
  void serverCommand(const std::string& line);
  // Appends to the command buffer (run at the end of the next frame).
  void queueServerCommand(const std::string& text);
  void fireEvent(const std::string& name, const std::map<std::string, std::string>& keys);

  // ---- Console variables and commands ------------------------------------------------
  bool hasVar(const std::string& name) const;
  std::string var(const std::string& name) const;  // "" when unknown
  void setVar(const std::string& name, const std::string& value);
  std::vector<Registration> registrations() const;  // in registration order
  // Registered now (the engine's own and the plug-in's), newest first.
  std::vector<std::string> commandNames() const;
  int listenerCount() const;  // game-event registrations (stale ones included)

  // ---- Files -----------------------------------------------------------------------
  const std::string& gameDir() const { return gameDir_; }
  // Renames the game directory (its last component): what the engine
  // reports from now on. A test knob; a real server never changes it.
  void setGameDirectory(const std::string& gameName);
  void writeGameFile(const std::string& relativePath, const std::string& content) const;
  std::string readGameFile(const std::string& relativePath) const;
  bool gameFileExists(const std::string& relativePath) const;

  // ---- Records ---------------------------------------------------------------------------
  std::vector<std::string> log() const;
  bool containsLog(const std::string& text) const;
  size_t countLog(const std::string& text) const;
  std::vector<std::string> serverCommandsRun() const;  // every buffer line as run
  std::vector<std::string> serverCommandsQueued() const;  // ServerCommand texts as given
  // Engine time at which the plug-in first queued that text; -1 when never.
  float queuedAt(const std::string& text) const;
  std::vector<TextMessage> textMessages() const;
  std::vector<std::string> chatTo(int slot) const;  // message 3, type 3, to that slot
  std::vector<MenuMessage> menuMessages() const;
  std::vector<Menu> menus() const;
  std::vector<Shake> shakes() const;
  std::vector<EntityCall> entityCalls() const;  // in the order made
  std::vector<ConsoleLine> consoleLines() const;
  std::vector<std::string> consoleOf(int slot) const;
  std::vector<ClientCommand> clientCommandsRun() const;
  std::vector<std::string> clientCommandsOf(int slot) const;
  std::vector<Chat> chat() const;
  std::vector<Voice> voice() const;
  std::vector<Ban> bans() const;
  std::vector<Removal> removals() const;
  std::vector<std::string> levelChanges() const;
  std::vector<std::string> gameCommands() const;  // client commands the game handled
  int randomSeeds() const;  // SetSeed calls
  std::vector<std::string> violations() const;
  std::string transcript() const;  // everything above, one line each
  void clearRecords();

  // Off: the server keeps no records (benchmarks); failures are still
  // reported.
  void setRecording(bool on);

  // ---- Direct calls (benchmarks) -----------------------------------------------------
  // Sets the arguments and the command client as a client command does, so
  // that a benchmark can call the plug-in's ClientCommand or a registered
  // command itself; the arguments stay set until the next command.
  void prepareClientCommand(int slot, const std::string& line);
  edict_t* edictOf(int slot);
  // The command the engine runs for a name (the newest registration).
  ConCommand* command(const std::string& name);

  void setFailureCallback(std::function<void(const std::string&)> callback);
  // The engine's profiler (benchmarks): called on the engine thread after
  // each call into the plug-in's callbacks (GameFrame, ClientConnect,
  // ClientPutInServer, ClientActive, NetworkIDValidated, ClientDisconnect,
  // ClientCommand, LevelInit, ServerActivate, LevelShutdown, a game event,
  // and a command the plug-in registered, by its name) with how long the
  // call took. Null: nothing is timed. Set it on the engine thread.
  void setCallbackTimer(std::function<void(const char* callback, std::chrono::nanoseconds took)> timer);
  // Called with every transcript line as it is recorded (console program).
  void setRecordObserver(std::function<void(const std::string&)> observer);

  class Impl;
  // The engine inside, for the engine's own commands (not for tests).
  Impl* implForCommands();

 private:
  void applyValidations();

  std::unique_ptr<Impl> impl_;
  std::string scratchDir_;
  std::string gameDir_;
  std::string map_;
  int maxClients_ = 32;
  float pace_ = 1.0f;
};

}  // namespace zvsim
