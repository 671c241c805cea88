/*
 * Stands in for the game engine in tests. Only one TestEngine may exist at a time; its Impl
 * implements the engine server interface, holds the client state, edicts and player entities of
 * each slot, the console variables, the time and a random source, and records each output call the
 * core makes. While it lives, the global engine pointer and g_current point at it. The free UTIL_
 * and ENG_ functions reach it through currentOrNull and return defaults or do nothing when there
 * is none. The driving methods take the core lock and call into the core, and the engine-side
 * calls record a violation when they run off the recorded engine thread. One mutex, m, guards all
 * of Impl's state.
 */
#include "TestEngine.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "ConVars.h"
#include "CoreThreading.h"
#include "EnginePrimitives.h"
#include "Lifecycle.h"

// The engine server interface of the process: the current TestEngine.
IVEngineServer* engine = nullptr;

namespace {

// Set by the constructor with a compare-exchange so that a second live engine aborts, and cleared
// by the destructor.
std::atomic<TestEngine*> g_current{nullptr};

// Engine time when a TestEngine starts (above 0, so the first tick of a map
// started at once is not held back by nexttime 0).
constexpr float kStartTime = 10.0f;
// How far tick() moves the time past nexttime when it is not past already.
constexpr float kTickNudge = 0.01f;
// Step of runFor: the timer thread polls twice per second.
constexpr float kTimerStep = 0.5f;
// The engine's buffers: menu texts and the game directory are cut to 511.
constexpr size_t kEngineTextMax = 511;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The engine's integer view of a variable: (int) of its float value.
int cvarIntOf(const std::string& text) {
  // atof gives 0 for text that is not a number. NaN (v != v) also gives 0, and values beyond the
  // int range are clamped before the cast, because casting an out-of-range double is undefined.
  // "1e10" gives 2147483647, and "-3.9" gives -3 by truncation toward zero.
  const double v = std::atof(text.c_str());
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

std::string describeVector(const Vector& v) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "(%g, %g, %g)", v.x, v.y, v.z);
  return buf;
}

}  // namespace

// ---- The engine's inside ------------------------------------------------------

class TestEngine::Impl : public IVEngineServer {
 public:
  // The player entity of one client slot.
  class Entity : public CBaseEntity {
   public:
    // Impl's constructor sets the back pointer and the slot once, and every accessor reads that
    // slot's Client under Impl's mutex.
    Impl* impl = nullptr;
    int slot = 0;

