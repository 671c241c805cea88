// A Metamod that does not recognise the engine hands plug-ins an engine table
// whose newer slots (pfnGetPlayerAuthId, 143, to the end) are null. The
// plug-in refuses to attach, naming the slot, when the table lacks a function
// it cannot run without; without the auth id it runs on, every client
// staying not validated ("STEAM_ID_PENDING"), as the engine reports a client
// before it validated him. Metamod's copy also places every variable
// registered through it by the module that holds its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Hl1Fixture.h"

namespace {

std::vector<std::string> metaLines(const hlsim::HlServer& s) {
  std::vector<std::string> out;
  for (const hlsim::MetaLogLine& line : s.metaLog()) out.push_back((line.error ? "E " : "M ") + line.text);
  return out;
}

std::size_t slotOf(const std::string& name) {
  const std::size_t slot = hlsim::engineSlotOf(name);
  EXPECT_LT(slot, kEngineFunctionCount) << name;
  return slot;
}

// What Metamod hands without the auth id: the newer slots null, and the one
// older slot the plug-in does without (the variable look-up).
std::vector<std::size_t> optionalSlotsNull() {
  std::vector<std::size_t> slots = hlsim::newerEngineSlots();
  slots.push_back(slotOf("pfnCVarGetPointer"));
  return slots;
}

std::string missingLine(const std::string& name) {
  return "E engine function " + name + " (slot " + std::to_string(slotOf(name)) +
         ") is missing: the plugin cannot run without it";
}

// Each test starts detached and ends with the engine's whole table handed
// to the plug-in again.
class EngineSlots : public hl1test::Hl1Test {
 protected:
  void SetUp() override {
    startMapInSetUp_ = false;
    Hl1Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sv().detach(), 1);
    sv().clearRecords();
  }
  void TearDown() override {
    if (sv().attached()) sv().detach();
    sv().giveEngineFunctions({});
    Hl1Test::TearDown();
  }
};

// Every function the plug-in calls and cannot do without: a table without it
// is refused at attach with one line naming the slot. The query before is
// answered without calling the engine (the log, the "developer" variable).
TEST_F(EngineSlots, AttachRefusedWithoutAFunctionItCannotDoWithout) {
  const std::vector<std::string> required = {
      "pfnSetSize",           "pfnChangeLevel",       "pfnFindEntityByString",
      "pfnFindEntityInSphere", "pfnSetOrigin",        "pfnEmitSound",
      "pfnTraceLine",         "pfnServerCommand",     "pfnClientCommand",
      "pfnMessageBegin",      "pfnMessageEnd",        "pfnWriteByte",
      "pfnWriteChar",         "pfnWriteShort",        "pfnWriteCoord",
      "pfnWriteString",       "pfnCVarRegister",      "pfnCVarGetFloat",
      "pfnCVarGetString",     "pfnCVarSetFloat",      "pfnAlertMessage",
      "pfnIndexOfEdict",      "pfnPEntityOfEntIndex", "pfnClientPrintf",
      "pfnCmd_Args",          "pfnCmd_Argv",          "pfnCmd_Argc",
      "pfnRandomLong",        "pfnRandomFloat",       "pfnGetGameDir",
      "pfnGetInfoKeyBuffer",  "pfnInfoKeyValue",      "pfnSetClientKeyValue",
      "pfnGetPlayerUserId",   "pfnGetPlayerStats",    "pfnAddServerCommand",
      "pfnVoice_SetClientListening"};
  sv().setCvar("developer", "1");
  for (const std::string& name : required) {
    sv().giveEngineFunctions({slotOf(name)});
    sv().clearRecords();
    EXPECT_EQ(sv().query(), 1) << name;
    EXPECT_EQ(sv().attach(), 0) << name;
    EXPECT_FALSE(sv().attached()) << name;
    EXPECT_EQ(metaLines(sv()), std::vector<std::string>{missingLine(name)}) << name;
    EXPECT_TRUE(sv().log().empty()) << name;
    // No manager was made: the server commands do nothing.
    sv().console("zv_kick 1 reason");
    EXPECT_TRUE(sv().serverCommands().empty()) << name;
  }
  sv().setCvar("developer", "0");

  // Several missing: one line each, in slot order.
  sv().giveEngineFunctions({slotOf("pfnGetPlayerStats"), slotOf("pfnSetSize"), slotOf("pfnGetPlayerAuthId")});
  sv().clearRecords();
  EXPECT_EQ(sv().attach(), 0);
  EXPECT_EQ(metaLines(sv()),
            (std::vector<std::string>{missingLine("pfnSetSize"), missingLine("pfnGetPlayerStats"),
                                      "M WARNING: engine function pfnGetPlayerAuthId (slot 143) is missing: every "
                                      "client stays not validated (STEAM_ID_PENDING): nobody gets staff rights, "
                                      "and bans and gags are not stored (a ban only kicks)"}));

  // The whole table again: attached.
  sv().giveEngineFunctions({});
  sv().clearRecords();
  EXPECT_EQ(sv().attach(), 1);
  EXPECT_EQ(metaLines(sv()).size(), 4u) << "the start's four lines and nothing else";
}

