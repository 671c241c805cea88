// The player table: free slots, the life of a slot as the engine drives it,
// the map-start steps, and bounds of engine indexes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "EngineAccess.h"
#include "Helpers.h"
#include "Lifecycle.h"
#include "ListenServer.h"

namespace {

class PlayerTableTest : public CoreTestFixture {};

void expectFree(const player_t& p, int slot) {
  SCOPED_TRACE("slot " + std::to_string(slot));
  EXPECT_EQ(p.edict, nullptr);
  EXPECT_EQ(p.index, 0);
  EXPECT_EQ(p.userid, -1);
  EXPECT_EQ(p.steamid, "STEAM_ID_PENDING");
  EXPECT_EQ(p.ip, "NONE");
  EXPECT_EQ(p.userlevel, 0);
  EXPECT_FALSE(p.inGame);
  EXPECT_TRUE(p.resolved);
  EXPECT_EQ(p.animal, nullptr);
  EXPECT_FALSE(p.isGagged);
  EXPECT_EQ(p.team, 0);
  EXPECT_EQ(p.model, 0);
  EXPECT_FALSE(p.spawned);
}

TEST_F(PlayerTableTest, EverySlotStartsFree) {
  for (int i = 0; i < kMaxPlayerSlots; ++i) {
    expectFree(players[i], i);
    EXPECT_EQ(players[i].revealName, "NONE");
  }
  // Nothing waits for a free slot.
  EXPECT_FALSE(pm->anyUnresolvedIDs());
}

TEST_F(PlayerTableTest, LibraryWarningsGoToTheServerLogWhileTheManagersExist) {
  // The fixture routes warnings straight to the engine; the plug-in's own
  // managers route them through the server log.
  zv_DestroyManagers();
  zv_CreateManagers();
  HLPR_Warning("[ZELVARIN] Link connection refused: %i sessions are open.\n", 8);
  eng().frame();
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Link connection refused: 8 sessions are open.\n"));
}

TEST_F(PlayerTableTest, SlotLifeCycleFromConnectToDisconnect) {
  eng().mapStart("de_dust", 16);
  player_t* p = slot(5);
  p->revealName = "OldName";  // left by a previous client of the slot
  const unsigned g0 = p->generation;

  eng().connect(5, "Alice", "10.1.2.3:27005");
  EXPECT_EQ(p->edict, eng().edictOf(5));
  EXPECT_EQ(p->index, 5);
  EXPECT_EQ(p->userid, -1);
  EXPECT_EQ(p->steamid, "STEAM_ID_PENDING");
  EXPECT_EQ(p->ip, "10.1.2.3:27005");
  EXPECT_EQ(p->revealName, "NONE");
  EXPECT_FALSE(p->inGame);
  EXPECT_FALSE(p->resolved);
  EXPECT_NE(p->generation, g0);
  const unsigned g1 = p->generation;

  // Not validated yet: a tick leaves the slot waiting.
  eng().tick();
  EXPECT_FALSE(p->resolved);
  EXPECT_TRUE(pm->anyUnresolvedIDs());

  eng().putInServer(5);
  EXPECT_TRUE(p->inGame);
  EXPECT_TRUE(zv_InGame(p));

  eng().validate(5, "STEAM_0:1:555", 42);
  eng().tick();
  EXPECT_TRUE(p->resolved);
  EXPECT_EQ(p->steamid, "STEAM_0:1:555");
  EXPECT_EQ(p->userid, 42);
  EXPECT_EQ(UTIL_GetPlayerFromServerID(42), p);
  p->userlevel = 6;
  p->isGagged = true;

  // A map change keeps everything but inGame.
  eng().mapEnd();
  EXPECT_TRUE(changing_maps);
  eng().mapStart("de_aztec", 16);
  EXPECT_FALSE(changing_maps);
  EXPECT_FALSE(p->inGame);
  EXPECT_EQ(p->steamid, "STEAM_0:1:555");
  EXPECT_EQ(p->userid, 42);
  EXPECT_EQ(p->userlevel, 6);
  EXPECT_TRUE(p->isGagged);
  EXPECT_TRUE(p->resolved);
  EXPECT_EQ(p->generation, g1);
  eng().putInServer(5);
  EXPECT_TRUE(p->inGame);

  p->revealName = "Known";
  eng().disconnect(5);
  expectFree(*p, 5);
  EXPECT_EQ(p->revealName, "Known");  // stays until the next connect
  EXPECT_NE(p->generation, g1);
  EXPECT_EQ(UTIL_GetPlayerFromServerID(42), nullptr);
}

TEST_F(PlayerTableTest, SlotWhoseClientVanishedBeforeValidationIsFreed) {
  eng().mapStart("de_dust");
  eng().connect(3, "Ghost", "10.0.0.3:27005");
  // The engine lost the client without a disconnect callback.
  slot(3)->edict = nullptr;
  eng().tick();
  expectFree(*slot(3), 3);
  EXPECT_FALSE(pm->anyUnresolvedIDs());
}

TEST_F(PlayerTableTest, ServerIdMinusOneFindsTheFirstSlotNotYetValidated) {
  eng().mapStart("de_dust", 4);
  eng().join(1, "A", "STEAM_0:0:1", 11);
  eng().join(2, "B", "STEAM_0:0:2", 12);
  eng().connect(3, "C");  // connected, not validated
  EXPECT_EQ(UTIL_GetPlayerFromServerID(-1), slot(3));
  EXPECT_EQ(UTIL_GetPlayerFromServerID(12), slot(2));
  EXPECT_EQ(UTIL_GetPlayerFromServerID(99), nullptr);
  // Only slots 1..maxplayers are searched.
  eng().join(4, "D", "STEAM_0:0:4", 14);
  eng().mapStart("de_dust", 3);
  EXPECT_EQ(UTIL_GetPlayerFromServerID(14), nullptr);
}

struct ClampCase {
  int reported;
  int expected;
};

class MaxPlayersTest : public CoreTestFixture, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(MaxPlayersTest, EngineMaximumIsClampedToTheTable) {
  const ClampCase& tc = GetParam();
  EXPECT_EQ(zv_ClampMaxPlayers(tc.reported), tc.expected);
  for (int i = 1; i <= kMaxClients; ++i) {
    eng().connect(i, "P" + std::to_string(i));
    eng().putInServer(i);
  }
  eng().mapStart("de_dust", tc.reported);
  EXPECT_EQ(maxplayers, tc.expected);
  EXPECT_EQ(pm->getMaxPlayers(), tc.expected);
  // Map start clears inGame of slots 1..maxplayers only.
  for (int i = 1; i <= kMaxClients; ++i) EXPECT_EQ(slot(i)->inGame, i > tc.expected) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(Seam, MaxPlayersTest,
                         ::testing::Values(ClampCase{16, 16}, ClampCase{32, 32}, ClampCase{33, 32},
                                           ClampCase{64, 32}, ClampCase{1, 1}, ClampCase{0, 1}, ClampCase{-5, 1}));

TEST_F(PlayerTableTest, EngineIndexesOutsideTheTableFindNoSlot) {
  for (int index : {-1000, -1, 0, kMaxPlayerSlots, 64, 1 << 30}) {
    EXPECT_EQ(UTIL_PlayerByIndex(index), nullptr) << index;
  }
  EXPECT_EQ(UTIL_PlayerByIndex(1), &players[1]);
  EXPECT_EQ(UTIL_PlayerByIndex(kMaxClients), &players[kMaxClients]);
}

// Harness self-check: the stand-in engine answers the same way for its own
// indexes (its bodies, not the product's).
TEST_F(PlayerTableTest, HarnessSelfCheckEngineIndexes) {
  EXPECT_EQ(engine->PEntityOfEntIndex(-1), nullptr);
  EXPECT_EQ(engine->PEntityOfEntIndex(kMaxPlayerSlots), nullptr);
  EXPECT_EQ(engine->IndexOfEdict(eng().edictOf(7)), 7);
}

// ---- Map start and the game kind ------------------------------------------------

struct GameDirCase {
  const char* dir;
  int kind;
};

class GameKindTest : public ::testing::TestWithParam<GameDirCase> {};

TEST_P(GameKindTest, LastComponentIgnoringCase) {
  EXPECT_EQ(zv_GameKindFromGameDir(StringEx(GetParam().dir)), GetParam().kind) << GetParam().dir;
}

INSTANTIATE_TEST_SUITE_P(Seam, GameKindTest,
                         ::testing::Values(GameDirCase{"/srv/game/cstrike", 17}, GameDirCase{"/srv/game/CStrike", 17},
                                           GameDirCase{"cstrike", 17}, GameDirCase{"/srv/cstrike/", 17},
                                           GameDirCase{"/srv/dod", 19}, GameDirCase{"/srv/hlsdm", 19},
                                           GameDirCase{"/srv/hl2mp", 0}, GameDirCase{"/cstrike/hl2mp", 0},
                                           GameDirCase{"", 0}, GameDirCase{"/", 0}));

TEST_F(PlayerTableTest, MapStartFindsTheGameKindAndQueuesTheReload) {
  eng().setTime(50.0f);
  eng().mapStart("de_dust");
  EXPECT_EQ(gametype, 17);
  EXPECT_EQ(nexttime, 50.0f);
  EXPECT_EQ(mc->getCurMap(), "de_dust");
  EXPECT_EQ(tmgr->queueSize(), 1u);  // the map-start reload, half a second ahead
}

class OtherGameTest : public CoreTestFixture {
 protected:
  std::string gameName() const override { return "hl2mp"; }
};

TEST_F(OtherGameTest, UnknownGameKindIsLookedForAgainAtEveryMapStart) {
  eng().mapStart("dm_lockdown");
  EXPECT_EQ(gametype, 0);
  // The game directory now names a known game: the next map start finds it,
  // which shows the kind was looked for again.
  eng().setReportedGameDir("/srv/game/cstrike");
  eng().mapStart("de_dust");
  EXPECT_EQ(gametype, 17);
}

// A TCP port nobody listens on right now.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

struct LinkIniCase {
  const char* name;
  const char* ip;
  const char* enabled;
  bool listening;
  size_t notSetUpLines;  // "Link not set up" lines in the server log per map start
};

class LinkAtMapStartTest : public CoreTestFixture, public ::testing::WithParamInterface<LinkIniCase> {};

TEST_P(LinkAtMapStartTest, ListenerOpensWhenTheIniEnablesIt) {
  const LinkIniCase& tc = GetParam();
  const int port = freePort();
  ASSERT_NE(port, 0);
  eng().writeGameFile("addons/zelvarin/zelvarin.ini", std::string("[Ircbot]\nIp = ") + tc.ip +
                                                          "\nPort = " + std::to_string(port) +
                                                          "\nKey = link key\nChallenge = proof\nEnabled = " +
                                                          tc.enabled + "\n");
  ASSERT_NE(ls, nullptr);
  eng().mapStart("de_dust");
  EXPECT_EQ(ls->isConnected(), tc.listening);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Link not set up"), tc.notSetUpLines) << eng().dump();
  // A later map start leaves an open listener as it is; one that stays
  // closed reads the section again and says why again.
  eng().mapEnd();
  eng().mapStart("de_aztec");
  EXPECT_EQ(ls->isConnected(), tc.listening);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Link not set up"), 2 * tc.notSetUpLines) << eng().dump();
  if (tc.listening) {
    EXPECT_EQ(ls->getPort(), port);
  }
}

INSTANTIATE_TEST_SUITE_P(Seam, LinkAtMapStartTest,
                         ::testing::Values(LinkIniCase{"Enabled", "localhost", "1", true, 0},
                                           LinkIniCase{"Disabled", "localhost", "0", false, 0},
                                           LinkIniCase{"LoopbackAddressMeansNotSetUp", "127.0.0.1", "1", false, 1},
                                           LinkIniCase{"LoopbackAddressDisabled", "127.0.0.1", "0", false, 0}),
                         [](const ::testing::TestParamInfo<LinkIniCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(PlayerTableTest, TimerTickNeedsEngineTimePastNexttime) {
  eng().setTime(100.0f);
  eng().mapStart("de_dust");
  EXPECT_EQ(nexttime, 100.0f);
  // Time standing still: no tick, however often the timer polls.
  for (int i = 0; i < 5; ++i) zv_TimerTick();
  EXPECT_EQ(nexttime, 100.0f);
  eng().advance(0.25f);
  zv_TimerTick();
  EXPECT_EQ(nexttime, 101.25f);
  // A new map with a lower engine time starts ticking again from its own start.
  eng().mapEnd();
  eng().setTime(5.0f);
  eng().mapStart("de_aztec");
  EXPECT_EQ(nexttime, 5.0f);
  eng().advance(0.5f);
  zv_TimerTick();
  EXPECT_EQ(nexttime, 6.5f);
}

}  // namespace
