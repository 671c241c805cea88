// A crowd flooding the bot with commands cannot lock staff out, on the real
// IRC network WITHOUT the IRCv3 account capabilities (scripts/test_ircd.sh
// start-plain), where every command that needs rights waits for a WHOIS
// answer and the places to wait are few.
//
// 80 members logged in to no account send 6 commands each at once (more
// than every place to wait for a WHOIS answer), then one command each every
// 2 s. The staff member "sam", whose staff account the bot has seen, asks
// for the player list right after the burst, twice during the steady flood
// and at once after it: every ask is answered. The bound on the wait only
// fails a run in which an ask was dropped (the speed is measured by
// bench_bot_flood). The commands of the crowd that found no room are said
// on the console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "CrowdScene.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;
using irctest::Ms;

constexpr int kMembers = 80;
constexpr int kFloodSeconds = 30;
// Far above the pace of WHOIS questions; a dropped command never comes.
constexpr Ms kAnsweredWithin = Ms(60000);
const char* const kNoRoom = "commands dropped: no room to wait for their WHOIS answer";

TEST(BotCrowdOnNetwork, StaffIsAnsweredThroughACommandFloodWithoutAccountCapabilities) {
  const irctest::TestNetwork network("ZV_IRC_PLAIN");
  ZV_REQUIRE_NETWORK(network);
  static int run = 0;
  irctest::CrowdScene scene(network, std::to_string(::getpid() % 100000) + "x" + std::to_string(run++), kMembers);
  ASSERT_TRUE(scene.prepare());
  // sam is in the channel, logged in, before the bot comes: the bot learns
  // his account from the names list.
  ASSERT_TRUE(scene.samJoins()) << scene.sam().transcript();

  irctest::ConsoleCapture console;
  irctest::QuickRegistrationClock ircClock;  // the pace of lines is the real one
  ZelvarinBot bot;
  ASSERT_TRUE(irctest::startBot(bot, ircClock, scene.configPath()));
  ASSERT_TRUE(scene.server().waitForReceived(1));
  ASSERT_TRUE(eventually([&] { return bot.channelUsers().getAccount(scene.sam().nick()) == scene.sam().nick(); },
                         Ms(30000)));
  // The crowd comes (each JOIN makes the bot ask about the member).
  ASSERT_TRUE(scene.crowdJoins());

  int asks = 0;
  const auto samIsAnswered = [&](const char* when) {
    const std::string mark = "q" + std::to_string(++asks);
    scene.samAsks(mark);
    EXPECT_TRUE(scene.sam().waitFor(scene.answerTo(mark), 1, kAnsweredWithin)) << when << ": sam's command was dropped";
  };
  scene.burst();
  samIsAnswered("right after the burst");
  irctest::EverySecond flood(kFloodSeconds, [&](int second) { scene.floodSecond(second); });
  std::this_thread::sleep_until(flood.started() + std::chrono::seconds(kFloodSeconds / 3));
  samIsAnswered("during the flood");
  std::this_thread::sleep_until(flood.started() + std::chrono::seconds(2 * kFloodSeconds / 3));
  samIsAnswered("later in the flood");
  flood.wait();
  samIsAnswered("at once after the flood");
  EXPECT_TRUE(bot.ircConnected());

  // The crowd's commands that found no room were not dropped without a word.
  bot.shutdown();
  EXPECT_GT(console.lossesSaid(kNoRoom), 0u);
  EXPECT_EQ(console.lossesSaid(kNoRoom), bot.losses()[LossReport::kCommandsNoRoom]);
}

}  // namespace