    Vector GetAbsOrigin() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].position;
    }
    Vector GetAbsVelocity() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].velocity;
    }
    // A null argument leaves that part unchanged. The record keeps the position before and after
    // the call and whether angles or velocity were given. The thread check comes before the lock
    // because checkThread takes m itself.
    void Teleport(const Vector* newPosition, const QAngle* newAngles, const Vector* newVelocity) override {
      impl->checkThread("CBaseEntity::Teleport");
      std::lock_guard<std::mutex> g(impl->m);
      Client& c = impl->clients[slot];
      const Vector from = c.position;
      if (newPosition != nullptr) c.position = *newPosition;
      if (newAngles != nullptr) c.angles = *newAngles;
      if (newVelocity != nullptr) c.velocity = *newVelocity;
      impl->teleports.push_back({slot, from, c.position, newAngles != nullptr, newVelocity != nullptr});
    }
    void SetAbsVelocity(const Vector& velocity) override {
      impl->checkThread("CBaseEntity::SetAbsVelocity");
      std::lock_guard<std::mutex> g(impl->m);
      Client& c = impl->clients[slot];
      // The old velocity goes into the record before it is overwritten.
      impl->velocityChanges.push_back({slot, c.velocity, velocity});
      c.velocity = velocity;
    }
    void NetworkStateChanged() override { impl->checkThread("CBaseEntity::NetworkStateChanged"); }
    bool IsPlayer() const override { return true; }
    bool IsBot() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].bot;
    }
  };

  // Each of the kMaxPlayerSlots entities and edicts learns its own index once. The variables start
  // from the core's table of defaults, and mp_timelimit and mapcyclefile are assigned after the
  // table, so those two values win over anything the table gives them.
  Impl() {
    for (int i = 0; i < kMaxPlayerSlots; ++i) {
      entities[i].impl = this;
      entities[i].slot = i;
      edicts[i].m_iIndex = i;
    }
    // Entry 0 is the world: never free, no player behind it.
    edicts[0].m_fStateFlags = 0;
    size_t count = 0;
    const ConVarDef* table = zv_ConVarTable(count);
    for (size_t i = 0; i < count; ++i) cvars[table[i].name] = table[i].defaultValue;
    cvars["mp_timelimit"] = "30";
    cvars["mapcyclefile"] = "mapcycle.txt";
  }

  // Records a violation when the caller is not on the engine thread.
  void checkThread(const char* call) {
    // The failure callback is copied under m and called only after the lock is released. A
    // callback that calls back into the engine, such as violations(), therefore does not deadlock
    // on the non-recursive mutex.
    std::function<void(const std::string&)> callback;
    std::string what;
    {
      std::lock_guard<std::mutex> g(m);
      if (std::this_thread::get_id() == engineThread) return;
      what = std::string(call) + " called off the engine thread";
      violations.push_back(what);
      callback = failure;
    }
    if (callback) callback(what);
  }

  // The same path as checkThread, for other broken rules such as a bad slot: the message is
  // recorded, then the callback runs outside the lock.
  void fail(const std::string& what) {
    std::function<void(const std::string&)> callback;
    {
      std::lock_guard<std::mutex> g(m);
      violations.push_back(what);
      callback = failure;
    }
    if (callback) callback(what);
  }

  // Slot of an edict of this engine, or 0.
  int slotOfEdict(const edict_t* e) const {
    // The search starts at 1, so the world edict and pointers that are not in the array both give
    // 0.
    for (int i = 1; i < kMaxPlayerSlots; ++i) {
      if (e == &edicts[i]) return i;
    }
    return 0;
  }

  // Slot of a player whose edict is this engine's and whose client is
  // connected (the engine has player info for it), or 0. Caller holds m.
  int knownSlot(const player_t* p) const {
    if (p == nullptr || p->edict == nullptr) return 0;
    const int slot = slotOfEdict(p->edict);
    // A disconnected slot counts as unknown even though its edict stays in the array.
    return slot != 0 && clients[slot].connected ? slot : 0;
  }

  // Player slots are 1..kMaxClients; entry 0 of the arrays is the world.
  bool validSlot(int slot) const { return slot >= 1 && slot <= kMaxClients; }

  // ---- IVEngineServer ----
  float Time() override {
    std::lock_guard<std::mutex> g(m);
    return time;
  }
  void ChangeLevel(const char* s1, const char* s2) override {
    checkThread("IVEngineServer::ChangeLevel");
    std::lock_guard<std::mutex> g(m);
    levelChanges.push_back({s1 != nullptr ? s1 : "", s2 != nullptr ? s2 : ""});
  }
  void ClientPrintf(edict_t* e, const char* text) override {
    checkThread("IVEngineServer::ClientPrintf");
    std::lock_guard<std::mutex> g(m);
    const int slot = slotOfEdict(e);
    // A print to an unknown or disconnected slot, or with null text, is dropped without a record.
    if (slot != 0 && clients[slot].connected && text != nullptr) consolePrints.push_back({slot, text});
  }
  // Unlike slotOfEdict, this includes entry 0 and returns -1 for an edict that does not belong to
  // this engine.
  int IndexOfEdict(const edict_t* e) override {
    for (int i = 0; i < kMaxPlayerSlots; ++i) {
      if (e == &edicts[i]) return i;
    }
    return -1;
  }
  edict_t* PEntityOfEntIndex(int index) override {
    // Any index in range returns its edict, whether or not a client is connected there.
    if (index < 0 || index >= kMaxPlayerSlots) return nullptr;
    return &edicts[index];
  }
  void ServerCommand(const char* text) override {
    checkThread("IVEngineServer::ServerCommand");
    std::lock_guard<std::mutex> g(m);
    if (text != nullptr) serverCommands.push_back(text);
  }
  void ClientCommand(edict_t* e, const char* text) override {
    checkThread("IVEngineServer::ClientCommand");
    std::lock_guard<std::mutex> g(m);
    const int slot = slotOfEdict(e);
    if (slot != 0 && clients[slot].connected && text != nullptr) clientCommands.push_back({slot, text});
  }
  void LogPrint(const char* text) override {
    checkThread("IVEngineServer::LogPrint");
    std::lock_guard<std::mutex> g(m);
    if (text != nullptr) log.push_back(text);
  }
  void GetGameDir(char* buf, int maxLength) override {
    if (buf == nullptr || maxLength <= 0) return;
    // snprintf cuts the directory to maxLength - 1 characters and always adds the terminator.
    std::snprintf(buf, static_cast<size_t>(maxLength), "%s", gameDir.c_str());
  }

  // Guards every field below; it is mutable so that const readers can lock it.
  mutable std::mutex m;
  std::thread::id engineThread;
  std::function<void(const std::string&)> failure;
  std::vector<std::string> violations;
  std::string gameDir;

  Client clients[kMaxPlayerSlots];
  edict_t edicts[kMaxPlayerSlots];
  Entity entities[kMaxPlayerSlots];
  std::map<std::string, std::string> cvars;
  // Starts at kStartTime and is changed only by tick, advance and setTime.
  float time = kStartTime;
  // The fixed seed 1 makes unscripted random results repeat from run to run until seedRandom
  // changes the seed.
  std::mt19937 rng{1};
  // Values from pushRandomResults, handed out first in, first out before the generator is used.
  std::deque<int> scriptedRandom;

  std::vector<std::string> serverCommands;
  std::vector<TestEngine::ClientCommand> clientCommands;
  std::vector<Print> prints;
  std::vector<ConsolePrint> consolePrints;
  std::vector<HudMessage> hudMessages;
  std::vector<Menu> menus;
  std::vector<LevelChange> levelChanges;
  std::vector<Teleport> teleports;
  std::vector<VelocityChange> velocityChanges;
  std::vector<Shake> shakes;
  std::vector<CvarSet> cvarSets;
  std::vector<Switch> switches;
  std::vector<HealthSet> healthSets;
  std::vector<std::string> log;
};

