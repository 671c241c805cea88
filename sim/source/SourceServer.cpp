/*
 * Simulates a Source dedicated server around a plug-in loaded with dlopen. The engine side is one
 * Impl object that implements IVEngineServer, ICvar, IGameEventManager2, IPlayerInfoManager and
 * IUniformRandomStream; the plug-in reaches it through engineFactory and serverFactory, which find
 * the single live server through g_server. SourceServer drives the plug-in's callbacks (load,
 * level change, frames, client connect, validation and disconnect, client and server commands,
 * events) and records what the plug-in does to the engine in lists that callers read and clear.
 * Impl's state is guarded by mutex m, the console's command list by cvarLock, and the command
 * being run is touched only on the engine thread. A call the engine would not accept goes through
 * fail, which calls the failure callback or, without one, aborts.
 */
#include "SourceServer.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bitbuf.h"
#include "convar.h"
#include "eiface.h"
#include "igameevents.h"
#include "inetchannelinfo.h"
#include "iplayerinfo.h"
#include "irecipientfilter.h"
#include "iserverplugin.h"
#include "vstdlib_random.h"

namespace zvsim {

namespace {

// The factories and the engine's own commands get no context pointer, so they find their server
// here. The constructor sets it, the destructor clears it, and only one server can be set at a
// time.
std::atomic<SourceServer*> g_server{nullptr};

// Engine time, globals.curtime and the Impl's time all begin at this value, not at 0.
constexpr float kStartTime = 1.0f;
// Edict 0 is the world and 1 to kMaxClientSlots are clients, so every per-slot array is indexed
// directly by slot.
constexpr int kEdictCount = kMaxClientSlots + 1;

// Splits a command line the way the engine does: words at blanks, a quoted
// text is one word without its quotes. args is the text after the first word.
void tokenize(const std::string& line, std::vector<std::string>& argv, std::string& args) {
  // `say "hello there" now` gives argv {say, hello there, now} and args `"hello there" now`. args
  // is cut from the raw line, so its quotes stay.
  argv.clear();
  args.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    // args is taken exactly when the second word starts, so a one-word line leaves args empty.
    if (argv.size() == 1) args = line.substr(i);
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < n && line[i] != '"') word.push_back(line[i++]);
      // An unclosed quote runs to the end of the line; a closing quote is skipped, not kept in the
      // word.
      if (i < n) ++i;
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t') word.push_back(line[i++]);
    }
    argv.push_back(word);
  }
  // Only args is trimmed at its end; words cannot hold blanks outside quotes anyway.
  while (!args.empty() && (args.back() == ' ' || args.back() == '\t' || args.back() == '\r' || args.back() == '\n')) {
    args.pop_back();
  }
}

