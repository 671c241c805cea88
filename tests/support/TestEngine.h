// The in-memory engine of the core's tests and benchmarks.
//
// One TestEngine stands in for a game server while it exists (at most one
// at a time). It provides:
//  - the engine-specific engine access functions of EngineAccess.h
//    (UTIL_IsValidPlayer, UTIL_GetName, UTIL_GetCvarInt, ...),
//  - the ENG_ primitives of EnginePrimitives.h (through which the core's
//    state-changing UTIL_ functions reach the engine),
//  - the stand-in Source API of source/sdk/ that the core's Source bodies
//    call (the global `engine`, edicts and player entities),
// and records everything the core makes the engine do, for assertions.
//
// Engine thread. The thread that constructs the TestEngine (or later calls
// makeThisTheEngineThread()) is the engine thread; it is also made the
// core's engine thread (zv::setEngineThread). An ENG_ primitive or a
// state-changing stand-in call (ChangeLevel, ClientPrintf, ServerCommand,
// ClientCommand, LogPrint, Teleport, SetAbsVelocity, NetworkStateChanged)
// arriving on another thread is a violation: it is recorded (violations())
// and the failure callback is called (CoreTestFixture maps it to
// ADD_FAILURE). Reads may come from any thread. The engine is thread-safe.
//
// Clients. Each slot 1..32 has an engine-side client: an edict (index =
// slot) leading to a player entity, name, steam id ("STEAM_ID_PENDING" until
// validate()), engine user id (-1 until validate()), address, team, health
// (100), position, velocity, dead, HLTV, bot, ping (50), loss (0) and
// whether it has a network channel. The engine knows a client (player info
// exists: UTIL_IsValidPlayer) from connect() to disconnect().
//
// Driving the core. connect/validate/putInServer/disconnect, mapStart,
// mapEnd, frame and tick do what an engine adapter does, on the calling
// thread (call them on the engine thread, not holding the core mutex); each
// takes the core mutex for its core steps:
//   connect(slot, name, addr)  engine client appears; zv_SlotConnect
//   validate(slot, id, uid)    the engine now reports the steam id and user
//                              id; the core picks them up at its next tick
//   putInServer(slot)          zv_SlotPutInServer
//   disconnect(slot)           UTIL_Disconnect; engine client disappears
//   mapStart(map, maxClients)  zv_LevelInit + zv_ServerActivate (map cycle,
//                              reset, game kind, the link listener when the
//                              INI file's Ircbot section enables it, reload
//                              job at +0.5 s); no timer thread is started
//   mapEnd()                   zv_LevelShutdown
//   frame()                    runs every call queued for the engine thread
//                              (a plug-in's frame keeps to the frame budget:
//                              zv::drainEngineQueue)
//   tick()                     makes sure the engine time is past nexttime,
//                              then zv_TimerTick and frame()
//   runFor(seconds)            advances the engine time in 0.5 s steps like
//                              the timer thread, zv_TimerTick + frame() each
//   runOnTimerThread(fn)       fn on a separate thread under the core mutex,
//                              joined; engine calls made there are queued
//                              until frame()
// The engine does not act on commands by itself: a "kickid" server command
// is only recorded; a test disconnects the client when it wants that.
//
// Records are copies (vectors of small structs or strings) and keep every
// text exactly as the core handed it over (line ends included).
//
// For a whole core (engine + managers + error log) without GoogleTest see
// CoreHarness.h; the gtest fixtures are in CoreTestFixture.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineAccess.h"
#include "PlayerTable.h"
#include "eiface.h"

class TestEngine {
 public:
  // Addressee of a record that went to every player.
  static constexpr int kAll = 0;