// ---- Construction ------------------------------------------------------------

TestEngine::TestEngine(const std::string& gameName) : impl_(std::make_unique<Impl>()) {
  TestEngine* expected = nullptr;
  // g_current is set only if it was null. Otherwise expected receives the other engine and the
  // process aborts, because the global engine pointer can name only one engine.
  if (!g_current.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "TestEngine: a second engine was created while one exists\n");
    std::abort();
  }
  // mkdtemp replaces the six X's in place, so the array must be writable. The scratch directory
  // holds the game directory and the error log, and the destructor removes it whole.
  char pattern[] = "/tmp/zv-engine-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("TestEngine: mkdtemp");
    std::abort();
  }
  scratchDir_ = pattern;
  gameDir_ = scratchDir_ + "/" + gameName;
  std::filesystem::create_directories(gameDir_ + "/cfg");
  std::filesystem::create_directories(gameDir_ + "/addons/zelvarin");
  impl_->gameDir = gameDir_;
  // engine is published only after the game directory exists, and the constructing thread becomes
  // the engine thread.
  engine = impl_.get();
  makeThisTheEngineThread();
}

TestEngine::~TestEngine() {
  // Clearing engine and g_current first means the free functions see no engine before the files go
  // away. remove_all's error goes into an error_code, so the destructor does not throw.
  engine = nullptr;
  g_current.store(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(scratchDir_, ignored);
}

TestEngine& TestEngine::current() {
  // Aborts when no engine exists; currentOrNull is the form that accepts having none.
  TestEngine* e = g_current.load();
  if (e == nullptr) {
    std::fprintf(stderr, "TestEngine::current(): no engine exists\n");
    std::abort();
  }
  return *e;
}

TestEngine* TestEngine::currentOrNull() { return g_current.load(); }

// ---- Engine thread and violations ----------------------------------------------

void TestEngine::makeThisTheEngineThread() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->engineThread = std::this_thread::get_id();
  }
  // Both the engine's own thread record and the core's record are set here, so the two agree on
  // which thread is the engine thread.
  zv::setEngineThread();
}

bool TestEngine::onEngineThread() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->engineThread == std::this_thread::get_id();
}

// The callback runs on whichever thread broke the rule, outside the engine's lock.
void TestEngine::setFailureCallback(std::function<void(const std::string&)> callback) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->failure = std::move(callback);
}

std::vector<std::string> TestEngine::violations() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->violations;
}

void TestEngine::clearViolations() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->violations.clear();
}

// ---- Driving the core ------------------------------------------------------------

void TestEngine::connect(int slot, const std::string& name, const std::string& address) {
  // An invalid slot is recorded as a violation and nothing else changes.
  if (!impl_->validSlot(slot)) {
    impl_->fail("connect: slot " + std::to_string(slot) + " is outside 1..32");
    return;
  }
  // The core lock is held across both the engine-side reset and the core's connect call, so no
  // other holder of the core lock sees a slot that is half connected.
  zv::CoreLock lock;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    Client fresh;
    fresh.connected = true;
    fresh.name = name;
    fresh.address = address;
    // Assigning a fresh Client resets everything a previous occupant of the slot left behind.
    impl_->clients[slot] = fresh;
    impl_->edicts[slot].m_fStateFlags = 0;
    // The edict's entity pointer makes the slot's Entity reachable from the edict.
    impl_->edicts[slot].m_pUnk = &impl_->entities[slot];
  }
  edict_t* e = &impl_->edicts[slot];
  // IndexOfEdict(e) equals slot here, because e is this engine's edict for that slot.
  zv_SlotConnect(UTIL_PlayerByIndex(impl_->IndexOfEdict(e)), e, impl_->IndexOfEdict(e), StringEx(address));
}

void TestEngine::validate(int slot, const std::string& steamId, int userId) {
  if (!impl_->validSlot(slot)) {
    impl_->fail("validate: slot " + std::to_string(slot) + " is outside 1..32");
    return;
  }
  // Only engine-side data changes here, and the core reads it later through UTIL_GetSteamID and
  // UTIL_GetServerID; that is why no core lock is taken.
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot].steamId = steamId;
  impl_->clients[slot].userId = userId;
}

void TestEngine::putInServer(int slot) {
  if (!impl_->validSlot(slot)) {
    impl_->fail("putInServer: slot " + std::to_string(slot) + " is outside 1..32");
    return;
  }
  zv::CoreLock lock;
  zv_SlotPutInServer(UTIL_PlayerByIndex(slot));
}

void TestEngine::disconnect(int slot) {
  if (!impl_->validSlot(slot)) {
    impl_->fail("disconnect: slot " + std::to_string(slot) + " is outside 1..32");
    return;
  }
  zv::CoreLock lock;
  // The core is told about the disconnect while the slot is still connected, so UTIL_ calls made
  // during it still find the client; the slot is cleared only afterwards.
  UTIL_Disconnect(UTIL_PlayerByIndex(slot));
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot] = Client();
  // The edict goes back to free and loses its entity.
  impl_->edicts[slot].m_fStateFlags = FL_EDICT_FREE;
  impl_->edicts[slot].m_pUnk = nullptr;
}