// Splits a buffer text into commands at line ends and at ';' outside quotes.
std::vector<std::string> splitCommands(const std::string& text) {
  // `echo a; echo "b;c"` followed by a line feed and `sv_gravity 600` gives three commands: "echo
  // a", ` echo "b;c"` (tokenize skips its leading blank) and "sv_gravity 600". Empty pieces are
  // dropped.
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' || c == '\r' || (c == ';' && !quoted)) {
      if (!current.empty()) out.push_back(current);
      current.clear();
      // A line end resets quoting, so an unbalanced quote affects only its own line; a ';' outside
      // quotes does not reset it.
      if (c != ';') quoted = false;
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// A null name on either side never matches, so a lookup with a null name finds nothing.
bool equalsCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is missing or cannot be opened reads as an empty text, the same as an empty file.
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// ---- The engine's inside --------------------------------------------------------

class SourceServer::Impl : public IVEngineServer,
                           public IPlayerInfoManager,
                           public ICvar,
                           public IGameEventManager2,
                           public IUniformRandomStream {
 public:
  struct Client;

  // The game object behind each client edict: connect points the edict's m_pUnk here. It holds no
  // state of its own and reads and writes its slot's Client under m. The setters must run on the
  // engine thread and are reported through entityCall; the getters may run on any thread.
  class Entity : public CBaseEntity {
   public:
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
    // A null argument leaves that part unchanged; the angles are accepted but not stored.
    void Teleport(const Vector* newPosition, const QAngle* newAngles, const Vector* newVelocity) override {
      impl->checkThread("CBaseEntity::Teleport");
      std::lock_guard<std::mutex> g(impl->m);
      if (newPosition != nullptr) impl->clients[slot].position = *newPosition;
      if (newVelocity != nullptr) impl->clients[slot].velocity = *newVelocity;
    }
    void SetAbsVelocity(const Vector& velocity) override {
      impl->checkThread("CBaseEntity::SetAbsVelocity");
      std::lock_guard<std::mutex> g(impl->m);
      impl->clients[slot].velocity = velocity;
    }
    // Nothing changes here; the call is only reported.
    void NetworkStateChanged() override {
      impl->checkThread("CBaseEntity::NetworkStateChanged");
      impl->entityCall(slot, "NetworkStateChanged");
    }
    bool IsPlayer() const override { return true; }
    bool IsBot() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].bot;
    }
    int GetHealth() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].health;
    }
    void SetHealth(int health) override {
      impl->checkThread("CBaseEntity::SetHealth");
      {
        std::lock_guard<std::mutex> g(impl->m);
        impl->clients[slot].health = health;
      }
      impl->entityCall(slot, "SetHealth " + std::to_string(health));
    }
    int GetTeamNumber() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].engineTeam;
    }
    // Both fields are written, so IPlayerInfo::GetTeamIndex also sees the new team.
    // SourceServer::setTeam writes only team, which leaves GetTeamNumber unchanged.
    void SetTeamNumber(int team) override {
      impl->checkThread("CBaseEntity::SetTeamNumber");
      {
        std::lock_guard<std::mutex> g(impl->m);
        impl->clients[slot].engineTeam = team;
        impl->clients[slot].team = team;
      }
      impl->entityCall(slot, "SetTeamNumber " + std::to_string(team));
    }
    int GetModelNumber() const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].engineModel;
    }
    void SetModelNumber(int model) override {
      impl->checkThread("CBaseEntity::SetModelNumber");
      {
        std::lock_guard<std::mutex> g(impl->m);
        impl->clients[slot].engineModel = model;
      }
      impl->entityCall(slot, "SetModelNumber " + std::to_string(model));
    }
  };

  // The IPlayerInfo of a slot, answering from its Client under m. GetName and GetNetworkIDString
  // return interned pointers, so the text stays valid after the lock is released, even across a
  // rename.
  class PlayerInfo : public IPlayerInfo {
   public:
    Impl* impl = nullptr;
    int slot = 0;
    const char* GetName() override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].name;
    }
    int GetUserID() override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].userId;
    }
    const char* GetNetworkIDString() override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].steamId;
    }
    int GetTeamIndex() override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].team;
    }
    bool IsHLTV() override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].hltv;
    }
    bool IsDead() override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].dead;
    }
  };

  // The flow argument is ignored. Latency and loss are the slot's values from setNetwork, 0.05 and
  // 0 by default.
  class NetChannel : public INetChannelInfo {
   public:
    Impl* impl = nullptr;
    int slot = 0;
    float GetAvgLatency(int flow) const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].latency;
    }
    float GetAvgLoss(int flow) const override {
      std::lock_guard<std::mutex> g(impl->m);
      return impl->clients[slot].loss;
    }
  };

  // One per slot. Disconnect and a refused connect overwrite it with a default Client; index 0 is
  // never used as a client.
  struct Client {
    bool connected = false;
    bool inGame = false;
    bool bot = false;
    // Texts handed to the plug-in stay valid for the life of the server
    // (interned), so a reader on another thread never sees one change.
    const char* name = "";
    // The steam id stays "STEAM_ID_PENDING" until a validation interns the pending one; connect
    // gives bots "BOT" at once.
    const char* steamId = "STEAM_ID_PENDING";
    // -1 marks a slot with no client; connect takes the next number from nextUserId.
    int userId = -1;
    std::string address;
    // team is what IPlayerInfo reports; engineTeam is what the entity reports.
    int team = 0;
    int engineTeam = 0;
    int engineModel = 0;
    int health = 100;
    bool dead = false;
    bool hltv = false;
    Vector position;
    Vector velocity;
    float latency = 0.05f;
    float loss = 0.0f;
    // When false, GetPlayerNetInfo answers null for this client, as it does for bots.
    bool hasChannel = true;
    // Answered by GetClientConVarValue; connect sets cl_cmdrate to "30" and setClientConVar adds
    // more.
    std::map<std::string, std::string> convars;
    // A validation due at this engine time (negative: none).
    float validateAt = -1.0f;
    // Installed by applyValidations once engine time reaches validateAt.
    std::string pendingSteamId;
  };

  // One fired event, with every key kept as text. GetInt parses the value with atoi; a missing key
  // returns the default; a null key name is looked up as the empty key.
  class Event : public IGameEvent {
   public:
    std::string name;
    std::map<std::string, std::string> keys;
    const char* GetName() const override { return name.c_str(); }
    int GetInt(const char* keyName, int defaultValue) override {
      auto it = keys.find(keyName != nullptr ? keyName : "");
      return it != keys.end() ? std::atoi(it->second.c_str()) : defaultValue;
    }
    const char* GetString(const char* keyName, const char* defaultValue) override {
      auto it = keys.find(keyName != nullptr ? keyName : "");
      return it != keys.end() ? it->second.c_str() : defaultValue;
    }
  };

  // Interfaces the engine offers but does not model.
  struct Empty : IGameEventManager, IFileSystem, IServerPluginHelpers, IEngineTrace, IBotManager {};

  // Ties every per-slot wrapper to its index and marks edict 0, the world, with state flags 0. The
  // thread that builds the server becomes the engine thread that checkThread compares against.
  explicit Impl(SourceServer& owner) : server(owner) {
    for (int i = 0; i < kEdictCount; ++i) {
      edicts[i].m_iIndex = i;
      entities[i].impl = this;
      entities[i].slot = i;
      infos[i].impl = this;
      infos[i].slot = i;
      channels[i].impl = this;
      channels[i].slot = i;
    }
    edicts[0].m_fStateFlags = 0;  // the world
    engineThread = std::this_thread::get_id();
    globals.curtime = kStartTime;
  }

  // ---- Failures and records ----
  void fail(const std::string& what) {
    // The callback is copied under m but called after the lock is released: record takes m itself,
    // and the callback may call back into the server. Without a callback the process prints the
    // failure and aborts.
    std::function<void(const std::string&)> callback;
    {
      std::lock_guard<std::mutex> g(m);
      violations.push_back(what);
      callback = failure;
    }
    record("ENGINE ERROR: " + what);
    if (callback) {
      callback(what);
    } else {
      std::fprintf(stderr, "simulated Source server: %s\n", what.c_str());
      std::abort();
    }
  }

  // Only a report: when a failure callback is set, fail returns and the call goes on.
  void checkThread(const char* call) {
    if (std::this_thread::get_id() != engineThread) fail(std::string(call) + " called off the engine thread");
  }

  // While recording is off nothing reaches the transcript or the observer. The observer is called
  // outside m, once for each line, as it is recorded.
  void record(const std::string& line) {
    std::function<void(const std::string&)> obs;
    {
      std::lock_guard<std::mutex> g(m);
      if (!recording) return;
      transcript.push_back(line);
      obs = observer;
    }
    if (obs) obs(line);
  }

  // A state-changing call on a client's game entity, in the order made.
  void entityCall(int slot, const std::string& call) {
    {
      std::lock_guard<std::mutex> g(m);
      // Both the entity-call list and the transcript line are skipped while recording is off.
      if (recording) entityCalls.push_back({slot, call});
    }
    record("entity[" + std::to_string(slot) + "] " + call);
  }

  // A deque keeps its earlier elements at fixed addresses when it grows at the back, so every
  // pointer returned stays valid until the server is destroyed. Nothing is ever removed, so each
  // call adds a string, even for a text interned before.
  const char* intern(const std::string& text) {
    // Caller holds m.
    strings.push_back(text);
    return strings.back().c_str();
  }

  // Valid client indices for the current map: 1 to maxClients.
  bool clientSlot(int slot) const { return slot >= 1 && slot <= maxClients; }

  // Compares e with the client edicts 1 to kEdictCount - 1. The world, null or a pointer outside
  // the array gives 0. Callers hold m.
  int slotOfEdictLocked(const edict_t* e) const {
    for (int i = 1; i < kEdictCount; ++i) {
      if (e == &edicts[i]) return i;
    }
    return 0;
  }

  // ---- IVEngineServer ----
  float Time() override {
    std::lock_guard<std::mutex> g(m);
    return time;
  }
  // Only remembers the map. frame runs the change after the command buffer, with the current
  // maximum of clients. s2 is ignored, a later call in the same frame replaces an earlier one, and
  // a null map becomes "", which frame treats as no change.
  void ChangeLevel(const char* s1, const char* s2) override {
    checkThread("IVEngineServer::ChangeLevel");
    std::lock_guard<std::mutex> g(m);
    pendingLevel = s1 != nullptr ? s1 : "";
  }
  // A print to the world, to a free slot, or with a null text records nothing and reports no
  // failure.
  void ClientPrintf(edict_t* e, const char* text) override {
    checkThread("IVEngineServer::ClientPrintf");
    int slot = 0;
    {
      std::lock_guard<std::mutex> g(m);
      slot = slotOfEdictLocked(e);
      if (slot == 0 || !clients[slot].connected || text == nullptr) return;
      consoleLines.push_back({slot, text});
    }
    record("console[" + std::to_string(slot) + "]: " + text);
  }
  // Unlike slotOfEdictLocked this counts the world as index 0, and answers -1 for a pointer that
  // is not one of the edicts. The edict array never moves, so no lock is taken.
  int IndexOfEdict(const edict_t* e) override {
    for (int i = 0; i < kEdictCount; ++i) {
      if (e == &edicts[i]) return i;
    }
    return -1;
  }
  // An index in range returns its edict even when its slot is free.
  edict_t* PEntityOfEntIndex(int index) override {
    if (index < 0 || index >= kEdictCount) {
      fail("PEntityOfEntIndex: entity index " + std::to_string(index) + " out of range");
      return nullptr;
    }
    return &edicts[index];
  }
  // The text is appended as given and not run now. The next frame splits the buffer at line ends
  // and ';', so only the text's own separator keeps it apart from what is queued after it. queued
  // and queuedTimes are kept for queuedAt whether or not recording is on.
  void ServerCommand(const char* text) override {
    checkThread("IVEngineServer::ServerCommand");
    if (text == nullptr) return;
    {
      std::lock_guard<std::mutex> g(m);
      queued.push_back(text);
      queuedTimes.push_back(time);
      buffer += text;
    }
  }
  // A command sent to the client is only recorded, not run; a free slot, the world or a null text
  // records nothing.
  void ClientCommand(edict_t* e, const char* text) override {
    checkThread("IVEngineServer::ClientCommand");
    int slot = 0;
    {
      std::lock_guard<std::mutex> g(m);
      slot = slotOfEdictLocked(e);
      if (slot == 0 || !clients[slot].connected || text == nullptr) return;
      clientCommands.push_back({slot, text});
    }
    record("client command[" + std::to_string(slot) + "]: " + text);
  }
  // The text is stored only while recording is on; its transcript line carries a "log: " prefix.
  void LogPrint(const char* text) override {
    checkThread("IVEngineServer::LogPrint");
    if (text == nullptr) return;
    {
      std::lock_guard<std::mutex> g(m);
      if (recording) logLines.push_back(text);
    }
    record(std::string("log: ") + text);
  }
  // snprintf cuts the directory to maxLength - 1 characters and always ends it with a zero byte.
  void GetGameDir(char* buf, int maxLength) override {
    if (buf == nullptr || maxLength <= 0) return;
    std::lock_guard<std::mutex> g(m);
    std::snprintf(buf, static_cast<size_t>(maxLength), "%s", gameDir.c_str());
  }
  // An index outside 1 to maxClients is a failure. Free slots, bots and clients without a channel
  // are not failures: they get null.
  INetChannelInfo* GetPlayerNetInfo(int playerIndex) override {
    if (playerIndex < 1 || playerIndex > maxClients) {
      fail("GetPlayerNetInfo: client index " + std::to_string(playerIndex) + " out of range");
      return nullptr;
    }
    std::lock_guard<std::mutex> g(m);
    const Client& c = clients[playerIndex];
    if (!c.connected || c.bot || !c.hasChannel) return nullptr;
    return &channels[playerIndex];
  }
  // Only one message may be open. Every recipient is checked against the current maxClients before
  // anything is opened, and one bad index fails the whole message. After any failure here no
  // message is open, so the matching MessageEnd fails too.
  bf_write* UserMessageBegin(IRecipientFilter* filter, int msgType) override {
    checkThread("IVEngineServer::UserMessageBegin");
    if (messageOpen) {
      fail("UserMessageBegin: a user message was begun inside another");
      return nullptr;
    }
    if (filter == nullptr) {
      fail("UserMessageBegin: no recipient filter");
      return nullptr;
    }
    std::vector<int> to;
    for (int i = 0; i < filter->GetRecipientCount(); ++i) {
      const int index = filter->GetRecipientIndex(i);
      if (index < 1 || index > maxClients) {
        fail("UserMessageBegin: recipient entity index " + std::to_string(index) + " out of range");
        return nullptr;
      }
      to.push_back(index);
    }
    messageOpen = true;
    messageType = msgType;
    recipients = to;
    // One byte more than a message may carry, so that an oversized payload
    // is seen as such rather than cut.
    messageWriter.StartWriting(messageData, kMaxUserMessageBytes + 1);
    return &messageWriter;
  }
  // messageOpen is cleared before the size check, so an oversized message is dropped and the next
  // UserMessageBegin works. Each recipient decodes the same bytes separately: a message to three
  // clients gives three records.
  void MessageEnd() override {
    checkThread("IVEngineServer::MessageEnd");
    if (!messageOpen) {
      fail("MessageEnd without UserMessageBegin");
      return;
    }
    messageOpen = false;
    const int size = messageWriter.GetNumBytesWritten();
    if (messageWriter.IsOverflowed() || size > kMaxUserMessageBytes) {
      fail("user message " + std::to_string(messageType) + " is over " + std::to_string(kMaxUserMessageBytes) +
           " bytes");
      return;
    }
    for (int slot : recipients) decodeMessage(slot, messageType, messageData, size);
  }
  // Cmd_Argc, Cmd_Argv and Cmd_Args answer from the command that clientCommand, serverCommand or
  // prepareClientCommand set up. Outside a command argv is empty, and any index outside it gives
  // "".
  int Cmd_Argc() override { return static_cast<int>(argv.size()); }
  const char* Cmd_Argv(int n) override {
    if (n < 0 || n >= static_cast<int>(argv.size())) return "";
    return argv[static_cast<size_t>(n)].c_str();
  }
  const char* Cmd_Args() override { return args.c_str(); }
  // An unknown name gives "". A found value is interned, so the returned pointer outlives any
  // later change of the map entry.
  const char* GetClientConVarValue(int clientIndex, const char* name) override {
    if (clientIndex < 1 || clientIndex > maxClients) {
      fail("GetClientConVarValue: client index " + std::to_string(clientIndex) + " out of range");
      return "";
    }
    std::lock_guard<std::mutex> g(m);
    auto it = clients[clientIndex].convars.find(name != nullptr ? name : "");
    if (it == clients[clientIndex].convars.end()) return "";
    return intern(it->second);
  }

  // Reads each payload in its type's layout. TextMsg and HudMsg: a byte kept as the TextMessage's
  // type, a string, and one byte that is read and dropped. ShowMenu: a short of keys, a char of
  // seconds, a byte "more" flag and a string. Shake: a byte where 0 means start, then three
  // floats. Any other type is recorded only by its size.
  void decodeMessage(int slot, int type, const unsigned char* data, int size) {
    bf_read in(data, size);
    // With recording off, the payload is read as strings until no bytes remain, and nothing is
    // stored.
    if (!recordingOn()) {
      // Decoded all the same, as a client would.
      char scratch[1024];
      while (in.GetNumBytesLeft() > 0) in.ReadString(scratch, sizeof(scratch));
      return;
    }
    char text[1024];
    std::string line;
    {
      std::lock_guard<std::mutex> g(m);
      if (type == kMsgTextMsg || type == kMsgHudMsg) {
        const int first = in.ReadByte();
        in.ReadString(text, sizeof(text));
        in.ReadByte();
        textMessages.push_back({slot, type, first, text});
        line = "message " + std::to_string(type) + "[" + std::to_string(slot) + "] " + std::to_string(first) + ": " +
               text;
      } else if (type == kMsgShowMenu) {
        MenuMessage msg;
        msg.slot = slot;
        msg.keys = in.ReadShort();
        msg.seconds = in.ReadChar();
        msg.more = in.ReadByte() != 0;
        in.ReadString(text, sizeof(text));
        msg.text = text;
        menuMessages.push_back(msg);
        // Menu parts collect per slot until one arrives with "more" at 0. A part "1. A\n" with
        // more 1, then "2. B" with more 0, gives one Menu whose text is "1. A\n2. B".
        std::string& partial = menuParts[slot];
        partial += msg.text;
        if (!msg.more) {
          menus.push_back({slot, msg.keys, msg.seconds, partial});
          partial.clear();
        }
        line = "menu[" + std::to_string(slot) + "]" + (msg.more ? " (more)" : "") + ": " + msg.text;
      } else if (type == kMsgShake) {
        Shake shake;
        shake.slot = slot;
        shake.start = in.ReadByte() == 0;
        shake.amplitude = in.ReadFloat();
        shake.frequency = in.ReadFloat();
        shake.duration = in.ReadFloat();
        const bool start = shake.start;
        shakes.push_back(shake);
        line = "shake[" + std::to_string(slot) + "] " + (start ? "start" : "stop");
      } else {
        line = "message " + std::to_string(type) + "[" + std::to_string(slot) + "] of " + std::to_string(size) +
               " bytes";
      }
    }
    record(line);
  }

  // ---- IPlayerInfoManager ----
  IPlayerInfo* GetPlayerInfo(edict_t* e) override {
    std::lock_guard<std::mutex> g(m);
    const int slot = slotOfEdictLocked(e);
    if (slot == 0 || !clients[slot].connected) return nullptr;
    return &infos[slot];
  }
  // A pointer to the live globals: frame and setTime keep curtime current, and changeLevel sets
  // maxClients.
  CGlobalVars* GetGlobalVars() override { return &globals; }

  // ---- ICvar ----
  void RegisterConCommandBase(ConCommandBase* variable) override {
    checkThread("ICvar::RegisterConCommandBase");
    if (variable == nullptr) return;
    {
      std::lock_guard<std::mutex> g(cvarLock);
      variable->SetNext(commandList);
      variable->SetRegistered(true);
      commandList = variable;
    }
    std::lock_guard<std::mutex> g(m);
    registrations.push_back({variable->GetName(), variable->GetFlags(), variable->GetHelpText(), variable->IsCommand()});
  }
  // Only variables are searched, case-insensitively and newest first, so a variable registered
  // later shadows an older one of the same name.
  ConVar* FindVar(const char* name) override {
    std::lock_guard<std::mutex> g(cvarLock);
    for (ConCommandBase* c = commandList; c != nullptr; c = c->GetNext()) {
      if (!c->IsCommand() && equalsCase(c->GetName(), name)) return static_cast<ConVar*>(c);
    }
    return nullptr;
  }
  ConCommandBase* GetCommands() override {
    std::lock_guard<std::mutex> g(cvarLock);
    return commandList;
  }
  // The same search as FindVar, restricted to commands.
  ConCommand* findCommand(const std::string& name) {
    std::lock_guard<std::mutex> g(cvarLock);
    for (ConCommandBase* c = commandList; c != nullptr; c = c->GetNext()) {
      if (c->IsCommand() && equalsCase(c->GetName(), name.c_str())) return static_cast<ConCommand*>(c);
    }
    return nullptr;
  }
  // Drops every entry that carries the flag (a plug-in's, at its unload).
  void unregisterFlagged(int flag) {
    std::lock_guard<std::mutex> g(cvarLock);
    std::vector<ConCommandBase*> kept;
    for (ConCommandBase* c = commandList; c != nullptr;) {
      ConCommandBase* next = c->GetNext();
      if (c->IsFlagSet(flag)) {
        c->SetRegistered(false);
        c->SetNext(nullptr);
      } else {
        kept.push_back(c);
      }
      c = next;
    }
    commandList = nullptr;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      (*it)->SetNext(commandList);
      commandList = *it;
    }
  }

  // ---- IGameEventManager2 ----
  bool AddListener(IGameEventListener2* listener, const char* name, bool serverSide) override {
    checkThread("IGameEventManager2::AddListener");
    if (listener == nullptr || name == nullptr) return false;
    std::lock_guard<std::mutex> g(m);
    listeners.push_back({listener, name, loadCount});
    return true;
  }
  // Removes every registration of this listener, for every event.
  void RemoveListener(IGameEventListener2* listener) override {
    checkThread("IGameEventManager2::RemoveListener");
    std::lock_guard<std::mutex> g(m);
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const Listener& l) { return l.listener == listener; }),
                    listeners.end());
  }

  // ---- IUniformRandomStream ----
  void SetSeed(int seed) override {
    std::lock_guard<std::mutex> g(m);
    rng.seed(static_cast<uint32_t>(seed));
    ++seeds;
  }
  float RandomFloat(float low, float high) override {
    std::lock_guard<std::mutex> g(m);
    std::uniform_real_distribution<float> d(low, high);
    return d(rng);
  }
  // Both bounds are included. When high is below low, low is returned without drawing a number.
  int RandomInt(int low, int high) override {
    std::lock_guard<std::mutex> g(m);
    if (high < low) return low;
    std::uniform_int_distribution<int> d(low, high);
    return d(rng);
  }

  bool recordingOn() {
    std::lock_guard<std::mutex> g(m);
    return recording;
  }

  SourceServer& server;
  // When false, the transcript, log lines, entity calls, chat and decoded user messages are not
  // kept; the other record lists keep filling.
  bool recording = true;
  // Guards the clients, the records, time and the other engine state; it is mutable so that const
  // getters can lock it.
  mutable std::mutex m;
  // The console's command list has its own lock: a plug-in's threads look
  // variables up while the engine thread holds m.
  mutable std::mutex cvarLock;
  // The thread that built the server; checkThread reports calls made from any other.
  std::thread::id engineThread;
  // When empty, fail aborts the process.
  std::function<void(const std::string&)> failure;
  // Sees every transcript line as it is recorded.
  std::function<void(const std::string&)> observer;
  std::function<void(const char*, std::chrono::nanoseconds)> callbackTimer;  // engine thread only

  // Runs a call into the plug-in, timed when a profiler is set.
  template <class Call>
  void timed(const char* callback, Call&& call) {
    if (!callbackTimer) {
      call();
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    call();
    callbackTimer(callback, std::chrono::steady_clock::now() - start);
  }

  // The current map's maximum; 32 until the first map. Message recipients, GetPlayerNetInfo and
  // connect use it, while most SourceServer lookups range over kMaxClientSlots.
  int maxClients = 32;
  float time = kStartTime;
  CGlobalVars globals;
  std::string gameDir;
  edict_t edicts[kEdictCount];
  Entity entities[kEdictCount];
  PlayerInfo infos[kEdictCount];
  NetChannel channels[kEdictCount];
  Client clients[kEdictCount];
  // User ids start at 2 and are never reused within one server. A refused connect also uses one
  // up.
  int nextUserId = 2;
  std::deque<std::string> strings;
  // A fixed starting seed makes unseeded draws repeat from run to run.
  std::mt19937 rng{1};
  int seeds = 0;

  // Head of the list linked through the entries' own SetNext, newest first, and guarded by
  // cvarLock.
  ConCommandBase* commandList = nullptr;
  // A game-event registration: the listener, the event, and the load of the
  // plug-in that made it. The engine keeps a registration until it is
  // removed: a plug-in that goes without removing its listener leaves one
  // that points into code that is gone.
  struct Listener {
    IGameEventListener2* listener;
    std::string event;
    int load;
  };
  std::vector<Listener> listeners;
  // A plug-in that loads again gets a new number, which tells its listeners from those of the
  // earlier load.
  int loadCount = 0;  // plug-in loads so far; the current one while loaded

  // The command being run (engine thread only).
  std::vector<std::string> argv;
  // The text after the first word of the current command, quotes and all.
  std::string args;
  // The client running the current command, or 0 for the server console; engineSay and engineVoice
  // read it.
  int commandSlot = 0;

  // ServerCommand and queueServerCommand append here; each frame takes the whole buffer at once.
  std::string buffer;
  // Set by ChangeLevel or the changelevel command; frame uses it after the command buffer.
  std::string pendingLevel;

  bool messageOpen = false;
  int messageType = 0;
  std::vector<int> recipients;
  unsigned char messageData[kMaxUserMessageBytes + 1] = {};
  bf_write messageWriter;
  // The per-slot text of a multi-part menu, waiting for its last part.
  std::map<int, std::string> menuParts;

  // One object for all the interfaces that are not modelled; the factories hand it out cast to
  // each base.
  Empty empty;

  std::vector<std::string> violations;
  std::vector<std::string> transcript;
  std::vector<std::string> logLines;
  std::vector<std::string> serverRun;
  // queued and queuedTimes grow together, one time for each queued text.
  std::vector<std::string> queued;
  std::vector<float> queuedTimes;
  std::vector<TextMessage> textMessages;
  std::vector<MenuMessage> menuMessages;
  std::vector<Menu> menus;
  std::vector<Shake> shakes;
  std::vector<EntityCall> entityCalls;
  std::vector<ConsoleLine> consoleLines;
  std::vector<SourceServer::ClientCommand> clientCommands;
  std::vector<Chat> chat;
  std::vector<Voice> voice;
  std::vector<Ban> bans;
  std::vector<Removal> removals;
  std::vector<std::string> levelChanges;
  std::vector<std::string> gameCommands;
  std::vector<Registration> registrations;

  // Interface names that both factories refuse.
  std::set<std::string> withheld;
  // A library that an unload left open; the next load uses it instead of opening the path.
  void* library = nullptr;
  // Not null exactly while a plug-in is loaded.
  IServerPluginCallbacks* plugin = nullptr;
};

