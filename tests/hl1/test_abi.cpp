// The loaded library against the real binary interface: which slots of the
// four tables it hands Metamod hold a hook (slot numbers written here from the
// engine's and Metamod's tables, not taken from our declarations), that a
// call through a slot the simulated server does not serve fails with the
// slot's name, and that a console kick reaches the engine's server command
// with the player's engine user id.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Hl1Fixture.h"

namespace {

using hl1test::Hl1Test;

// The slot numbers of a table's entries that are set.
template <class Table>
std::set<size_t> setSlots(const Table& table) {
  static_assert(sizeof(Table) % sizeof(void*) == 0, "a table of pointers");
  const auto* slots = reinterpret_cast<void* const*>(&table);
  std::set<size_t> out;
  for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
    if (slots[i] != nullptr) out.insert(i);
  }
  return out;
}

// The pointer in one slot of a table.
template <class Table>
const void* slotAt(const Table& table, size_t slot) {
  return reinterpret_cast<void* const*>(&table)[slot];
}

class Abi : public Hl1Test {};

TEST_F(Abi, HooksSitInTheirSlotsAndNothingElseIsSet) {
  // Table sizes in pointers, as the engine and Metamod have them.
  EXPECT_EQ(sizeof(enginefuncs_t) / sizeof(void*), 157u);
  EXPECT_EQ(sizeof(DLL_FUNCTIONS) / sizeof(void*), 50u);
  EXPECT_EQ(sizeof(META_FUNCTIONS) / sizeof(void*), 8u);

  // META_FUNCTIONS: GetEntityAPI2 2, GetEntityAPI2_Post 3, GetEngineFunctions
  // 6, GetEngineFunctions_Post 7.
  EXPECT_EQ(setSlots(sv().metaFunctions()), (std::set<size_t>{2, 3, 6, 7}));
  // Game hooks: ClientConnect 15, ClientDisconnect 16, ClientPutInServer 18,
  // ClientCommand 19, ClientUserInfoChanged 20, ServerDeactivate 22,
  // StartFrame 25.
  EXPECT_EQ(setSlots(sv().gameHooks()), (std::set<size_t>{15, 16, 18, 19, 20, 22, 25}));
  // Game post-hooks: ClientConnect 15, ServerActivate 21.
  EXPECT_EQ(setSlots(sv().gameHooksPost()), (std::set<size_t>{15, 21}));
  // Engine hooks: TraceLine 31, MessageBegin 46, MessageEnd 47, WriteByte 48,
  // WriteChar 49, WriteShort 50, WriteLong 51, WriteAngle 52, WriteCoord 53,
  // WriteString 54, WriteEntity 55, Voice_SetClientListening 142.
  EXPECT_EQ(setSlots(sv().engineHooks()),
            (std::set<size_t>{31, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 142}));
  // Engine post-hook: MessageEnd 47.
  EXPECT_EQ(setSlots(sv().engineHooksPost()), (std::set<size_t>{47}));

  // The getters are the library's exported functions of those names.
  void* library = dlopen(ZV_HL1_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(slotAt(sv().metaFunctions(), 2), dlsym(library, "GetEntityAPI2"));
  EXPECT_EQ(slotAt(sv().metaFunctions(), 3), dlsym(library, "GetEntityAPI2_Post"));
  EXPECT_EQ(slotAt(sv().metaFunctions(), 6), dlsym(library, "GetEngineFunctions"));
  EXPECT_EQ(slotAt(sv().metaFunctions(), 7), dlsym(library, "GetEngineFunctions_Post"));
  dlclose(library);
}

// Entities as the engine lays them out: one array of edicts of the engine's
// size, the variables inside each edict at the engine's offset, texts as
// offsets from the globals' string base, the game's data of a player made
// when he is put in the server.
TEST_F(Abi, EntitiesAsTheEngineLaysThemOut) {
  const bool i386 = sizeof(void*) == 4;
  sv().connect(1, "Alice");
  const char* first = reinterpret_cast<const char*>(sv().edict(0));
  EXPECT_EQ(reinterpret_cast<const char*>(sv().edict(1)) - first, i386 ? 804 : 864);
  EXPECT_EQ(reinterpret_cast<const char*>(&sv().edict(1)->v) - reinterpret_cast<const char*>(sv().edict(1)),
            i386 ? 128 : 144);
  EXPECT_EQ(sv().edict(1)->v.pContainingEntity, sv().edict(1));
  const char* base = sv().globals().pStringBase;
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base + sv().edict(1)->v.netname, "Alice");
  EXPECT_STREQ(base + sv().edict(1)->v.classname, "player");
  EXPECT_STREQ(base + sv().globals().mapname, "de_dust");
  EXPECT_STREQ(base + 0, "");
  EXPECT_EQ(sv().globals().maxClients, 32);
  EXPECT_FALSE(sv().hasPrivateData(1));
  sv().validate(1, "STEAM_0:1:1");
  sv().putInServer(1);
  EXPECT_TRUE(sv().hasPrivateData(1));
  sv().disconnect(1);
  EXPECT_FALSE(sv().hasPrivateData(1));
  EXPECT_EQ(sv().edict(1)->v.netname, 0u);
}