void TestEngine::join(int slot, const std::string& name, const std::string& steamId, int userId,
                      const std::string& address) {
  // validate runs after putInServer, so the steam id and user id become visible only then, and the
  // closing tick lets the core act on them.
  connect(slot, name, address);
  putInServer(slot);
  validate(slot, steamId, userId);
  tick();
}

void TestEngine::mapStart(const std::string& mapName, int maxClients) {
  // Each step takes the core mutex itself; the link step must run without it.
  zv_LevelInit(StringEx(mapName));
  zv_ServerActivate(maxClients);
}

void TestEngine::mapEnd() { zv_LevelShutdown(); }

// Every queued call, whatever the frame budget: a test looks at the records
// right after. The plug-ins' frames (and the benchmarks) run
// zv::drainEngineQueue(), which keeps to the budget.
void TestEngine::frame() { zv::drainWholeEngineQueue(); }

void TestEngine::tick() {
  {
    zv::CoreLock lock;
    std::lock_guard<std::mutex> g(impl_->m);
    // nexttime is read under the core lock. The time moves just past nexttime only when it is not
    // already past it: with nexttime 12.0 and time 11.5 the time becomes 12.01, while a time of 13
    // stays as it is.
    if (!(impl_->time > nexttime)) impl_->time = nexttime + kTickNudge;
  }
  // Both locks have been released by the time the timer tick and the queue drain run.
  zv_TimerTick();
  frame();
}

void TestEngine::runFor(float seconds) {
  float elapsed = 0.0f;
  while (elapsed < seconds) {
    // Steps are at most kTimerStep long: runFor(1.2) advances 0.5, 0.5 and then 0.2, ticking and
    // draining the queue after each step, and runFor(0) does nothing.
    const float step = std::min(kTimerStep, seconds - elapsed);
    advance(step);
    elapsed += step;
    zv_TimerTick();
    frame();
  }
}

// Capturing fn by reference is valid because join waits for the thread. fn runs under the core
// lock on a thread other than the engine thread, so any engine call it makes records a violation.
void TestEngine::runOnTimerThread(const std::function<void()>& fn) {
  std::thread timer([&fn]() {
    zv::CoreLock lock;
    fn();
  });
  timer.join();
}

// ---- Engine-side state --------------------------------------------------------------

player_t* TestEngine::player(int slot) const {
  // Accepts slot 0, unlike edictOf and client, which accept only 1..kMaxClients.
  if (slot < 0 || slot >= kMaxPlayerSlots) return nullptr;
  return &players[slot];
}

edict_t* TestEngine::edictOf(int slot) {
  if (!impl_->validSlot(slot)) return nullptr;
  return &impl_->edicts[slot];
}

TestEngine::Client TestEngine::client(int slot) const {
  // An invalid slot returns a default Client without taking the lock.
  if (!impl_->validSlot(slot)) return Client();
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->clients[slot];
}

// Each setter ignores an invalid slot and writes one Client field under the engine's lock.
#define ZV_TE_SETTER(method, type, field)                 \
  void TestEngine::method(int slot, type value) {         \
    if (!impl_->validSlot(slot)) return;                  \
    std::lock_guard<std::mutex> g(impl_->m);              \
    impl_->clients[slot].field = value;                   \
  }
ZV_TE_SETTER(setName, const std::string&, name)
ZV_TE_SETTER(setTeam, int, team)
ZV_TE_SETTER(setHealth, int, health)
ZV_TE_SETTER(setPosition, const Vector&, position)
ZV_TE_SETTER(setVelocity, const Vector&, velocity)
ZV_TE_SETTER(setDead, bool, dead)
ZV_TE_SETTER(setHLTV, bool, hltv)
ZV_TE_SETTER(setBot, bool, bot)
ZV_TE_SETTER(setNetChannel, bool, hasNetChannel)
#undef ZV_TE_SETTER

void TestEngine::setEngineTeamAndModel(int slot, int team, int model) {
  if (!impl_->validSlot(slot)) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot].engineTeam = team;
  impl_->clients[slot].engineModel = model;
}

void TestEngine::setPingAndLoss(int slot, int ping, int loss) {
  if (!impl_->validSlot(slot)) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot].ping = ping;
  impl_->clients[slot].loss = loss;
}

// These go through client(), so an invalid slot reads the value of a default Client.
int TestEngine::health(int slot) const { return client(slot).health; }
Vector TestEngine::position(int slot) const { return client(slot).position; }
Vector TestEngine::velocity(int slot) const { return client(slot).velocity; }

// ---- Console variables ------------------------------------------------------------------

void TestEngine::setCvar(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->cvars[name] = value;
}

void TestEngine::removeCvar(const std::string& name) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->cvars.erase(name);
}

bool TestEngine::hasCvar(const std::string& name) const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->cvars.count(name) != 0;
}