// ---- The engine's own commands and variables ---------------------------------------

namespace {

// Null when no server exists, so the engine commands and the factories do nothing then.
SourceServer::Impl* impl() {
  SourceServer* s = g_server.load();
  return s != nullptr ? s->implForCommands() : nullptr;
}

// The engine's say: the line as the client typed it (one pair of quotes
// around the whole line removed).
void engineSay(bool team) {
  SourceServer::Impl* e = impl();
  if (e == nullptr) return;
  std::string text = e->args;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  {
    std::lock_guard<std::mutex> g(e->m);
    if (e->recording) e->chat.push_back({e->commandSlot, team, text});
  }
  e->record(std::string(team ? "say_team" : "say") + "[" + std::to_string(e->commandSlot) + "]: " + text);
}

// The server console has no voice, so a call with command slot 0 is ignored. The voice list fills
// whether or not recording is on.
void engineVoice(bool start) {
  SourceServer::Impl* e = impl();
  if (e == nullptr || e->commandSlot == 0) return;
  {
    std::lock_guard<std::mutex> g(e->m);
    e->voice.push_back({e->commandSlot, start});
  }
  e->record(std::string("voice[") + std::to_string(e->commandSlot) + "] " + (start ? "start" : "stop"));
}

// The engine's echo: its arguments, as typed, on the server console.
void engineEcho() {
  SourceServer::Impl* e = impl();
  if (e == nullptr) return;
  e->record(e->args);
}

// Commands and variables of the engine and the game, registered before any
// plug-in. Static objects of this module. Besides what the plug-in uses,
// the few that server configuration files commonly set, so that executing
// one runs as on a real server.
struct EngineConsole {
  // FCVAR_GAMEDLL marks a game command: clientCommand runs it itself instead of asking the
  // plug-in, and serverCommand times it. echo has flag 0, so a client's "echo" goes to the
  // plug-in's ClientCommand.
  ConCommand say{"say", []() { engineSay(false); }, "Display player message", FCVAR_GAMEDLL};
  ConCommand sayTeam{"say_team", []() { engineSay(true); }, "Display player message to team", FCVAR_GAMEDLL};
  ConCommand plusVoice{"+voicerecord", []() { engineVoice(true); }, "Start talking", FCVAR_GAMEDLL};
  ConCommand minusVoice{"-voicerecord", []() { engineVoice(false); }, "Stop talking", FCVAR_GAMEDLL};
  ConCommand echo{"echo", []() { engineEcho(); }, "Echo text to console.", 0};
  ConVar timelimit{"mp_timelimit", "30", FCVAR_GAMEDLL, "game time per map in minutes"};
  ConVar mapcycle{"mapcyclefile", "mapcycle.txt", FCVAR_GAMEDLL, "Name of the .txt file used to cycle the maps"};
  ConVar hostname{"hostname", "Zelvarin test server", 0, "Hostname for server."};
  ConVar gravity{"sv_gravity", "800", FCVAR_GAMEDLL, "World gravity."};
  ConVar friendlyFire{"mp_friendlyfire", "0", FCVAR_GAMEDLL, "Allows team members to injure other members of their team"};

