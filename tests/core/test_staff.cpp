// Staff users and rights, and target lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "EngineAccess.h"
#include "PlayerManager.h"
#include "SanctionTestSupport.h"

namespace {

using RightTest = bool (PlayerManager::*)(player_t*);

// Pairs a right's variable name with the PlayerManager member that tests it, so one table can
// drive every right through the same loop.
struct Right {
  const char* cvar;
  RightTest test;
};

// Built once on first call, since it is a function-local static; the order of entries only sets
// the order in which failures are reported.
const std::vector<Right>& allRights() {
  static const std::vector<Right> rights = {
      {"zelvarin_vote", &PlayerManager::hasVote},
      {"zelvarin_admin", &PlayerManager::hasAdmin},
      {"zelvarin_reveal", &PlayerManager::hasReveal},
      {"zelvarin_name", &PlayerManager::hasName},
      {"zelvarin_kick", &PlayerManager::hasKick},
      {"zelvarin_ban", &PlayerManager::hasBan},
      {"zelvarin_gag", &PlayerManager::hasGag},
      {"zelvarin_say", &PlayerManager::hasSay},
      {"zelvarin_chat", &PlayerManager::hasChat},
      {"zelvarin_lan", &PlayerManager::hasLan},
      {"zelvarin_slay", &PlayerManager::hasSlay},
      {"zelvarin_slap", &PlayerManager::hasSlap},
      {"zelvarin_bitchslap", &PlayerManager::hasBitchslap},
      {"zelvarin_bury", &PlayerManager::hasBury},
      {"zelvarin_character", &PlayerManager::hasCharacter},
      {"zelvarin_switch", &PlayerManager::hasSwitch},
      {"zelvarin_tsay", &PlayerManager::hasTsay},
      {"zelvarin_ssay", &PlayerManager::hasSsay},
      {"zelvarin_psay", &PlayerManager::hasPsay},
      {"zelvarin_csay", &PlayerManager::hasCsay},
      {"zelvarin_map", &PlayerManager::hasMap},
      {"zelvarin_password", &PlayerManager::hasPass},
      {"zelvarin_restartround", &PlayerManager::hasRestartRound},
      {"zelvarin_reservedslot", &PlayerManager::hasReservedSlot},
      {"zelvarin_execclient", &PlayerManager::hasExecClient},
      {"zelvarin_owner", &PlayerManager::hasOwner},
  };
  return rights;
}

class RightsTest : public CoreTestFixture {};

// Each right reads its own variable: with only that variable set to a bit the
// player lacks, exactly that right is refused.
TEST_F(RightsTest, EachRightReadsItsOwnVariable) {
  // Pins the table at 26 entries, so a right missing from the table fails here rather than going
  // untested.
  ASSERT_EQ(allRights().size(), 26u);
  player_t* p = slot(1);
  // Bit 20 is 1048576. Every other variable is set to "0", and the player's level is 0 before this
  // bit is given.
  constexpr int kBit = 1 << 20;
  for (const Right& right : allRights()) {
    // All variables go back to "0" first, so a right tested earlier does not keep its mask; with
    // mask 0 every right is held, as the mask cases show.
    for (const Right& other : allRights()) eng().setCvar(other.cvar, "0");
    eng().setCvar(right.cvar, std::to_string(kBit));
    p->userlevel = 0;
    for (const Right& other : allRights()) {
      // Entries are compared by address, so only the entry under test is expected to refuse and
      // every other one must grant.
      EXPECT_EQ((pm->*other.test)(p), &other != &right) << "variable " << right.cvar << ", test of " << other.cvar;
    }
    // Giving the player exactly that bit brings the right back, which shows the refusal came from
    // the missing bit alone.
    p->userlevel = kBit;
    EXPECT_TRUE((pm->*right.test)(p)) << right.cvar;
  }
}

struct MaskCase {
  int mask;
  int level;
  bool held;
};

class RightMaskTest : public CoreTestFixture, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(RightMaskTest, AllBitsOfTheMaskAreNeeded) {
  const MaskCase& c = GetParam();
  eng().setCvar("zelvarin_ban", std::to_string(c.mask));
  player_t* p = slot(3);
  p->userlevel = c.level;
  EXPECT_EQ(pm->hasBan(p), c.held);
}

// The right is held only when the level has every bit of the mask. For 48 = 16|32, level 16 or 32
// alone fails and 16|32|64 passes. Mask 0 is held by any level, even 0.
INSTANTIATE_TEST_SUITE_P(Masks, RightMaskTest,
                         ::testing::Values(MaskCase{0, 0, true}, MaskCase{0, 32768, true}, MaskCase{48, 16 | 32, true},
                                           MaskCase{48, 16 | 32 | 64, true}, MaskCase{48, 16, false},
                                           MaskCase{48, 32, false}, MaskCase{16, 0, false}));

// ---- Staff users from the database ---------------------------------------------

class StaffUsersTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    eng().setCvar("zelvarin_servercount", "2");
    // Ann holds a combined grant for servers 1 and 2, which matches neither.
    sanction_test::addStaff(db(), 1, "Ann", {"STEAM_0:0:1"}, {{3, 16}});
    // Ben is listed once per server.
    sanction_test::addStaff(db(), 2, "Ben", {"STEAM_0:0:2"}, {{1, 32}, {2, 48}});
    // Cid has two steam ids and one grant on server 1.
    sanction_test::addStaff(db(), 3, "Cid", {"STEAM_0:0:3", "STEAM_0:1:3"}, {{1, 64}});
  }
};