// A missing variable and an empty one both read as empty here; hasCvar tells them apart.
std::string TestEngine::cvar(const std::string& name) const {
  std::lock_guard<std::mutex> g(impl_->m);
  auto it = impl_->cvars.find(name);
  return it != impl_->cvars.end() ? it->second : std::string();
}

// ---- Time and random -------------------------------------------------------------------------

float TestEngine::time() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->time;
}

void TestEngine::setReportedGameDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->gameDir = dir;
}

// setTime can move the time backwards, whereas tick only moves it forward.
void TestEngine::setTime(float seconds) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->time = seconds;
}

void TestEngine::advance(float seconds) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->time += seconds;
}

void TestEngine::seedRandom(uint32_t seed) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->rng.seed(seed);
}

// The values are appended after any that have not yet been used.
void TestEngine::pushRandomResults(const std::vector<int>& values) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->scriptedRandom.insert(impl_->scriptedRandom.end(), values.begin(), values.end());
}

// ---- Files --------------------------------------------------------------------------------------

std::string TestEngine::errorLogPath() const { return scratchDir_ + "/zelvarin_error.txt"; }

// A missing or unreadable file reads as empty, so errorLogText returns "" before anything has been
// logged.
static std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TestEngine::errorLogText() const { return readWholeFile(errorLogPath()); }

// Missing parent directories are created first, and an existing file is replaced.
void TestEngine::writeGameFile(const std::string& relativePath, const std::string& content) const {
  const std::filesystem::path path = std::filesystem::path(gameDir_) / relativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TestEngine::readGameFile(const std::string& relativePath) const {
  return readWholeFile((std::filesystem::path(gameDir_) / relativePath).string());
}

bool TestEngine::gameFileExists(const std::string& relativePath) const {
  return std::filesystem::exists(std::filesystem::path(gameDir_) / relativePath);
}

// ---- Records --------------------------------------------------------------------------------------

#define ZV_TE_RECORD(type, getter, clearer, field)  \
  std::vector<type> TestEngine::getter() const {     \
    std::lock_guard<std::mutex> g(impl_->m);         \
    return impl_->field;                             \
  }                                                  \
  void TestEngine::clearer() {                       \
    std::lock_guard<std::mutex> g(impl_->m);         \
    impl_->field.clear();                            \
  }
// Each kind of record gets a clearer and a getter that returns a copy taken under the lock, so a
// test can walk the copy while the core keeps appending.
ZV_TE_RECORD(std::string, serverCommands, clearServerCommands, serverCommands)
ZV_TE_RECORD(TestEngine::ClientCommand, clientCommands, clearClientCommands, clientCommands)
ZV_TE_RECORD(TestEngine::Print, prints, clearPrints, prints)
ZV_TE_RECORD(TestEngine::ConsolePrint, consolePrints, clearConsolePrints, consolePrints)
ZV_TE_RECORD(TestEngine::HudMessage, hudMessages, clearHudMessages, hudMessages)
ZV_TE_RECORD(TestEngine::Menu, menus, clearMenus, menus)
ZV_TE_RECORD(TestEngine::LevelChange, levelChanges, clearLevelChanges, levelChanges)
ZV_TE_RECORD(TestEngine::Teleport, teleports, clearTeleports, teleports)
ZV_TE_RECORD(TestEngine::VelocityChange, velocityChanges, clearVelocityChanges, velocityChanges)
ZV_TE_RECORD(TestEngine::Shake, shakes, clearShakes, shakes)
ZV_TE_RECORD(TestEngine::CvarSet, cvarSets, clearCvarSets, cvarSets)
ZV_TE_RECORD(TestEngine::Switch, switches, clearSwitches, switches)
ZV_TE_RECORD(TestEngine::HealthSet, healthSets, clearHealthSets, healthSets)
ZV_TE_RECORD(std::string, logLines, clearLog, log)
#undef ZV_TE_RECORD

std::vector<std::string> TestEngine::clientCommandsOf(int slot) const {
  std::vector<std::string> out;
  // Filters a copy from clientCommands(), so the lock is held only while that copy is made.
  for (const ClientCommand& c : clientCommands()) {
    if (c.slot == slot) out.push_back(c.text);
  }
  return out;
}

static std::vector<std::string> printsMatching(const std::vector<TestEngine::Print>& all, int slot, int type) {
  std::vector<std::string> out;
  for (const TestEngine::Print& p : all) {
    if (p.slot == slot && p.type == type) out.push_back(p.text);
  }
  return out;
}

// The slot kAll selects prints to everyone from ENG_ClientPrintTotal; chatTo(slot) does not
// include them.
std::vector<std::string> TestEngine::chatTo(int slot) const { return printsMatching(prints(), slot, kPrintChat); }
std::vector<std::string> TestEngine::centreTo(int slot) const { return printsMatching(prints(), slot, kPrintCenter); }
std::vector<std::string> TestEngine::chatToAll() const { return printsMatching(prints(), kAll, kPrintChat); }
std::vector<std::string> TestEngine::centreToAll() const { return printsMatching(prints(), kAll, kPrintCenter); }

std::vector<std::string> TestEngine::consoleOf(int slot) const {
  std::vector<std::string> out;
  for (const ConsolePrint& c : consolePrints()) {
    if (c.slot == slot) out.push_back(c.text);
  }
  return out;
}

bool TestEngine::containsLog(const std::string& substring) const { return countLog(substring) != 0; }

// Counts the lines that contain the substring anywhere; an empty substring matches every line.
size_t TestEngine::countLog(const std::string& substring) const {
  std::lock_guard<std::mutex> g(impl_->m);
  return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const std::string& line) {
    return line.find(substring) != std::string::npos;
  }));
}