  // Registering puts each entry at the head, so after registration in this order friendlyFire
  // leads the list.
  std::vector<ConCommandBase*> entries() {
    return {&say, &sayTeam, &plusVoice, &minusVoice, &echo, &timelimit, &mapcycle, &hostname, &gravity, &friendlyFire};
  }
};

void* engineFactory(const char* name, int* returnCode);
void* serverFactory(const char* name, int* returnCode);

// The return code matches whether an interface is returned; a null returnCode is allowed.
void* answer(void* iface, int* returnCode) {
  if (returnCode != nullptr) *returnCode = iface != nullptr ? IFACE_OK : IFACE_FAILED;
  return iface;
}

// Withheld and unknown names get null with IFACE_FAILED. Each interface is cast to its own base
// before it becomes void*, so the plug-in gets that base's address within Impl; a pointer to a
// different base would make its virtual calls go wrong.
void* engineFactory(const char* name, int* returnCode) {
  SourceServer::Impl* e = impl();
  if (e == nullptr || name == nullptr || e->withheld.count(name) != 0) return answer(nullptr, returnCode);
  const std::string n(name);
  void* iface = nullptr;
  if (n == INTERFACEVERSION_VENGINESERVER) iface = static_cast<IVEngineServer*>(e);
  else if (n == CVAR_INTERFACE_VERSION) iface = static_cast<ICvar*>(e);
  else if (n == INTERFACEVERSION_GAMEEVENTSMANAGER2) iface = static_cast<IGameEventManager2*>(e);
  else if (n == INTERFACEVERSION_GAMEEVENTSMANAGER) iface = static_cast<IGameEventManager*>(&e->empty);
  else if (n == FILESYSTEM_INTERFACE_VERSION) iface = static_cast<IFileSystem*>(&e->empty);
  else if (n == INTERFACEVERSION_ISERVERPLUGINHELPERS) iface = static_cast<IServerPluginHelpers*>(&e->empty);
  else if (n == INTERFACEVERSION_ENGINETRACE_SERVER) iface = static_cast<IEngineTrace*>(&e->empty);
  else if (n == VENGINE_SERVER_RANDOM_INTERFACE_VERSION) iface = static_cast<IUniformRandomStream*>(e);
  return answer(iface, returnCode);
}

// Serves only the player info manager and the bot manager, and honours withheld names like
// engineFactory.
void* serverFactory(const char* name, int* returnCode) {
  SourceServer::Impl* e = impl();
  if (e == nullptr || name == nullptr || e->withheld.count(name) != 0) return answer(nullptr, returnCode);
  const std::string n(name);
  void* iface = nullptr;
  if (n == INTERFACEVERSION_PLAYERINFOMANAGER) iface = static_cast<IPlayerInfoManager*>(e);
  else if (n == INTERFACEVERSION_PLAYERBOTMANAGER) iface = static_cast<IBotManager*>(&e->empty);
  return answer(iface, returnCode);
}

}  // namespace