TEST_F(StaffUsersTest, UsersOfThisServerOnly) {
  struct Case {
    int server;
    const char* steamId;
    int level;  // -1: no user
    const char* name;
  };
  // Ben's level follows the server id (32 on 1, 48 on 2). Both of Cid's ids find him on server 1
  // only. The lowercase id finds nobody, so findUser compares case-sensitively.
  const std::vector<Case> cases = {
      {1, "STEAM_0:0:1", -1, ""},    {2, "STEAM_0:0:1", -1, ""},    {1, "STEAM_0:0:2", 32, "Ben"},
      {2, "STEAM_0:0:2", 48, "Ben"}, {1, "STEAM_0:0:3", 64, "Cid"}, {1, "STEAM_0:1:3", 64, "Cid"},
      {2, "STEAM_0:0:3", -1, ""},    {1, "steam_0:0:2", -1, ""},
  };
  for (const Case& c : cases) {
    {
      // The reset runs under its own lock in an inner scope, so the lock is released before
      // loadPlayerLists runs. Users from the previous case are dropped before the next server's
      // list loads.
      zv::CoreLock lock;
      pm->resetVectorsAndQueues();
    }
    eng().setCvar("zelvarin_serverid", std::to_string(c.server));
    sanction_test::loadPlayerLists();
    zv::CoreLock lock;
    User* user = pm->findUser(c.steamId);
    if (c.level < 0) {
      EXPECT_EQ(user, nullptr) << "server " << c.server << " " << c.steamId;
      continue;
    }
    ASSERT_NE(user, nullptr) << "server " << c.server << " " << c.steamId;
    EXPECT_EQ(user->getUserlevel(), c.level);
    EXPECT_EQ(user->getUsername(), c.name);
    EXPECT_EQ(user->getSteamid(), c.steamId);
    EXPECT_GT(user->getUsergroup(), 0);
    EXPECT_FALSE(user->getInIrc());
  }
}

TEST_F(StaffUsersTest, JoinCopiesTheUsersBitsAndIrcFlagOnlyForKnownKeys) {
  eng().setCvar("zelvarin_serverid", "1");
  sanction_test::loadPlayerLists();
  // Only Ben has a grant on server 1, so only his slot gets a level; the stranger and Ann stay at
  // 0.
  eng().join(1, "Ben", "STEAM_0:0:2", 11);
  eng().join(2, "Stranger", "STEAM_0:0:99", 12);
  eng().join(3, "Ann", "STEAM_0:0:1", 13);

  zv::CoreLock lock;
  EXPECT_EQ(slot(1)->userlevel, 32);
  EXPECT_EQ(slot(2)->userlevel, 0);
  EXPECT_EQ(slot(3)->userlevel, 0);
  // Ben's level 32 passes the slay test and Ann's 0 does not, so rights follow the copied level.
  EXPECT_TRUE(pm->hasSlay(slot(1)));
  EXPECT_FALSE(pm->hasSlay(slot(3)));

  // The call returns false for a steam id with no user. For a known id it returns true and flags
  // only that user, so Cid stays out of IRC.
  EXPECT_FALSE(pm->playerChangedIrc("STEAM_0:0:99", true));
  EXPECT_TRUE(pm->playerChangedIrc("STEAM_0:0:2", true));
  EXPECT_TRUE(pm->findUser("STEAM_0:0:2")->getInIrc());
  EXPECT_FALSE(pm->findUser("STEAM_0:0:3")->getInIrc());

  // Map end empties the users.
  pm->resetVectorsAndQueues();
  EXPECT_EQ(pm->findUser("STEAM_0:0:2"), nullptr);
}

// ---- Target lookup -------------------------------------------------------------------

class LookupTest : public CoreTestFixture {
 protected:
  // User ids are 3, 7, 12, 20, 21 and 22. Slot 4's name is 39 characters long, and slot 5's name
  // contains slot 1's steam id.
  void SetUp() override {
    CoreTestFixture::SetUp();
    eng().join(1, "Bob", "STEAM_0:1:111", 3);
    eng().join(2, "bobby", "STEAM_0:0:222", 7);
    eng().join(3, "Agent7", "STEAM_0:1:333", 12);
    eng().join(4, std::string(39, 'x'), "STEAM_0:0:444", 20);
    eng().join(5, "fan of STEAM_0:1:111", "STEAM_0:0:555", 21);
    // Connected but not in the game yet.
    eng().connect(6, "Bobcat");
    // Slot 6 is validated and ticked but never put in the server, so lookups must skip it.
    eng().validate(6, "STEAM_0:0:666", 22);
    eng().tick();
  }
};

TEST_F(LookupTest, ReturnMostLikely) {
  struct Case {
    std::string text;
    int slot;  // 0: nobody
  };
  // Digits are read as a user id first: "12abc" reaches user id 12. A steam id matches whole and
  // without regard to case. A name matches by part and without regard to case, and "bob" fits two
  // names, so it returns nobody. "STEAM" finds only slot 5's name, not the steam ids.
  const std::vector<Case> cases = {
      {"", 0},
      {std::string(40, 'x'), 0},
      {std::string(39, 'x'), 4},
      {"7", 2},  // a user id, although Agent7 contains it
      {"12abc", 3},
      {"99", 0},  // a number is never a name
      {"22", 0},  // slot 6 is not in the game
      {"steam_0:0:222", 2},
      {"STEAM_0:1:111", 1},  // the steam id wins over a name containing it
      {"bob", 0},            // Bob and bobby
      {"bby", 2},
      {"AGENT", 3},
      {"cat", 0},
      {"STEAM", 5},
  };
  // One lock is held across all lookups, and the returned pointers are compared against slot()
  // while it is held.
  zv::CoreLock lock;
  for (const Case& c : cases) {
    player_t* found = pm->returnMostLikely(c.text);
    EXPECT_EQ(found, c.slot == 0 ? nullptr : slot(c.slot)) << "text '" << c.text << "'";
  }
}

}  // namespace
