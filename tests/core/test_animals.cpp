// Animals: loading, the chat rule of an animal player, the renaming, the
// drunk's shaking chain, and the references the player table keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "Database.h"
#include "FilterManager.h"
#include "TimeManager.h"

namespace {

constexpr float kT = 300.0f;

class AnimalTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    eng().setTime(kT);
    eng().join(1, "Victim", "STEAM_0:1:11", 11);
    eng().join(2, "Other", "STEAM_0:1:12", 12);
    eng().setTime(kT);  // the joins' ticks moved the clock on
    // Row id 0 must be stored as 0, not as the next automatic id.
    db().exec(
        "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');"
        "INSERT INTO animals (id, animal, count, say1, say2, say3) VALUES "
        "(0, 'Impostor', 1, 'not the drunk', 'NONE', 'NONE'), "
        "(1, 'Cow', 3, 'Moo', 'Mooo', 'MOOOO'), "
        "(2, 'Sheep', 5, 'Baa', 'Bleat', 'Meh'), "
        "(3, 'Fish', 0, 'Blub', 'Glub', 'NONE'), "
        "(4, 'Evil\"; kill', 1, 'Hi; \"there\"', 'NONE', 'NONE')");
    load();
    eng().clearRecords();
  }

  void load() {
    MYSQL* connection = nullptr;
    ASSERT_TRUE(UTIL_OpenSQL(connection));
    flm->buildLists(connection);
    mysql_close(connection);
  }

  void serveAt(float t) {
    eng().setTime(t);
    tmgr->getNextQueue();
  }

  size_t shakesOf(int slotIndex) {
    size_t n = 0;
    for (const auto& s : eng().shakes()) {
      n += s.slot == slotIndex && s.start ? 1 : 0;
    }
    return n;
  }
};

TEST_F(AnimalTest, BuiltInDrunkStaysAndRowWithIdZeroIsDropped) {
  const auto& animals = flm->getAnimalList();
  ASSERT_EQ(animals.size(), 5u);
  const Animal& drunk = *animals.at(0);
  EXPECT_EQ(std::string(drunk.getAnimal()), "Drunk");
  EXPECT_EQ(drunk.getCount(), 2);
  EXPECT_EQ(std::string(drunk.getSay1()), "Change for a dollar?");
  EXPECT_EQ(std::string(drunk.getSay2()), "I just need one more drink");
  EXPECT_EQ(std::string(drunk.getSay3()), "NONE");
  EXPECT_EQ(std::string(animals.at(1)->getAnimal()), "Cow");
  EXPECT_EQ(animals.at(2)->getCount(), 5);
}

TEST_F(AnimalTest, DrunkKeepsHisSayingsInAnyCaseAndSaysOneInsteadOfAnythingElse) {
  ASSERT_TRUE(flm->makeAnimal(slot(1), 0));
  EXPECT_EQ(eng().clientCommandsOf(1), std::vector<std::string>{"name \"Drunk\"\n"});
  eng().clearClientCommands();

  for (const char* kept : {"CHANGE FOR A DOLLAR?", "i just need one more drink", "None"}) {
    EXPECT_FALSE(flm->needsToFilter(slot(1), kept)) << kept;
  }
  EXPECT_TRUE(eng().clientCommandsOf(1).empty());

  eng().pushRandomResults({2, 1, 3});
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(flm->needsToFilter(slot(1), "give me the admin"));
  }
  // Count 2: a draw of 3 is never made; pushed values are clamped to 1..2.
  const auto said = eng().clientCommandsOf(1);
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0], "say I just need one more drink");
  EXPECT_EQ(said[1], "say Change for a dollar?");
  EXPECT_EQ(said[2], "say I just need one more drink");

  // Other players are not affected.
  EXPECT_FALSE(flm->needsToFilter(slot(2), "give me the admin"));
}

struct DrawCase {
  int animal;
  int draw;
  const char* line;
};