  struct Print {
    int slot;  // kAll for UTIL_ClientPrintTotal
    int type;  // kPrintChat or kPrintCenter
    std::string text;
  };
  struct ConsolePrint {
    int slot;  // the client (System_Response with a client, engine->ClientPrintf)
    std::string text;
  };
  struct ClientCommand {
    int slot;
    std::string text;
  };
  struct HudMessage {
    hudtextparms_t params;
    std::string text;
  };
  struct Menu {
    int slot;
    int validKeys;
    int seconds;
    std::string text;
  };
  struct LevelChange {
    std::string map;
    std::string landmark;  // "" when none was given
  };
  struct Teleport {
    int slot;
    Vector from;
    Vector to;
    bool anglesGiven;
    bool velocityGiven;
  };
  struct VelocityChange {
    int slot;
    Vector from;
    Vector to;
  };
  struct Shake {
    int slot;
    bool start;
  };
  struct CvarSet {
    std::string name;
    float value;
  };
  struct Switch {
    int slot;
    int team;
    int cls;
  };
  struct HealthSet {
    int slot;
    int from;
    int to;
  };

  // Engine-side state of one client slot.
  struct Client {
    bool connected = false;
    std::string name;
    std::string steamId = "STEAM_ID_PENDING";
    int userId = -1;
    std::string address;
    int team = 0;         // team index reported by the engine
    int engineTeam = 0;   // team number in the game's player object
    int engineModel = 0;  // class number in the game's player object
    int health = 100;
    Vector position;
    Vector velocity;
    QAngle angles;
    bool dead = false;
    bool hltv = false;
    bool bot = false;
    bool hasNetChannel = true;
    int ping = 50;
    int loss = 0;
  };

  // gameName is the last component of the game directory (it decides the
  // game kind: "cstrike" 17). The directory is a fresh temporary one, with
  // cfg/ and addons/zelvarin/ created; it is removed by the destructor.
  explicit TestEngine(const std::string& gameName = "cstrike");
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  // The engine that exists now (aborts when there is none).
  static TestEngine& current();
  static TestEngine* currentOrNull();

  // ---- Engine thread and violations ---------------------------------------
  void makeThisTheEngineThread();
  bool onEngineThread() const;
  // Called with a description of every violation (off-thread engine call).
  void setFailureCallback(std::function<void(const std::string&)> callback);
  std::vector<std::string> violations() const;
  void clearViolations();

  // ---- Driving the core (see the header comment) --------------------------
  void connect(int slot, const std::string& name, const std::string& address = "10.0.0.1:27005");
  void validate(int slot, const std::string& steamId, int userId);
  void putInServer(int slot);
  void disconnect(int slot);
  // connect + putInServer + validate + tick: a player fully in the game,
  // validated and through the join checks.
  void join(int slot, const std::string& name, const std::string& steamId, int userId,
            const std::string& address = "10.0.0.1:27005");
  void mapStart(const std::string& mapName, int maxClients = kMaxClients);
  void mapEnd();
  void frame();
  void tick();
  void runFor(float seconds);
  void runOnTimerThread(const std::function<void()>& fn);

  // ---- Engine-side state ----------------------------------------------------
  player_t* player(int slot) const;  // &players[slot]
  edict_t* edictOf(int slot);        // null outside 1..32
  Client client(int slot) const;     // copy; a default Client outside 1..32
  void setName(int slot, const std::string& name);
  void setTeam(int slot, int team);
  void setEngineTeamAndModel(int slot, int team, int model);
  void setHealth(int slot, int health);
  void setPosition(int slot, const Vector& position);
  void setVelocity(int slot, const Vector& velocity);
  void setDead(int slot, bool dead);
  void setHLTV(int slot, bool hltv);
  void setBot(int slot, bool bot);
  void setNetChannel(int slot, bool present);
  void setPingAndLoss(int slot, int ping, int loss);
  int health(int slot) const;
  Vector position(int slot) const;
  Vector velocity(int slot) const;