// ---- Construction -------------------------------------------------------------------

SourceServer::SourceServer(const std::string& gameName) : impl_(std::make_unique<Impl>(*this)) {
  // Only one server may exist at a time; a second one aborts.
  SourceServer* expected = nullptr;
  if (!g_server.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "simulated Source server: a second server was created while one exists\n");
    std::abort();
  }
  // Each server gets its own folder under /tmp, holding the game folder with the cfg and
  // addons/zelvarin folders. The destructor removes it.
  char pattern[] = "/tmp/zv-srcds-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("simulated Source server: mkdtemp");
    std::abort();
  }
  scratchDir_ = pattern;
  gameDir_ = scratchDir_ + "/" + gameName;
  std::filesystem::create_directories(gameDir_ + "/cfg");
  std::filesystem::create_directories(gameDir_ + "/addons/zelvarin");
  impl_->gameDir = gameDir_;
  // The engine's entries are static, shared by every server in the process. Revert gives each
  // variable its default value again, so a value set under an earlier server does not carry over.
  static EngineConsole console;
  for (ConCommandBase* c : console.entries()) {
    if (ConVar* v = c->IsCommand() ? nullptr : static_cast<ConVar*>(c)) v->Revert();
    impl_->RegisterConCommandBase(c);
  }
  // Cleared so that registrations() lists only what the plug-in registers.
  impl_->registrations.clear();
}

// unload(true) calls the plug-in's Unload when one is loaded and closes its library in every case.
SourceServer::~SourceServer() {
  // Also a library that an unload left open goes with the server.
  unload(true);
  {
    // The engine's own entries stay linked among themselves for the next
    // server; the list head goes with this one.
    std::lock_guard<std::mutex> g(impl_->cvarLock);
    // Every remaining entry is unlinked and marked unregistered, so the next server's constructor
    // can register the static entries afresh.
    for (ConCommandBase* c = impl_->commandList; c != nullptr;) {
      ConCommandBase* next = c->GetNext();
      c->SetNext(nullptr);
      c->SetRegistered(false);
      c = next;
    }
    impl_->commandList = nullptr;
  }
  // From here on the factories and the engine commands find no server, and a new server may be
  // built.
  g_server.store(nullptr);
  std::error_code ignored;
  // Errors while removing the folder are ignored.
  std::filesystem::remove_all(scratchDir_, ignored);
}

SourceServer* SourceServer::current() { return g_server.load(); }

// The game folder is renamed within the scratch folder. A failed rename is ignored, and the new
// path is used anyway.
void SourceServer::setGameDirectory(const std::string& gameName) {
  const std::string moved = scratchDir_ + "/" + gameName;
  std::error_code ignored;
  std::filesystem::rename(gameDir_, moved, ignored);
  gameDir_ = moved;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->gameDir = moved;
}

// ---- The plug-in -------------------------------------------------------------------------

void SourceServer::removeEngineCommand(const std::string& commandName) {
  // Drops every entry of that name, command or variable, that does not carry FCVAR_PLUGIN, and
  // keeps the rest in their order.
  std::lock_guard<std::mutex> g(impl_->cvarLock);
  std::vector<ConCommandBase*> kept;
  for (ConCommandBase* c = impl_->commandList; c != nullptr; c = c->GetNext()) {
    const bool drop = !c->IsFlagSet(FCVAR_PLUGIN) && equalsCase(c->GetName(), commandName.c_str());
    if (!drop) kept.push_back(c);
  }
  impl_->commandList = nullptr;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    (*it)->SetNext(impl_->commandList);
    impl_->commandList = *it;
  }
}

// Only later factory queries are refused; interfaces already handed out stay with the plug-in.
void SourceServer::withhold(const std::string& interfaceName) { impl_->withheld.insert(interfaceName); }
void SourceServer::clearWithheld() { impl_->withheld.clear(); }

bool SourceServer::load(const std::string& libraryPath, std::string* why) {
  // Every failure is both returned through why and recorded as a transcript line.
  auto failWith = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    impl_->record("plugin: " + reason);
    return false;
  };
  if (loaded()) return failWith("a plug-in is loaded already");
  // A library unloaded without being closed is loaded again as it is.
  // ZV_SIM_NODELETE=1 keeps a closed library mapped (and its static objects
  // alive until exit), so that a sanitizer can still name its code.
  const bool keep = std::getenv("ZV_SIM_NODELETE") != nullptr;
  // The handle is taken out of impl_->library at once, so on each failure below this function
  // alone holds it and closes it.
  void* library = impl_->library != nullptr
                      ? impl_->library
                      : dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | (keep ? RTLD_NODELETE : 0));
  impl_->library = nullptr;
  if (library == nullptr) {
    const char* error = dlerror();
    return failWith(std::string("dlopen failed: ") + (error != nullptr ? error : "?"));
  }
  auto factory = reinterpret_cast<CreateInterfaceFn>(dlsym(library, "CreateInterface"));
  if (factory == nullptr) {
    dlclose(library);
    return failWith("the library exports no CreateInterface");
  }
  int rc = IFACE_FAILED;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // Counted before the factory and Load run, so listeners added during Load carry the new load's
    // number. A load that then fails still uses up a number.
    ++impl_->loadCount;
  }
  auto* plugin = static_cast<IServerPluginCallbacks*>(factory(INTERFACEVERSION_ISERVERPLUGINCALLBACKS, &rc));
  if (plugin == nullptr || rc != IFACE_OK) {
    dlclose(library);
    return failWith("the library offers no ISERVERPLUGINCALLBACKS001");
  }
  // When Load refuses, whatever the plug-in registered with FCVAR_PLUGIN is dropped before the
  // library closes; the plug-in pointer stays null. Listeners it added stay registered.
  if (!plugin->Load(&engineFactory, &serverFactory)) {
    impl_->unregisterFlagged(FCVAR_PLUGIN);
    dlclose(library);
    return failWith("Load returned false");
  }
  impl_->library = library;
  impl_->plugin = plugin;
  impl_->record(std::string("plugin: loaded \"") + plugin->GetPluginDescription() + "\"");
  return true;
}

// With closeLibrary false the handle is kept, so the next load uses it as it is and the destructor
// closes it.
void SourceServer::unload(bool closeLibrary) {
  if (impl_->plugin == nullptr) {
    // Unloaded before without closing: the library goes now.
    if (closeLibrary && impl_->library != nullptr) {
      dlclose(impl_->library);
      impl_->library = nullptr;
      impl_->record("plugin: library closed");
    }
    return;
  }
  impl_->plugin->Unload();
  // Entries flagged FCVAR_PLUGIN are dropped after Unload; listeners are not, and fireEvent
  // reports any that remain.
  impl_->unregisterFlagged(FCVAR_PLUGIN);
  impl_->plugin = nullptr;
  if (closeLibrary && impl_->library != nullptr) {
    dlclose(impl_->library);
    impl_->library = nullptr;
  }
  impl_->record("plugin: unloaded");
}

bool SourceServer::loaded() const { return impl_->plugin != nullptr; }

// Empty when no plug-in is loaded.
std::string SourceServer::pluginDescription() {
  return impl_->plugin != nullptr ? impl_->plugin->GetPluginDescription() : "";
}

IServerPluginCallbacks* SourceServer::plugin() const { return impl_->plugin; }

SourceServer::Impl* SourceServer::implForCommands() { return impl_.get(); }

// ---- Maps and frames ------------------------------------------------------------------------

void SourceServer::shutdownLevel() {
  // Without a running map nothing happens. LevelShutdown is called only while a plug-in is loaded.
  if (map_.empty()) return;
  if (impl_->plugin != nullptr) impl_->timed("LevelShutdown", [&]() { impl_->plugin->LevelShutdown(); });
  impl_->record("map end: " + map_);
  map_.clear();
}