// Each clear takes the lock on its own. Violations are kept here; clearViolations clears them.
void TestEngine::clearRecords() {
  clearServerCommands();
  clearClientCommands();
  clearPrints();
  clearConsolePrints();
  clearHudMessages();
  clearMenus();
  clearLevelChanges();
  clearTeleports();
  clearVelocityChanges();
  clearShakes();
  clearCvarSets();
  clearSwitches();
  clearHealthSets();
  clearLog();
}

std::string TestEngine::dump() const {
  // Everything is built under one lock, so all the sections come from the same moment.
  std::lock_guard<std::mutex> g(impl_->m);
  std::ostringstream out;
  out << "log:\n";
  // A newline is added only when the line lacks one, so log lines that already end in one are not
  // doubled.
  for (const auto& l : impl_->log) out << "  " << l << (l.empty() || l.back() != '\n' ? "\n" : "");
  out << "server commands:\n";
  for (const auto& c : impl_->serverCommands) out << "  " << c << (c.empty() || c.back() != '\n' ? "\n" : "");
  out << "client commands:\n";
  for (const auto& c : impl_->clientCommands) out << "  [" << c.slot << "] " << c.text << "\n";
  out << "prints:\n";
  for (const auto& p : impl_->prints) out << "  [" << p.slot << "/" << p.type << "] " << p.text << "\n";
  out << "console:\n";
  for (const auto& c : impl_->consolePrints) out << "  [" << c.slot << "] " << c.text << "\n";
  out << "hud:\n";
  for (const auto& h : impl_->hudMessages) out << "  " << h.text << "\n";
  out << "menus:\n";
  for (const auto& m : impl_->menus) out << "  [" << m.slot << "] " << m.text << "\n";
  out << "level changes:\n";
  for (const auto& l : impl_->levelChanges) out << "  " << l.map << "\n";
  out << "teleports:\n";
  for (const auto& t : impl_->teleports)
    out << "  [" << t.slot << "] " << describeVector(t.from) << " -> " << describeVector(t.to) << "\n";
  out << "velocity changes:\n";
  for (const auto& v : impl_->velocityChanges)
    out << "  [" << v.slot << "] " << describeVector(v.from) << " -> " << describeVector(v.to) << "\n";
  out << "shakes:\n";
  for (const auto& s : impl_->shakes) out << "  [" << s.slot << "] " << (s.start ? "start" : "stop") << "\n";
  out << "cvar sets:\n";
  for (const auto& c : impl_->cvarSets) out << "  " << c.name << " = " << c.value << "\n";
  out << "switches:\n";
  for (const auto& s : impl_->switches) out << "  [" << s.slot << "] team " << s.team << " class " << s.cls << "\n";
  out << "health sets:\n";
  for (const auto& h : impl_->healthSets) out << "  [" << h.slot << "] " << h.from << " -> " << h.to << "\n";
  out << "violations:\n";
  for (const auto& v : impl_->violations) out << "  " << v << "\n";
  return out.str();
}

// With no engine alive, or with a null message, the warning is dropped.
void TestEngine::warningSink(const char* message) {
  TestEngine* e = currentOrNull();
  if (e == nullptr || message == nullptr) return;
  std::lock_guard<std::mutex> g(e->impl_->m);
  e->impl_->log.push_back(message);
}

// ---- Engine-specific engine access functions -----------------------------------------

namespace {

// The live engine's Impl, or null when there is none; each caller below checks for null.
TestEngine::Impl* eng() {
  TestEngine* e = TestEngine::currentOrNull();
  return e != nullptr ? &e->impl() : nullptr;
}

// A copy of the engine's client of p when the engine has player info for p.
bool playerInfo(player_t* p, TestEngine::Client& out) {
  // The Client is copied under the lock, so the caller reads the copy after release. The result is
  // false for a null player, a player of another engine, or a disconnected one.
  TestEngine::Impl* e = eng();
  if (e == nullptr) return false;
  std::lock_guard<std::mutex> g(e->m);
  const int slot = e->knownSlot(p);
  if (slot == 0) return false;
  out = e->clients[slot];
  return true;
}

}  // namespace

bool UTIL_IsValidPlayer(player_t* p) {
  TestEngine::Client c;
  return playerInfo(p, c);
}

int UTIL_GetServerID(player_t* p) {
  TestEngine::Client c;
  return playerInfo(p, c) ? c.userId : -1;
}