  // ---- Console variables ----------------------------------------------------
  // Starts with every variable of zv_ConVarTable at its default, plus
  // "mp_timelimit" ("30") and "mapcyclefile" ("mapcycle.txt"). Values are
  // texts; integer reads give (int) of the float value, as the engine does.
  // A name the store does not hold: zv_ReportUnknownCvar, and 0 / 0.0 / "".
  void setCvar(const std::string& name, const std::string& value);  // adds it when new
  void removeCvar(const std::string& name);
  bool hasCvar(const std::string& name) const;
  std::string cvar(const std::string& name) const;  // "" when unknown

  // ---- Engine time ------------------------------------------------------------
  // Starts at 10.0 seconds and only moves when the test moves it (setTime,
  // advance, tick, runFor).
  float time() const;
  void setTime(float seconds);
  void advance(float seconds);

  // ---- Random numbers ---------------------------------------------------------
  // Deterministic (seed 1) unless reseeded. Values pushed with
  // pushRandomResults are returned first, in order (clamped to the range).
  void seedRandom(uint32_t seed);
  void pushRandomResults(const std::vector<int>& values);

  // ---- Files ------------------------------------------------------------------
  const std::string& gameDir() const { return gameDir_; }
  // The game directory the engine reports from now on (files stay where
  // gameDir() says): a game server moved to another game.
  void setReportedGameDir(const std::string& dir);
  // A temporary directory of the engine's own (not the game directory):
  // the fixture's error log lives there.
  const std::string& scratchDir() const { return scratchDir_; }
  std::string errorLogPath() const;  // <scratch>/zelvarin_error.txt
  std::string errorLogText() const;  // "" when the file does not exist
  void writeGameFile(const std::string& relativePath, const std::string& content) const;
  std::string readGameFile(const std::string& relativePath) const;  // "" when missing
  bool gameFileExists(const std::string& relativePath) const;

  // ---- Records ------------------------------------------------------------------
  std::vector<std::string> serverCommands() const;
  std::vector<ClientCommand> clientCommands() const;
  std::vector<std::string> clientCommandsOf(int slot) const;
  std::vector<Print> prints() const;
  std::vector<std::string> chatTo(int slot) const;     // type 3 to that slot only
  std::vector<std::string> centreTo(int slot) const;   // type 4 to that slot only
  std::vector<std::string> chatToAll() const;          // type 3 to every player
  std::vector<std::string> centreToAll() const;        // type 4 to every player
  std::vector<ConsolePrint> consolePrints() const;
  std::vector<std::string> consoleOf(int slot) const;
  std::vector<HudMessage> hudMessages() const;
  std::vector<Menu> menus() const;
  std::vector<LevelChange> levelChanges() const;
  std::vector<Teleport> teleports() const;
  std::vector<VelocityChange> velocityChanges() const;
  std::vector<Shake> shakes() const;
  std::vector<CvarSet> cvarSets() const;
  std::vector<Switch> switches() const;
  std::vector<HealthSet> healthSets() const;
  // Server log lines (UTIL_LogPrintf, System_Response without a client,
  // engine->LogPrint, library warnings routed by the fixture), as written.
  std::vector<std::string> logLines() const;
  bool containsLog(const std::string& substring) const;
  size_t countLog(const std::string& substring) const;
  // Everything recorded, in one text per kind, for failure messages.
  std::string dump() const;

  void clearRecords();  // every record below
  void clearServerCommands();
  void clearClientCommands();
  void clearPrints();
  void clearConsolePrints();
  void clearHudMessages();
  void clearMenus();
  void clearLevelChanges();
  void clearTeleports();
  void clearVelocityChanges();
  void clearShakes();
  void clearCvarSets();
  void clearSwitches();
  void clearHealthSets();
  void clearLog();

  // A HLPR_WarningSink that appends the warning to the current engine's log
  // (from any thread).
  static void warningSink(const char* message);

  // ---- Used by the engine bodies (TestEngine.cpp); not for tests -----------
  class Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::string scratchDir_;
  std::string gameDir_;
};
