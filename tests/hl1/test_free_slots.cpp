// An engine that answers for client slots nobody occupies (one open-source
// engine does): their edicts are in use without a net name, the engine gives
// a user id (the last one of the slot, or 0) and the auth id "ID_LAN". When
// the plug-in is attached while a map runs, it takes in only the clients the
// engine really has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hl1Fixture.h"

namespace {

class AnswersForFreeSlots : public ::testing::Environment {
 public:
  void SetUp() override {
    hlsim::HlServer::Options options;
    options.idsForFreeSlots = true;
    hl1test::server(options);
  }
};
::testing::Environment* const g_engine = ::testing::AddGlobalTestEnvironment(new AnswersForFreeSlots);

class FreeSlots : public hl1test::Hl1DbTest {
 protected:
  int engineUserId(int slot) { return sv().engineFunctions().pfnGetPlayerUserId(sv().edict(slot)); }
};

TEST_F(FreeSlots, MidMapAttachTakesInOnlyTheClientsOnTheServer) {
  ASSERT_EQ(sv().detach(), 1);
  // While nothing is attached: Alice and Bob enter, Carol enters and leaves
  // again; the other slots never had a client.
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().join(2, "Bob", "STEAM_0:1:2");
  sv().join(3, "Carol", "STEAM_0:1:3");
  sv().disconnect(3);
  // The engine's answers for the free slots: an edict in use, a user id.
  ASSERT_EQ(sv().edict(3)->free, 0);
  ASSERT_GT(engineUserId(3), 0);
  ASSERT_EQ(sv().edict(4)->free, 0);
  ASSERT_EQ(engineUserId(4), 0);
  ASSERT_STREQ(sv().engineFunctions().pfnGetPlayerAuthId(sv().edict(4)), "ID_LAN");

  ASSERT_EQ(sv().attach(), 1);
  sv().clearRecords();
  ASSERT_TRUE(awaitReload());
  sv().runFor(1.1f);
  EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:1 connected with level 0.\n"), 1u);
  EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:2 connected with level 0.\n"), 1u);
  EXPECT_EQ(countLog("connected with level"), 2u);
  EXPECT_EQ(countLog("ID_LAN"), 0u);

  // A client in a slot that was free is taken in by his own connect.
  sv().clearRecords();
  sv().join(3, "Dave", "STEAM_0:1:4");
  sv().runFor(1.1f);
  EXPECT_EQ(countLog("connected with level"), 1u);
  EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:4 connected with level 0.\n"), 1u);
  // The console finds the players by name; a free slot is nobody.
  consoleKick(2, "Bob");
}

}  // namespace