int UTIL_GetPlayerTeam(player_t* p) {
  TestEngine::Client c;
  return playerInfo(p, c) ? c.team : 0;
}

int UTIL_GetPlayerEngineTeam(player_t* p) {
  TestEngine::Client c;
  return playerInfo(p, c) ? c.engineTeam : 0;
}

int UTIL_GetPlayerEngineModel(player_t* p) {
  TestEngine::Client c;
  return playerInfo(p, c) ? c.engineModel : 0;
}

bool UTIL_IsPlayerHLTV(player_t* p) {
  TestEngine::Client c;
  // zv_InGame is asked first, so a player the core does not count as in game reads as not HLTV
  // even when the engine's flag is set.
  return zv_InGame(p) && playerInfo(p, c) && c.hltv;
}

bool UTIL_IsPlayerDead(player_t* p) {
  TestEngine::Client c;
  return zv_InGame(p) && playerInfo(p, c) && c.dead;
}

bool UTIL_GetPlayerPosition(player_t* p, int& x, int& y, int& z) {
  // The outputs are zeroed first, so a false return leaves 0, 0, 0. Coordinates are truncated
  // toward zero: 12.7 gives 12 and -0.5 gives 0.
  x = y = z = 0;
  TestEngine::Client c;
  if (!zv_InGame(p) || !playerInfo(p, c)) return false;
  x = static_cast<int>(c.position.x);
  y = static_cast<int>(c.position.y);
  z = static_cast<int>(c.position.z);
  return true;
}

int UTIL_GetPlayerHealth(player_t* p) {
  TestEngine::Client c;
  return zv_InGame(p) && playerInfo(p, c) ? c.health : 0;
}

int UTIL_GetRandomInt(int low, int high) {
  TestEngine::Impl* e = eng();
  // high < low returns low even when there is no engine. Scripted values are clamped into the
  // range, so a pushed 99 for (1, 6) returns 6.
  if (high < low) return low;
  if (e == nullptr) return low;
  std::lock_guard<std::mutex> g(e->m);
  if (!e->scriptedRandom.empty()) {
    const int v = e->scriptedRandom.front();
    e->scriptedRandom.pop_front();
    return clampInt(v, low, high);
  }
  // Otherwise a uniform draw from the engine's generator, including both ends.
  std::uniform_int_distribution<int> dist(low, high);
  return dist(e->rng);
}

void UTIL_GetPlayerConnectionInfo(player_t* p, int& ping, int& loss) {
  TestEngine::Client c;
  // Not in game gives 500 and 100. An unknown player, a bot, or one without a net channel gives 0
  // and 0. Otherwise ping is clamped to 5..1000 and loss to 0..100, so a ping of 2 reads as 5.
  if (!zv_InGame(p)) {
    ping = 500;
    loss = 100;
    return;
  }
  if (!playerInfo(p, c) || c.bot || !c.hasNetChannel) {
    ping = 0;
    loss = 0;
    return;
  }
  ping = clampInt(c.ping, 5, 1000);
  loss = clampInt(c.loss, 0, 100);
}

// The value of a variable; false (and the unknown name reported) when the
// engine has no such variable.
static bool cvarText(const StringEx& name, std::string& out) {
  TestEngine::Impl* e = eng();
  if (e != nullptr) {
    std::lock_guard<std::mutex> g(e->m);
    auto it = e->cvars.find(name);
    if (it != e->cvars.end()) {
      out = it->second;
      return true;
    }
  }
  // The name is reported for a missing variable and also when no engine exists.
  zv_ReportUnknownCvar(name.c_str());
  return false;
}

int UTIL_GetCvarInt(StringEx name) {
  std::string text;
  return cvarText(name, text) ? cvarIntOf(text) : 0;
}

float UTIL_GetCvarFloat(StringEx name) {
  std::string text;
  // Converted with atof, so text that is not a number gives 0.0.
  return cvarText(name, text) ? static_cast<float>(std::atof(text.c_str())) : 0.0f;
}

void UTIL_GetCvarString(StringEx name, StringEx& out) {
  std::string text;
  out = cvarText(name, text) ? text : std::string();
}

void UTIL_GetSteamID(player_t* p, StringEx& out) {
  TestEngine::Client c;
  // An unknown player reads as STEAM_ID_PENDING here and as NONE in UTIL_GetName.
  out = playerInfo(p, c) ? c.steamId : std::string("STEAM_ID_PENDING");
}

void UTIL_GetName(player_t* p, StringEx& out) {
  TestEngine::Client c;
  out = playerInfo(p, c) ? c.name : std::string("NONE");
}

void UTIL_GetZelvarinRootModDir(StringEx& out) {
  TestEngine::Impl* e = eng();
  // Cut to kEngineTextMax characters, as the engine's buffer would cut it.
  out = e != nullptr ? e->gameDir.substr(0, kEngineTextMax) : std::string();
}

// ---- ENG_ primitives ------------------------------------------------------------------