// The maximum is clamped to 1 to kMaxClientSlots, so 0 becomes 1. The order is LevelShutdown for
// the old map, LevelInit, ServerActivate with every edict including the world, then
// ClientPutInServer for each client still in game. ClientActive is not called here, unlike
// putInServer.
void SourceServer::changeLevel(const std::string& map, int maxClients) {
  shutdownLevel();
  if (maxClients < 1) maxClients = 1;
  if (maxClients > kMaxClientSlots) maxClients = kMaxClientSlots;
  maxClients_ = maxClients;
  map_ = map;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->maxClients = maxClients;
    impl_->globals.maxClients = maxClients;
    impl_->levelChanges.push_back(map);
  }
  impl_->record("map start: " + map);
  if (impl_->plugin != nullptr) {
    impl_->timed("LevelInit", [&]() { impl_->plugin->LevelInit(map.c_str()); });
    impl_->timed("ServerActivate", [&]() { impl_->plugin->ServerActivate(impl_->edicts, kEdictCount, maxClients); });
  }
  // Clients that stayed through the change are put in the new map.
  for (int slot = 1; slot <= kMaxClientSlots; ++slot) {
    bool again = false;
    {
      std::lock_guard<std::mutex> g(impl_->m);
      again = impl_->clients[slot].inGame;
    }
    if (again && impl_->plugin != nullptr) {
      const std::string who = name(slot);
      impl_->timed("ClientPutInServer",
                   [&]() { impl_->plugin->ClientPutInServer(&impl_->edicts[slot], who.c_str()); });
    }
  }
}

// Each frame advances time, calls GameFrame, applies validations that are due, runs the command
// buffer, and finally makes a level change asked for meanwhile. The buffer is swapped out before
// it runs, so commands queued while it runs wait for the next frame, while a changelevel in it
// takes effect within this frame.
void SourceServer::frame(float seconds) {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->time += seconds;
    impl_->globals.curtime = impl_->time;
  }
  if (impl_->plugin != nullptr) impl_->timed("GameFrame", [&]() { impl_->plugin->GameFrame(true); });

  // Steam ids that validate now.
  applyValidations();

  // The command buffer, then a level change asked for meanwhile.
  std::string text;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    text.swap(impl_->buffer);
  }
  for (const std::string& line : splitCommands(text)) serverCommand(line);
  std::string level;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    level.swap(impl_->pendingLevel);
  }
  if (!level.empty()) changeLevel(level, maxClients_);
}

// A predicate that is never true runs frames for the whole engine time.
void SourceServer::runFor(float engineSeconds, float step) {
  runUntil([]() { return false; }, engineSeconds, step);
}

// The predicate is checked after each frame. Between frames the thread sleeps step × pace real
// seconds: 0.05 at pace 1 is 50 ms. With a maximum of 0 or less no frame runs, and only the
// predicate is asked.
bool SourceServer::runUntil(const std::function<bool()>& pred, float maxEngineSeconds, float step) {
  float elapsed = 0.0f;
  while (elapsed < maxEngineSeconds) {
    frame(step);
    elapsed += step;
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(step * pace_ * 1e6f)));
  }
  return pred();
}

float SourceServer::time() const { return impl_->Time(); }

// A pace that is 0 or negative becomes 1.
void SourceServer::setPace(float realPerEngineSecond) { pace_ = realPerEngineSecond > 0.0f ? realPerEngineSecond : 1.0f; }

// Only the clock moves; due validations wait for the next frame.
void SourceServer::setTime(float seconds) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->time = seconds;
  impl_->globals.curtime = seconds;
}

// ---- Clients -----------------------------------------------------------------------------------

int SourceServer::connect(const std::string& who, const std::string& address, bool bot) {
  // The first free slot within the current maxClients is used; a full server gives 0 before the
  // plug-in is asked. The new Client replaces whatever the slot held.
  int slot = 0;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    for (int i = 1; i <= impl_->maxClients; ++i) {
      if (!impl_->clients[i].connected) {
        slot = i;
        break;
      }
    }
    if (slot == 0) return 0;
    Impl::Client fresh;
    fresh.connected = true;
    fresh.bot = bot;
    fresh.name = impl_->intern(who);
    fresh.userId = impl_->nextUserId++;
    fresh.address = address;
    fresh.convars["cl_cmdrate"] = "30";
    if (bot) fresh.steamId = "BOT";
    impl_->clients[slot] = fresh;
    // The edict is marked in use and tied to its entity before ClientConnect, so the plug-in can
    // use it during the call.
    impl_->edicts[slot].m_fStateFlags = 0;
    impl_->edicts[slot].m_pUnk = &impl_->entities[slot];
  }
  impl_->record("connect[" + std::to_string(slot) + "]: " + who + " from " + address);
  bool allow = true;
  char reject[256] = {};
  if (impl_->plugin != nullptr) {
    impl_->timed("ClientConnect", [&]() {
      impl_->plugin->ClientConnect(&allow, &impl_->edicts[slot], who.c_str(), address.c_str(), reject, sizeof(reject));
    });
  }
  // When the plug-in refuses, its reject text is recorded and the slot and edict are freed again;
  // the user id stays used up.
  if (!allow) {
    impl_->record("refused[" + std::to_string(slot) + "]: " + reject);
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->clients[slot] = Impl::Client();
    impl_->edicts[slot].m_fStateFlags = FL_EDICT_FREE;
    impl_->edicts[slot].m_pUnk = nullptr;
    return 0;
  }
  return slot;
}

void SourceServer::putInServer(int slot) {
  // An unconnected slot is ignored. Otherwise the client is marked in game, and the plug-in gets
  // ClientPutInServer and then ClientActive.
  if (!connected(slot)) return;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->clients[slot].inGame = true;
  }
  if (impl_->plugin != nullptr) {
    // The name is copied, so the text handed to the plug-in stays valid through the call.
    const std::string who = name(slot);
    impl_->timed("ClientPutInServer", [&]() { impl_->plugin->ClientPutInServer(&impl_->edicts[slot], who.c_str()); });
    impl_->timed("ClientActive", [&]() { impl_->plugin->ClientActive(&impl_->edicts[slot]); });
  }
}

// A delay of 0 or less validates before returning; otherwise frame validates once time reaches
// validateAt. A second call replaces a pending validation.
void SourceServer::validate(int slot, const std::string& steamId, float delay) {
  if (!connected(slot)) return;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->clients[slot].pendingSteamId = steamId;
    impl_->clients[slot].validateAt = impl_->time + delay;
  }
  if (delay <= 0.0f) applyValidations();
}

// The lock is released before NetworkIDValidated, since the plug-in may call engine methods that
// take m; the id and name are copied under the lock for that reason.
void SourceServer::applyValidations() {
  for (int slot = 1; slot <= kMaxClientSlots; ++slot) {
    std::string id;
    std::string who;
    {
      std::lock_guard<std::mutex> g(impl_->m);
      Impl::Client& c = impl_->clients[slot];
      if (!c.connected || c.validateAt < 0.0f || c.validateAt > impl_->time) continue;
      c.validateAt = -1.0f;
      c.steamId = impl_->intern(c.pendingSteamId);
      id = c.pendingSteamId;
      who = c.name;
    }
    impl_->record("validated[" + std::to_string(slot) + "]: " + id);
    if (impl_->plugin != nullptr) {
      impl_->timed("NetworkIDValidated", [&]() { impl_->plugin->NetworkIDValidated(who.c_str(), id.c_str()); });
    }
  }
}

// connect, then putInServer, then validate with its default delay. A refused connect gives 0 and
// stops there.
int SourceServer::join(const std::string& who, const std::string& steamId, const std::string& address) {
  const int slot = connect(who, address);
  if (slot == 0) return 0;
  putInServer(slot);
  validate(slot, steamId);
  return slot;
}

// ClientDisconnect runs while the slot is still connected, so the plug-in can still read the
// client's data; the slot is reset after it.
void SourceServer::disconnect(int slot) {
  if (!connected(slot)) return;
  if (impl_->plugin != nullptr) {
    impl_->timed("ClientDisconnect", [&]() { impl_->plugin->ClientDisconnect(&impl_->edicts[slot]); });
  }
  impl_->record("disconnect[" + std::to_string(slot) + "]");
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot] = Impl::Client();
  impl_->edicts[slot].m_fStateFlags = FL_EDICT_FREE;
  impl_->edicts[slot].m_pUnk = nullptr;
}

// The player_changename event is fired after the new name is stored, so listeners already read the
// new name from the engine.
void SourceServer::rename(int slot, const std::string& newName) {
  if (!connected(slot)) return;
  std::string old;
  int uid = 0;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    old = impl_->clients[slot].name;
    uid = impl_->clients[slot].userId;
    impl_->clients[slot].name = impl_->intern(newName);
  }
  fireEvent("player_changename", {{"userid", std::to_string(uid)}, {"oldname", old}, {"newname", newName}});
}

// The range is kMaxClientSlots, not the current map's maximum.
bool SourceServer::connected(int slot) const {
  if (slot < 1 || slot > kMaxClientSlots) return false;
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->clients[slot].connected;
}

// -1 for an index out of range and for a free slot alike.
int SourceServer::userId(int slot) const {
  if (slot < 1 || slot > kMaxClientSlots) return -1;
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->clients[slot].connected ? impl_->clients[slot].userId : -1;
}