// The staff member Alice and the players Bob and Carol on a Metamod that
// hands the optional slots null.
class WithoutOptionalSlots : public hl1test::Hl1DbTest {
 protected:
  void SetUp() override {
    startMapInSetUp_ = false;
    Hl1DbTest::SetUp();
  }
  void prepare() override {
    Hl1DbTest::prepare();
    hl1test::addStaff(db(), 1, "Alice", "STEAM_0:1:1", 65534);
    db().exec("INSERT INTO filterreplace (regexp_filter, text_replace) VALUES ('darn', 'NONE')");
    ASSERT_EQ(sv().detach(), 1);
    sv().giveEngineFunctions(optionalSlotsNull());
    sv().clearRecords();
    ASSERT_EQ(sv().attach(), 1);
    attachLines_ = metaLines(sv());
  }
  void TearDown() override {
    Hl1DbTest::TearDown();
    sv().giveEngineFunctions({});
  }
  std::vector<std::string> attachLines_;  // Metamod's log of the attach
};

// Attached, with a warning line per function it does without; then a whole
// life: connect, validation by the engine, put in server, commands, chat,
// gag, kick and ban, the next map, disconnect. Nobody is validated for the
// plug-in, so nobody has rights, and bans and gags keep to this connection.
TEST_F(WithoutOptionalSlots, PlayersLiveAWholeLifeUnvalidated) {
  const std::vector<std::string> warnings = {
      "M WARNING: engine function pfnCVarGetPointer (slot 116) is missing: variables the engine does not know are "
      "not reported",
      "M WARNING: engine function pfnGetPlayerAuthId (slot 143) is missing: every client stays not validated "
      "(STEAM_ID_PENDING): nobody gets staff rights, and bans and gags are not stored (a ban only kicks)"};
  ASSERT_EQ(attachLines_.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(attachLines_.begin(), attachLines_.begin() + 2), warnings);
  startMap();

  ASSERT_TRUE(sv().connect(1, "Alice"));
  sv().validate(1, "STEAM_0:1:1");
  sv().putInServer(1);
  sv().join(2, "Bob", "STEAM_0:1:2");
  sv().join(3, "Carol", "STEAM_0:1:3");
  sv().runFor(2.5f);
  EXPECT_EQ(countLog("connected with level"), 0u) << "nobody is validated for the plug-in";

  // Commands and chat.
  sv().clearRecords();
  sv().clientCommand(2, "fullupdate");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  sv().clientCommand(2, "say darn this map");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  sv().clientCommand(2, "say timeleft");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  sv().clientCommand(3, "say hello everybody here");
  EXPECT_EQ(sv().lastResult(), MRES_IGNORED);
  EXPECT_EQ(sv().gameChat(), std::vector<std::string>{"Carol: hello everybody here"});
  // Alice's staff rights need her validated steam id: her kick is left to
  // the game.
  sv().clientCommand(1, "zv_kick Bob bye");
  EXPECT_EQ(sv().lastResult(), MRES_IGNORED);
  EXPECT_TRUE(sv().client(2).connected);

  // The console: a gag for this connection, a ban that only kicks, a kick.
  sv().console("zv_gag Carol 10 shouting");
  EXPECT_TRUE(sv().logged("[ZELVARIN] Gag of Carol could not be stored: steam id STEAM_ID_PENDING is not validated.\n"));
  sv().clientCommand(3, "say let me talk please");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  const int bobUid = sv().userId(2);
  sv().clearRecords();
  sv().console("zv_ban Bob 30 cheating");
  sv().frame();
  EXPECT_TRUE(sv().logged("[ZELVARIN] Ban of Bob could not be stored: steam id STEAM_ID_PENDING is not validated.\n"));
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"kick #" + std::to_string(bobUid) + "\n"});
  EXPECT_FALSE(sv().client(2).connected);
  EXPECT_EQ(db().rowCount("banned"), 0);

  // The next map: the clients come again; then Carol leaves and the
  // console's kick reaches Alice.
  sv().changeLevel("de_aztec");
  ASSERT_TRUE(awaitReload());
  sv().clientCommand(1, "say timeleft");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  sv().disconnect(3);
  consoleKick(1, "Alice");
  EXPECT_TRUE(sv().violations().empty());
}