// The server's own tables are whole: every slot set, the unserved ones
// reporting their table, number and name.
TEST_F(Abi, UnservedSlotsFailWithTheirNames) {
  EXPECT_EQ(setSlots(sv().engineFunctions()).size(), 157u);
  EXPECT_EQ(setSlots(sv().gameFunctions()).size(), 50u);
  EXPECT_EQ(setSlots(sv().newGameFunctions()).size(), 5u);
  EXPECT_EQ(setSlots(sv().metaUtilities()).size(), 18u);

  std::vector<std::string> failures;
  sv().setFailureHandler([&failures](const std::string& what) { failures.push_back(what); });
  char model[] = "models/player.mdl";
  const enginefuncs_t& engine = sv().engineFunctions();
  EXPECT_EQ(engine.pfnPrecacheModel(model), 0);
  engine.pfnChangeYaw(sv().edict(0));
  EXPECT_EQ(engine.pfnCVarGetFloat("developer"), 0.0f);  // served
  sv().gameFunctions().pfnThink(sv().edict(0));
  sv().newGameFunctions().pfnGameShutdown();
  sv().metaUtilities().pfnCenterSay(nullptr, "%s", "hello");
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "enginefuncs_t slot 0 pfnPrecacheModel called: the simulated server does not serve it",
                          "enginefuncs_t slot 12 pfnChangeYaw called: the simulated server does not serve it",
                          "DLL_FUNCTIONS slot 2 pfnThink called: the simulated server does not serve it",
                          "NEW_DLL_FUNCTIONS slot 1 pfnGameShutdown called: the simulated server does not serve it",
                          "mutil_funcs_t slot 4 pfnCenterSay called: the simulated server does not serve it"}));
  // The slot numbers named are the slots called.
  EXPECT_EQ(slotAt(engine, 0), reinterpret_cast<const void*>(engine.pfnPrecacheModel));
  EXPECT_EQ(slotAt(engine, 12), reinterpret_cast<const void*>(engine.pfnChangeYaw));
  sv().clearViolations();
}

// What a real engine punishes fails loudly here too: each case one failure
// that says what went wrong.
TEST_F(Abi, EngineFailsLoudlyOnWhatARealEnginePunishes) {
  sv().join(1, "Alice", "STEAM_0:1:1");
  std::vector<std::string> failures;
  sv().setFailureHandler([&failures](const std::string& what) { failures.push_back(what); });
  const enginefuncs_t& engine = sv().engineFunctions();
  const int textMsg = sv().userMessageId("TextMsg");
  const float origin[3] = {0, 0, 0};
  char key[] = "name";
  char value[] = "Mallory";
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"a message begun inside another",
       [&] {
         engine.pfnMessageBegin(MSG_ALL, textMsg, nullptr, nullptr);
         engine.pfnMessageBegin(MSG_ALL, textMsg, nullptr, nullptr);
         engine.pfnMessageEnd();
       }},
      {"around a point without the point", [&] { engine.pfnMessageBegin(MSG_PVS, SVC_TEMPENTITY, nullptr, nullptr); }},
      {"unknown destination 10", [&] { engine.pfnMessageBegin(10, SVC_TEMPENTITY, origin, nullptr); }},
      {"to one client without a connected client", [&] { engine.pfnMessageBegin(MSG_ONE, textMsg, nullptr, nullptr); }},
      {"written outside a message", [&] { engine.pfnWriteByte(1); }},
      {"user message TextMsg of 201 bytes",
       [&] {
         engine.pfnMessageBegin(MSG_ALL, textMsg, nullptr, nullptr);
         engine.pfnWriteString(std::string(200, 'x').c_str());
         engine.pfnMessageEnd();
       }},
      {"pfnServerCommand called off the engine thread",
       [&] {
         char command[] = "echo hello\n";
         std::thread([&] { engine.pfnServerCommand(command); }).join();
       }},
      {"pfnSetClientKeyValue with a bad client index",
       [&] { engine.pfnSetClientKeyValue(40, engine.pfnGetInfoKeyBuffer(sv().edict(1)), key, value); }},
  };
  for (const Case& c : cases) {
    failures.clear();
    c.call();
    ASSERT_FALSE(failures.empty()) << c.what;
    EXPECT_NE(failures[0].find(c.what), std::string::npos) << failures[0];
  }
  sv().clearViolations();
}

// "zv_kick" at the server console: the engine's server command with the
// player's engine user id, never his slot number.
TEST_F(Abi, ConsoleKickReachesTheEngineWithTheUserId) {
  // User ids grow with every connection: push Bob's beyond any slot number.
  while (true) {
    sv().connect(2, "Bob");
    if (sv().userId(2) > hlsim::kMaxClients) break;
    sv().disconnect(2);
  }
  sv().validate(2, "STEAM_0:1:2");
  sv().putInServer(2);
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().runFor(1.5f);
  sv().clearRecords();
  const int bobUid = sv().userId(2);
  sv().console("zv_kick Bob being rude");
  sv().frame();
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"kick #" + std::to_string(bobUid) + "\n"});
  EXPECT_FALSE(sv().client(2).connected);
  EXPECT_TRUE(sv().client(1).connected);
}

}  // namespace