class AnimalDrawTest : public AnimalTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(AnimalDrawTest, DrawPicksTheSayingAndOutsideOneToThreeGivesTheFirst) {
  const DrawCase& c = GetParam();
  ASSERT_TRUE(flm->makeAnimal(slot(1), c.animal));
  eng().clearClientCommands();
  if (c.draw != 0) {
    eng().pushRandomResults({c.draw});
  }
  EXPECT_TRUE(flm->needsToFilter(slot(1), "hello everybody"));
  EXPECT_EQ(eng().clientCommandsOf(1), std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(Counts, AnimalDrawTest,
                         ::testing::Values(DrawCase{1, 1, "say Moo"}, DrawCase{1, 2, "say Mooo"},
                                           DrawCase{1, 3, "say MOOOO"}, DrawCase{2, 2, "say Bleat"},
                                           DrawCase{2, 3, "say Meh"}, DrawCase{2, 4, "say Baa"},
                                           DrawCase{2, 5, "say Baa"}, DrawCase{3, 0, "say Blub"}));

TEST_F(AnimalTest, NameAndSayingsLoseQuotesAndSemicolonsAndTheCleanedSayingPasses) {
  ASSERT_TRUE(flm->makeAnimal(slot(1), 4));
  EXPECT_TRUE(flm->needsToFilter(slot(1), "anything"));
  EXPECT_EQ(eng().clientCommandsOf(1), (std::vector<std::string>{"name \"Evil kill\"\n", "say Hi there"}));
  // What the client then says comes back through the rule and passes.
  EXPECT_FALSE(flm->needsToFilter(slot(1), "Hi there"));
  EXPECT_EQ(eng().clientCommandsOf(1).size(), 2u);
}

TEST_F(AnimalTest, UnknownIdChangesNothing) {
  ASSERT_TRUE(flm->makeAnimal(slot(1), 1));
  EXPECT_FALSE(flm->makeAnimal(slot(1), 99));
  ASSERT_NE(slot(1)->animal, nullptr);
  EXPECT_EQ(slot(1)->animal->getID(), 1);
  EXPECT_EQ(eng().clientCommandsOf(1).size(), 1u);
}

TEST_F(AnimalTest, DrunkShakingKeepsOneChainHoweverOftenItIsStarted) {
  // zv_xis twice: makeAnimal(p, 0) and the first step, each time.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(flm->makeAnimal(slot(1), 0));
    tmgr->continueDrunkShake(slot(1));
  }
  EXPECT_EQ(shakesOf(1), 2u);  // each shakes at once
  EXPECT_EQ(tmgr->queueSize(), 1u);

  serveAt(kT + 10.0f);  // due exactly now
  EXPECT_EQ(shakesOf(1), 2u);
  serveAt(kT + 10.5f);
  EXPECT_EQ(shakesOf(1), 3u);
  serveAt(kT + 21.0f);
  EXPECT_EQ(shakesOf(1), 4u);
  EXPECT_EQ(tmgr->queueSize(), 1u);

  // No longer the drunk: the next step ends the chain.
  ASSERT_TRUE(flm->makeAnimal(slot(1), 1));
  serveAt(kT + 32.0f);
  EXPECT_EQ(shakesOf(1), 4u);
  EXPECT_EQ(tmgr->queueSize(), 0u);

  // The drunk again later: a new chain starts.
  ASSERT_TRUE(flm->makeAnimal(slot(1), 0));
  tmgr->continueDrunkShake(slot(1));
  serveAt(kT + 42.5f);
  EXPECT_EQ(shakesOf(1), 6u);
}

TEST_F(AnimalTest, CharacterDrunkDoesNotShakeAndLeavingEndsTheChain) {
  ASSERT_TRUE(flm->makeAnimal(slot(2), 0));  // zv_char 0: no shaking
  ASSERT_TRUE(flm->makeAnimal(slot(1), 0));
  tmgr->continueDrunkShake(slot(1));
  eng().disconnect(1);
  serveAt(kT + 11.0f);
  EXPECT_EQ(shakesOf(1), 1u);
  EXPECT_EQ(shakesOf(2), 0u);
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

TEST_F(AnimalTest, MapEndLeavesNoSlotPointingToAnAnimalAndDropsTheChain) {
  ASSERT_TRUE(flm->makeAnimal(slot(1), 0));
  ASSERT_TRUE(flm->makeAnimal(slot(2), 2));
  tmgr->continueDrunkShake(slot(1));

  eng().mapEnd();
  for (int i = 0; i < kMaxPlayerSlots; ++i) {
    EXPECT_EQ(players[i].animal, nullptr) << i;
  }
  EXPECT_TRUE(flm->getAnimalList().empty());
  EXPECT_FALSE(flm->needsToFilter(slot(1), "hello"));  // no animal, no filter rows

  // Next map: the dropped chain does not block a new one.
  load();
  ASSERT_TRUE(flm->makeAnimal(slot(1), 0));
  tmgr->continueDrunkShake(slot(1));
  EXPECT_EQ(tmgr->queueSize(), 1u);
  serveAt(kT + 10.5f);
  EXPECT_EQ(shakesOf(1), 3u);
}

}  // namespace