// The attach while a map runs, with players on the server, on such a
// Metamod: the players are taken in without their auth id.
TEST_F(WithoutOptionalSlots, MidMapAttachTakesInPlayersWithoutTheirAuthId) {
  startMap();
  ASSERT_EQ(sv().detach(), 1);
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().join(2, "Bob", "STEAM_0:1:2");
  ASSERT_TRUE(sv().connect(3, "Carol"));
  ASSERT_EQ(sv().attach(), 1);
  sv().clearRecords();
  ASSERT_TRUE(awaitReload());
  sv().runFor(1.1f);
  EXPECT_EQ(countLog("connected with level"), 0u);
  sv().clientCommand(2, "say darn this map");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  sv().putInServer(3);
  sv().clientCommand(3, "fullupdate");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  consoleKick(2, "Bob");
  EXPECT_TRUE(sv().violations().empty());
}

// Variable records of this test program, a module other than the plug-in's:
// one for each run of the test below in this process (the engine keeps every
// registration for the life of the process).
constexpr std::size_t kOutsideRecords = 64;
char g_outsideNames[kOutsideRecords][24];
cvar_t g_outsideRecords[kOutsideRecords];

// A variable registered through Metamod's copy with its record outside the
// plug-in's module: the engine fails loudly, naming it, and Metamod counts
// it as nobody's.
TEST_F(EngineSlots, VariableRecordOutsideThePluginIsRefused) {
  static std::size_t runs = 0;
  ASSERT_LT(runs, kOutsideRecords) << "one record per run: no more runs in one process";
  char* name = g_outsideNames[runs];
  std::snprintf(name, sizeof g_outsideNames[0], "zv_outside_%zu", runs + 1);
  cvar_t& record = g_outsideRecords[runs++];
  record = cvar_t{name, const_cast<char*>("1"), 0, 0.0f, nullptr};
  std::vector<std::string> failures;
  sv().setFailureHandler([&failures](const std::string& what) { failures.push_back(what); });
  sv().metamodEngineFunctions().pfnCVarRegister(&record);
  sv().setFailureHandler([](const std::string& what) { ADD_FAILURE() << "engine failure: " << what; });
  EXPECT_EQ(failures, std::vector<std::string>{std::string("pfnCVarRegister of ") + name +
                                               ": the record is not in the plug-in's module (Metamod: Failed to "
                                               "find memloc for regcvar)"});
  EXPECT_EQ(sv().cvarOwner(name), "(unknown)");
  sv().clearViolations();
}

}  // namespace