// Out of range gives ""; a free slot has the default name "" too.
std::string SourceServer::name(int slot) const {
  if (slot < 1 || slot > kMaxClientSlots) return "";
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->clients[slot].name;
}

// 0 when no connected client has this user id.
int SourceServer::slotOfUserId(int uid) const {
  std::lock_guard<std::mutex> g(impl_->m);
  for (int i = 1; i <= kMaxClientSlots; ++i) {
    if (impl_->clients[i].connected && impl_->clients[i].userId == uid) return i;
  }
  return 0;
}

// Out-of-range slots are ignored. Free slots take the value, and the next connect overwrites it.
#define ZV_SIM_SETTER(method, type, field)                    \
  void SourceServer::method(int slot, type value) {           \
    if (slot < 1 || slot > kMaxClientSlots) return;           \
    std::lock_guard<std::mutex> g(impl_->m);                  \
    impl_->clients[slot].field = value;                       \
  }
ZV_SIM_SETTER(setTeam, int, team)
ZV_SIM_SETTER(setDead, bool, dead)
ZV_SIM_SETTER(setHLTV, bool, hltv)
ZV_SIM_SETTER(setHealth, int, health)
ZV_SIM_SETTER(setEngineModel, int, engineModel)
#undef ZV_SIM_SETTER

#define ZV_SIM_GETTER(method, field)                          \
  int SourceServer::method(int slot) const {                  \
    if (slot < 1 || slot > kMaxClientSlots) return 0;         \
    std::lock_guard<std::mutex> g(impl_->m);                  \
    return impl_->clients[slot].field;                        \
  }
ZV_SIM_GETTER(health, health)
ZV_SIM_GETTER(engineTeam, engineTeam)
ZV_SIM_GETTER(engineModel, engineModel)
#undef ZV_SIM_GETTER

void SourceServer::setPosition(int slot, float x, float y, float z) {
  if (slot < 1 || slot > kMaxClientSlots) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot].position = Vector(x, y, z);
}

void SourceServer::setNetwork(int slot, float latency, float loss, bool hasChannel) {
  if (slot < 1 || slot > kMaxClientSlots) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot].latency = latency;
  impl_->clients[slot].loss = loss;
  impl_->clients[slot].hasChannel = hasChannel;
}

void SourceServer::setClientConVar(int slot, const std::string& varName, const std::string& value) {
  if (slot < 1 || slot > kMaxClientSlots) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clients[slot].convars[varName] = value;
}

// ---- Commands and events --------------------------------------------------------------------------

SourceServer::CommandOutcome SourceServer::clientCommand(int slot, const std::string& line) {
  // The line is tokenized into the engine's current command, and the plug-in's command client is
  // set to slot - 1. A game command such as say runs at once and counts as Hooked; otherwise the
  // plug-in's ClientCommand decides. PLUGIN_STOP gives PluginStopped, and anything else goes to
  // the game's list as ToGame. "say hi" is Hooked; "echo hi" goes to the plug-in.
  impl_->checkThread("client command");
  if (!connected(slot)) return CommandOutcome::Refused;
  impl_->record("client[" + std::to_string(slot) + "] > " + line);
  tokenize(line, impl_->argv, impl_->args);
  // An empty line is refused after it has been recorded.
  if (impl_->argv.empty()) return CommandOutcome::Refused;
  impl_->commandSlot = slot;
  CommandOutcome outcome = CommandOutcome::ToGame;
  if (impl_->plugin != nullptr) impl_->plugin->SetCommandClient(slot - 1);
  ConCommand* command = impl_->findCommand(impl_->argv[0]);
  PLUGIN_RESULT result = PLUGIN_CONTINUE;
  if (command != nullptr && command->IsFlagSet(FCVAR_GAMEDLL)) {
    impl_->timed(command->GetName(), [&]() { command->Dispatch(); });
    outcome = CommandOutcome::Hooked;
  } else if (impl_->plugin != nullptr) {
    impl_->timed("ClientCommand", [&]() { result = impl_->plugin->ClientCommand(&impl_->edicts[slot]); });
  }
  if (result == PLUGIN_STOP) {
    outcome = CommandOutcome::PluginStopped;
  } else if (outcome == CommandOutcome::ToGame) {
    {
      std::lock_guard<std::mutex> g(impl_->m);
      impl_->gameCommands.push_back(line);
    }
    impl_->record("game handles[" + std::to_string(slot) + "]: " + line);
  }
  // Reset so that outside a command Cmd_Argc answers 0.
  impl_->commandSlot = 0;
  impl_->argv.clear();
  impl_->args.clear();
  return outcome;
}

void SourceServer::queueServerCommand(const std::string& text) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->buffer += text;
  // A line end is added when missing, so each queued text is its own command; an empty text adds
  // nothing.
  if (!text.empty() && text.back() != '\n') impl_->buffer += "\n";
}

// kickid, banid, exec and changelevel are handled here. Any other word is looked up first as a
// registered command, then as a variable; anything else is an unknown command.
void SourceServer::serverCommand(const std::string& line) {
  impl_->checkThread("server command");
  std::vector<std::string> argv;
  std::string args;
  tokenize(line, argv, args);
  if (argv.empty()) return;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->serverRun.push_back(line);
  }
  impl_->record("server > " + line);
  const std::string& cmd = argv[0];

  // "kickid ID" kicks; "banid X ID" records a ban of atoi(X) and ID, and kicks only when a fourth
  // word is "kick". "banid 5 42 kick" records {5, "42"} and then disconnects user id 42.
  if (equalsCase(cmd.c_str(), "kickid") || equalsCase(cmd.c_str(), "banid")) {
    const bool ban = equalsCase(cmd.c_str(), "banid");
    const size_t idArg = ban ? 2 : 1;
    if (argv.size() <= idArg) return;
    const std::string id = argv[idArg];
    if (ban) {
      std::lock_guard<std::mutex> g(impl_->m);
      impl_->bans.push_back({std::atoi(argv[1].c_str()), id});
    }
    const bool kick = !ban || (argv.size() > 3 && equalsCase(argv[3].c_str(), "kick"));
    if (!kick) return;
    int slot = 0;
    // An id starting with STEAM_ is matched against connected clients' steam ids, the last match
    // winning; any other id is read as a user id with atoi.
    if (id.rfind("STEAM_", 0) == 0) {
      std::lock_guard<std::mutex> g(impl_->m);
      for (int i = 1; i <= kMaxClientSlots; ++i) {
        if (impl_->clients[i].connected && id == impl_->clients[i].steamId) slot = i;
      }
    } else {
      slot = slotOfUserId(std::atoi(id.c_str()));
    }
    if (slot == 0) return;
    {
      std::lock_guard<std::mutex> g(impl_->m);
      // The removal is recorded before the disconnect, while the slot still holds its user id and
      // name.
      impl_->removals.push_back({slot, impl_->clients[slot].userId, impl_->clients[slot].name, cmd});
    }
    disconnect(slot);
    return;
  }
  if (equalsCase(cmd.c_str(), "exec")) {
    // A name containing ".." is ignored silently. The file's commands run at once, each through
    // serverCommand, not through the buffer, so an exec inside the file nests.
    if (argv.size() < 2 || argv[1].find("..") != std::string::npos) return;
    const std::string path = gameDir_ + "/cfg/" + argv[1];
    if (!std::filesystem::exists(path)) {
      impl_->record("exec: couldn't exec " + argv[1]);
      return;
    }
    for (const std::string& inner : splitCommands(readWholeFile(path))) serverCommand(inner);
    return;
  }
  // Only remembered; the change happens at the end of the frame.
  if (equalsCase(cmd.c_str(), "changelevel")) {
    if (argv.size() >= 2) {
      std::lock_guard<std::mutex> g(impl_->m);
      impl_->pendingLevel = argv[1];
    }
    return;
  }
  if (ConCommand* command = impl_->findCommand(cmd)) {
    // The server console has no command client.
    if (impl_->plugin != nullptr) impl_->plugin->SetCommandClient(-1);
    impl_->argv = argv;
    impl_->args = args;
    impl_->commandSlot = 0;
    // Only game commands are timed; other commands are dispatched untimed.
    if (command->IsFlagSet(FCVAR_GAMEDLL)) {
      impl_->timed(command->GetName(), [&]() { command->Dispatch(); });
    } else {
      command->Dispatch();
    }
    impl_->argv.clear();
    impl_->args.clear();
    return;
  }
  // "sv_gravity 600" sets the value and ignores further words; "sv_gravity" alone records
  // `"sv_gravity" = "800"` while the default holds.
  if (ConVar* variable = impl_->FindVar(cmd.c_str())) {
    if (argv.size() >= 2) {
      variable->SetValue(argv[1].c_str());
    } else {
      impl_->record("\"" + cmd + "\" = \"" + variable->GetStringCopy() + "\"");
    }
    return;
  }
  impl_->record("Unknown command \"" + cmd + "\"");
}

