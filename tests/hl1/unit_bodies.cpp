// The Half-Life 1 bodies of the core's engine-specific operations: slap and
// hard slap, slay, bury, the player count, the map end and the level change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Actions.h"
#include "FunctionManager.h"
#include "InProcess.h"
#include "MapCycle.h"
#include "PlayerManager.h"
#include "TimeManager.h"

namespace {

using hl1test::InProcessTest;

class Bodies : public InProcessTest {};

TEST_F(Bodies, SlapHealth) {
  struct Case {
    bool hard;
    float before;
    float after;
  };
  for (const Case& c : {Case{false, 10, 1}, Case{false, 11, 1}, Case{false, 12, 2}, Case{false, 100, 90},
                        Case{true, 26, 1}, Case{true, 25, 1}, Case{true, 100, 75}}) {
    s->setHealth(2, c.before);
    if (c.hard) {
      zv_doBitchSlap(nullptr, &players[2]);
    } else {
      zv_doSlap(nullptr, &players[2]);
    }
    EXPECT_EQ(s->health(2), c.after) << c.before << (c.hard ? " hard" : "");
  }
}

TEST_F(Bodies, SlapPushAndSound) {
  s->setVelocity(2, 0, 0, 0);
  s->pushRandomFloat({0.5f});
  s->pushRandom({800, -800, 250});
  zv_doSlap(nullptr, &players[2]);
  EXPECT_EQ(s->velocity(2), (std::vector<float>{800, -800, 250}));
  ASSERT_EQ(s->sounds().size(), 1u);
  const hlsim::Sound sound = s->sounds()[0];
  EXPECT_EQ(sound.entity, 2);
  EXPECT_EQ(sound.sample, "player/bhit_flesh-2.wav");
  EXPECT_EQ(sound.channel, CHAN_VOICE);
  EXPECT_FLOAT_EQ(sound.attenuation, 0.8f);
  EXPECT_EQ(sound.pitch, 100);
  // Rising fast already: the push is downwards.
  s->clearRecords();
  s->setVelocity(2, 0, 0, 500);
  s->pushRandomFloat({0.9f});
  s->pushRandom({0, 0, 150});
  zv_doSlap(nullptr, &players[2]);
  EXPECT_EQ(s->velocity(2), (std::vector<float>{0, 0, 350}));
  EXPECT_EQ(s->sounds()[0].sample, "player/pl_die1.wav");
  // The hard slap plays its sound for everybody.
  s->clearRecords();
  zv_doBitchSlap(nullptr, &players[2]);
  EXPECT_EQ(s->clientCommandsOf(1), std::vector<std::string>{"play misc/megabitchslap.wav\n"});
}

TEST_F(Bodies, SlapAndSlayLeaveTheDeadAlone) {
  s->setDead(2, true);
  s->setHealth(2, 0);
  zv_doSlap(nullptr, &players[2]);
  zv_doBitchSlap(nullptr, &players[2]);
  zv_doSlay(nullptr, &players[2]);
  EXPECT_EQ(s->health(2), 0);
  EXPECT_TRUE(s->sounds().empty());
  EXPECT_TRUE(s->messages().empty());
  // A target not in game: the admin is told.
  zv_doSlay(&players[1], &players[9]);
  EXPECT_EQ(s->consoleOf(1), std::vector<std::string>{"Player is not ingame.\n"});
}

// The effects show where the admin stands, to the clients that can see the
// target (the engine picks them by the message's point: the visible set of
// the target's origin, destination 4).
TEST_F(Bodies, SlayKeepsFragsAndShowsEffects) {
  s->setOrigin(1, 10, 20, 30);
  s->setOrigin(2, 500, 600, 700);
  s->setFrags(2, 7);
  zv_doSlay(&players[1], &players[2]);
  EXPECT_TRUE(s->dead(2));
  EXPECT_EQ(s->frags(2), 7);
  const std::vector<hlsim::Message> effects = s->messages("SVC_23");
  ASSERT_EQ(effects.size(), 3u);  // two effects and the tsay text
  for (int i = 0; i < 2; ++i) {
    const hlsim::Message& effect = effects[static_cast<size_t>(i)];
    EXPECT_EQ(effect.intAt(0), i == 0 ? 4 : 10);  // tar explosion, then lava splash
    EXPECT_EQ(effect.destination, 4);
    EXPECT_EQ(effect.origin, (std::vector<float>{500, 600, 700}));
    ASSERT_EQ(effect.fields.size(), 4u);
    EXPECT_EQ((std::vector<float>{effect.fields[1].real, effect.fields[2].real, effect.fields[3].real}),
              (std::vector<float>{10, 20, 30}));
  }
  EXPECT_EQ(effects[2].fields.back().text, "Bob has been been very bad!");
  EXPECT_TRUE(s->logged("[ZELVARIN] Alice (STEAM_0:1:1) slayed Bob.\n"));
  // The game's own kill message.
  EXPECT_EQ(s->messages("DeathMsg").size(), 1u);
}

TEST_F(Bodies, BuryAndUnburyMoveBy25) {
  players[1].userlevel = 128;
  s->setOrigin(2, 0, 0, 100);
  EXPECT_TRUE(fm->zv_bury(&players[1], &players[2]));
  EXPECT_EQ(s->origin(2), (std::vector<float>{0, 0, 75}));
  s->runFor(16.0f);
  EXPECT_TRUE(fm->zv_unbury(&players[1], &players[2]));
  EXPECT_EQ(s->origin(2), (std::vector<float>{0, 0, 100}));
}

TEST_F(Bodies, PlayerCountLeavesOutBots) {
  s->addBot(3, "Bot");
  EXPECT_EQ(pm->getPlayerCount(), 2);
  s->connect(4, "Pending");
  EXPECT_EQ(pm->getPlayerCount(), 3);
}

TEST_F(Bodies, MapEndOnTheMapsOwnClock) {
  struct Case {
    const char* limit;
    float end;
  };
  for (const Case& c : {Case{"0", 86385.0f}, Case{"-5", 86385.0f}, Case{"20", 1185.0f}}) {
    s->setCvar("mp_timelimit", c.limit);
    tmgr->accurateNextMap();
    EXPECT_FLOAT_EQ(tmgr->getMapEnd(), c.end) << c.limit;
  }
}

TEST_F(Bodies, LevelChangeAndIntermission) {
  std::FILE* cycle = std::fopen((hl1test::gameDir() + "/mapcycle.txt").c_str(), "w");
  ASSERT_NE(cycle, nullptr);
  std::fputs("de_dust\nde_aztec\n", cycle);
  std::fclose(cycle);
  s->setCvar("mp_timelimit", "1");
  tmgr->accurateNextMap();
  EXPECT_EQ(mc->getNextMap(), "de_aztec");
  // Map end 45 s into the map: job 13 four seconds before it, then job 12.
  s->runFor(40.0f - s->time());
  EXPECT_TRUE(s->messages("SVC_30").empty());
  s->runFor(43.0f - s->time());
  ASSERT_EQ(s->messages("SVC_30").size(), 1u);
  EXPECT_TRUE(s->messages("SVC_30")[0].fields.empty());
  EXPECT_TRUE(s->levelChanges().empty());
  s->runFor(47.0f - s->time());
  EXPECT_EQ(s->levelChanges(), std::vector<std::string>{"de_aztec"});
  EXPECT_TRUE(changing_maps);
  changing_maps = false;
  // Match mode: neither.
  s->clearRecords();
  s->setCvar("zelvarin_match", "1");
  tmgr->changeToNextMapInter();
  tmgr->changeToNextMap();
  EXPECT_TRUE(s->messages().empty());
  EXPECT_TRUE(s->levelChanges().empty());
  std::remove((hl1test::gameDir() + "/mapcycle.txt").c_str());
}

}  // namespace