namespace {

// Runs body(engine) under the engine's lock, after the engine-thread check;
// nothing without an engine.
template <typename Fn>
void engineCall(const char* call, Fn body) {
  TestEngine::Impl* e = eng();
  if (e == nullptr) return;
  // The thread check comes before the lock because checkThread takes m itself. The body then runs
  // with m held, so it must not call anything that locks m.
  e->checkThread(call);
  std::lock_guard<std::mutex> g(e->m);
  body(*e);
}

// The same for a call aimed at a player: body(engine, slot) only when the
// engine knows the player's client.
template <typename Fn>
void playerCall(const char* call, player_t* p, Fn body) {
  engineCall(call, [&](TestEngine::Impl& e) {
    const int slot = e.knownSlot(p);
    // An unknown player makes the call do nothing, but the thread check has already run, so an
    // off-thread call still records a violation.
    if (slot != 0) body(e, slot);
  });
}

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void ENG_LogPrint(const char* text) {
  // Null text is recorded as an empty line.
  engineCall("ENG_LogPrint", [&](TestEngine::Impl& e) { e.log.push_back(textOf(text)); });
}

void ENG_ClientConsolePrint(edict_t* client, const char* text) {
  engineCall("ENG_ClientConsolePrint", [&](TestEngine::Impl& e) {
    const int slot = e.slotOfEdict(client);
    // This takes an edict rather than a player, so it uses slotOfEdict plus the same connected
    // check that knownSlot makes.
    if (slot != 0 && e.clients[slot].connected) e.consolePrints.push_back({slot, textOf(text)});
  });
}

void ENG_ServerCommand(const char* text) {
  engineCall("ENG_ServerCommand", [&](TestEngine::Impl& e) { e.serverCommands.push_back(textOf(text)); });
}

void ENG_ClientCommand(player_t* p, const char* text) {
  playerCall("ENG_ClientCommand", p,
             [&](TestEngine::Impl& e, int slot) { e.clientCommands.push_back({slot, textOf(text)}); });
}

void ENG_SwitchPlayer(player_t* p, int team, int cls) {
  playerCall("ENG_SwitchPlayer", p, [&](TestEngine::Impl& e, int slot) {
    // As the Source body: the slot and the game's player object take the
    // numbers (the class only when it is not 0).
    TestEngine::Client& c = e.clients[slot];
    // p itself is written inside the engine's lock, and the switch is recorded even when neither
    // team nor class changes.
    p->team = team;
    c.engineTeam = team;
    c.team = team;
    if (cls != 0) {
      p->model = cls;
      c.engineModel = cls;
    }
    e.switches.push_back({slot, team, cls});
  });
}

void ENG_SetCvarFloat(const char* name, float value) {
  const std::string key = textOf(name);
  bool known = false;
  engineCall("ENG_SetCvarFloat", [&](TestEngine::Impl& e) {
    // The set is recorded even for an unknown name. Only a known name takes the new value, stored
    // as "%f" text, so 0.5 becomes "0.500000".
    e.cvarSets.push_back({key, value});
    auto it = e.cvars.find(key);
    if (it == e.cvars.end()) return;
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    it->second = text;
    known = true;
  });
  // The unknown name is reported after the engine's lock is released; without an engine nothing is
  // reported.
  if (!known && TestEngine::currentOrNull() != nullptr) zv_ReportUnknownCvar(key.c_str());
}

bool ENG_SetPlayerHealth(player_t* p, int health) {
  bool done = false;
  playerCall("ENG_SetPlayerHealth", p, [&](TestEngine::Impl& e, int slot) {
    TestEngine::Client& c = e.clients[slot];
    // Only a real change is recorded, but the call succeeds for any known player; false means the
    // player is unknown or no engine exists.
    if (c.health != health) {
      e.healthSets.push_back({slot, c.health, health});
      c.health = health;
    }
    done = true;
  });
  return done;
}

void ENG_HudMessageAll(const hudtextparms_t& params, const char* text) {
  engineCall("ENG_HudMessageAll", [&](TestEngine::Impl& e) { e.hudMessages.push_back({params, textOf(text)}); });
}

void ENG_ShowMenu(player_t* p, int validKeys, int seconds, const char* text) {
  playerCall("ENG_ShowMenu", p, [&](TestEngine::Impl& e, int slot) {
    // The Source menu message carries at most 511 characters.
    std::string shown = textOf(text);
    if (shown.size() > kEngineTextMax) shown.resize(kEngineTextMax);
    e.menus.push_back({slot, validKeys, seconds, shown});
  });
}

void ENG_ClientPrint(player_t* p, int type, const char* text) {
  playerCall("ENG_ClientPrint", p,
             [&](TestEngine::Impl& e, int slot) { e.prints.push_back({slot, type, textOf(text)}); });
}

void ENG_ClientPrintTotal(int type, const char* text) {
  // Recorded with the slot kAll, without looking up any player.
  engineCall("ENG_ClientPrintTotal",
             [&](TestEngine::Impl& e) { e.prints.push_back({TestEngine::kAll, type, textOf(text)}); });
}

void ENG_Shake(player_t* p, bool start) {
  playerCall("ENG_Shake", p, [&](TestEngine::Impl& e, int slot) { e.shakes.push_back({slot, start}); });
}