void SourceServer::fireEvent(const std::string& eventName, const std::map<std::string, std::string>& keys) {
  // Listeners are collected under m and called after it is released, since a listener may call
  // engine methods that take m. A listener of an earlier load, or any listener while no plug-in is
  // loaded, is stale: it is not called, and one failure per event reports it. The event lives on
  // the stack until every listener has returned.
  impl_->checkThread("fireEvent");
  Impl::Event event;
  event.name = eventName;
  event.keys = keys;
  std::vector<IGameEventListener2*> targets;
  int stale = 0;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    for (const auto& l : impl_->listeners) {
      if (!equalsCase(l.event.c_str(), eventName.c_str())) continue;
      if (impl_->plugin != nullptr && l.load == impl_->loadCount) {
        targets.push_back(l.listener);
      } else {
        ++stale;
      }
    }
  }
  // A real engine would call into the code of a plug-in that is gone.
  if (stale != 0) impl_->fail("event " + eventName + " for a listener of a plug-in that was unloaded");
  impl_->record("event " + eventName + " to " + std::to_string(targets.size()) + " listener(s)");
  for (IGameEventListener2* listener : targets) {
    impl_->timed("FireGameEvent", [&]() { listener->FireGameEvent(&event); });
  }
}

// ---- Console variables ---------------------------------------------------------------------------

bool SourceServer::hasVar(const std::string& varName) const { return impl_->FindVar(varName.c_str()) != nullptr; }

// An unknown variable gives "".
std::string SourceServer::var(const std::string& varName) const {
  ConVar* v = impl_->FindVar(varName.c_str());
  return v != nullptr ? v->GetStringCopy() : std::string();
}

// An unknown variable is left unset and no failure is reported.
void SourceServer::setVar(const std::string& varName, const std::string& value) {
  ConVar* v = impl_->FindVar(varName.c_str());
  if (v != nullptr) v->SetValue(value.c_str());
}

std::vector<SourceServer::Registration> SourceServer::registrations() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->registrations;
}

// Names in list order, newest first, commands and variables together.
std::vector<std::string> SourceServer::commandNames() const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> g(impl_->cvarLock);
  for (ConCommandBase* c = impl_->commandList; c != nullptr; c = c->GetNext()) out.push_back(c->GetName());
  return out;
}

// The count includes the stale listeners of unloaded plug-ins.
int SourceServer::listenerCount() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return static_cast<int>(impl_->listeners.size());
}

// ---- Files ------------------------------------------------------------------------------------------

void SourceServer::writeGameFile(const std::string& relativePath, const std::string& content) const {
  // Missing folders are created, and an existing file is overwritten.
  const std::filesystem::path path = std::filesystem::path(gameDir_) / relativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string SourceServer::readGameFile(const std::string& relativePath) const {
  // A missing file reads as "".
  return readWholeFile((std::filesystem::path(gameDir_) / relativePath).string());
}

bool SourceServer::gameFileExists(const std::string& relativePath) const {
  return std::filesystem::exists(std::filesystem::path(gameDir_) / relativePath);
}

// ---- Records ------------------------------------------------------------------------------------------

#define ZV_SIM_RECORD(type, getter, field)          \
  std::vector<type> SourceServer::getter() const {  \
    std::lock_guard<std::mutex> g(impl_->m);        \
    return impl_->field;                            \
  }
// Each getter returns a copy taken under m, so the caller can go through it while the engine
// records more.
ZV_SIM_RECORD(std::string, log, logLines)
ZV_SIM_RECORD(std::string, serverCommandsRun, serverRun)
ZV_SIM_RECORD(std::string, serverCommandsQueued, queued)
ZV_SIM_RECORD(SourceServer::TextMessage, textMessages, textMessages)
ZV_SIM_RECORD(SourceServer::MenuMessage, menuMessages, menuMessages)
ZV_SIM_RECORD(SourceServer::Menu, menus, menus)
ZV_SIM_RECORD(SourceServer::Shake, shakes, shakes)
ZV_SIM_RECORD(SourceServer::EntityCall, entityCalls, entityCalls)
ZV_SIM_RECORD(SourceServer::ConsoleLine, consoleLines, consoleLines)
ZV_SIM_RECORD(SourceServer::ClientCommand, clientCommandsRun, clientCommands)
ZV_SIM_RECORD(SourceServer::Chat, chat, chat)
ZV_SIM_RECORD(SourceServer::Voice, voice, voice)
ZV_SIM_RECORD(SourceServer::Ban, bans, bans)
ZV_SIM_RECORD(SourceServer::Removal, removals, removals)
ZV_SIM_RECORD(std::string, levelChanges, levelChanges)
ZV_SIM_RECORD(std::string, gameCommands, gameCommands)
ZV_SIM_RECORD(std::string, violations, violations)
#undef ZV_SIM_RECORD

float SourceServer::queuedAt(const std::string& text) const {
  std::lock_guard<std::mutex> g(impl_->m);
  for (size_t i = 0; i < impl_->queued.size(); ++i) {
    if (impl_->queued[i] == text) return impl_->queuedTimes[i];
  }
  return -1.0f;
}

bool SourceServer::containsLog(const std::string& text) const { return countLog(text) != 0; }

// Lines that contain the text are counted, not occurrences: a line holding it twice counts once.
size_t SourceServer::countLog(const std::string& text) const {
  std::lock_guard<std::mutex> g(impl_->m);
  return static_cast<size_t>(std::count_if(impl_->logLines.begin(), impl_->logLines.end(),
                                           [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Only TextMsg messages to this slot whose first byte was 3.
std::vector<std::string> SourceServer::chatTo(int slot) const {
  std::vector<std::string> out;
  for (const TextMessage& t : textMessages()) {
    if (t.slot == slot && t.msgType == kMsgTextMsg && t.type == 3) out.push_back(t.text);
  }
  return out;
}

// Filters a copy of every console line down to this slot's texts.
std::vector<std::string> SourceServer::consoleOf(int slot) const {
  std::vector<std::string> out;
  for (const ConsoleLine& c : consoleLines()) {
    if (c.slot == slot) out.push_back(c.text);
  }
  return out;
}

// Filters a copy of the commands sent to clients down to this slot's texts.
std::vector<std::string> SourceServer::clientCommandsOf(int slot) const {
  std::vector<std::string> out;
  for (const ClientCommand& c : clientCommandsRun()) {
    if (c.slot == slot) out.push_back(c.text);
  }
  return out;
}

int SourceServer::randomSeeds() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->seeds;
}

// Lines are joined with a line feed added wherever one is missing.
std::string SourceServer::transcript() const {
  std::lock_guard<std::mutex> g(impl_->m);
  std::string out;
  for (const std::string& l : impl_->transcript) {
    out += l;
    if (l.empty() || l.back() != '\n') out += "\n";
  }
  return out;
}

// Violations, registrations, the seed count and any half-received menu survive a clear.
void SourceServer::clearRecords() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->transcript.clear();
  impl_->logLines.clear();
  impl_->serverRun.clear();
  impl_->queued.clear();
  impl_->queuedTimes.clear();
  impl_->textMessages.clear();
  impl_->menuMessages.clear();
  impl_->menus.clear();
  impl_->shakes.clear();
  impl_->entityCalls.clear();
  impl_->consoleLines.clear();
  impl_->clientCommands.clear();
  impl_->chat.clear();
  impl_->voice.clear();
  impl_->bans.clear();
  impl_->removals.clear();
  impl_->levelChanges.clear();
  impl_->gameCommands.clear();
}

void SourceServer::setRecording(bool on) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->recording = on;
}

// Sets up the command state as clientCommand does but runs nothing and clears nothing, so a
// command from command() can be dispatched directly with Cmd_Argv answering. The state stays until
// the next client or server command clears it.
void SourceServer::prepareClientCommand(int slot, const std::string& line) {
  tokenize(line, impl_->argv, impl_->args);
  impl_->commandSlot = slot;
  if (impl_->plugin != nullptr) impl_->plugin->SetCommandClient(slot - 1);
}

ConCommand* SourceServer::command(const std::string& commandName) { return impl_->findCommand(commandName); }

// Slot 0 gives the world's edict; outside 0 to kMaxClientSlots gives null.
edict_t* SourceServer::edictOf(int slot) {
  if (slot < 0 || slot > kMaxClientSlots) return nullptr;
  return &impl_->edicts[slot];
}

// An empty callback makes fail abort again.
void SourceServer::setFailureCallback(std::function<void(const std::string&)> callback) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->failure = std::move(callback);
}

// timed reads the timer without a lock, so it may only be set on the engine thread.
void SourceServer::setCallbackTimer(std::function<void(const char*, std::chrono::nanoseconds)> timer) {
  impl_->checkThread("setCallbackTimer");
  impl_->callbackTimer = std::move(timer);
}

// Taken under m, the same lock under which record copies it.
void SourceServer::setRecordObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->observer = std::move(observer);
}

}  // namespace zvsim
