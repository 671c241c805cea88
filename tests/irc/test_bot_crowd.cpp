// A crowd flooding the bot with commands cannot lock staff out, on the real
// IRC network WITHOUT the IRCv3 account capabilities (scripts/test_ircd.sh
// start-plain), where every command that needs rights waits for a WHOIS
// answer and the places to wait are few.
//
// 80 members logged in to no account send 6 commands each at once (more
// than every place to wait for a WHOIS answer), then one command each every
// 2 s. The staff member "sam", whose staff account the bot has seen, asks
// for the player list right after the burst, twice during the steady flood
// and at once after it; the staff member "tess" joins during the flood (the
// bot has not seen her account) and asks during it and after it: every ask
// is answered. The bound on the wait only fails a run in which an ask was
// dropped (the speed is measured by bench_bot_flood). The crowd's commands
// beyond the places to wait are dropped and said on the console, never more
// than the crowd sent. (How many of the others had their answer is not seen
// from outside: this network takes 20 nicks per WHOIS line, so the bot asks
// about most of the crowd in time; the counts of each kind of drop are
// checked where the bot's questions are seen, in test_pacing.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
  const auto isAnswered = [&](irctest::IrcUser& who, const char* when) {
    const std::string mark = "q" + std::to_string(++asks);
    scene.asksUsers(who, mark);
    EXPECT_TRUE(who.waitFor(scene.usersAnswerTo(who, mark), 1, kAnsweredWithin))
        << when << ": " << who.nick() << "'s command was dropped";
  };
  // The crowd's commands that need rights, as sent.
  size_t sent = scene.burst();
  const auto burstAt = std::chrono::steady_clock::now();
  isAnswered(scene.sam(), "right after the burst");
  std::atomic<size_t> flooded{0};
  irctest::EverySecond flood(kFloodSeconds, [&](int second) { flooded += scene.floodSecond(second); });
  std::this_thread::sleep_until(flood.started() + std::chrono::seconds(3));
  ASSERT_TRUE(scene.tessJoins()) << scene.tess().transcript();
  std::this_thread::sleep_until(flood.started() + std::chrono::seconds(kFloodSeconds / 3));
  isAnswered(scene.sam(), "during the flood");
  isAnswered(scene.tess(), "during the flood, after she joined in it");
  std::this_thread::sleep_until(flood.started() + std::chrono::seconds(2 * kFloodSeconds / 3));
  isAnswered(scene.sam(), "later in the flood");
  flood.wait();
  isAnswered(scene.sam(), "at once after the flood");
  isAnswered(scene.tess(), "at once after the flood");
  EXPECT_TRUE(bot.ircConnected());

  // Every crowd command that needs rights either had its WHOIS answer (and
  // was refused without a word) or was dropped and said.
  bot.shutdown();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - burstAt).count();
  sent += flooded.load();
  size_t said = 0;
  for (const char* why : {kNoRoom, "commands dropped: no WHOIS answer in time",
                          "commands dropped: their sender left the channel before the WHOIS answer",
                          "commands dropped: the bot left the channel or lost the connection before the WHOIS answer"}) {
    said += console.lossesSaid(why);
  }
  std::printf("crowd commands that need rights: %zu sent, %zu said dropped (%zu for want of room), in %lld s\n", sent,
              said, console.lossesSaid(kNoRoom), static_cast<long long>(seconds));
  EXPECT_GT(console.lossesSaid(kNoRoom), 0u);
  EXPECT_LE(said, sent);
  // None of them was a staff member's or named like one.
  for (const char* why : {"staff commands dropped", "commands of nicks named like staff accounts dropped"}) {
    EXPECT_EQ(console.lossesSaid(std::string(why) + ": no room to wait for their WHOIS answer") +
                  console.lossesSaid(std::string(why) + ": no WHOIS answer in time"),
              0u)
        << why;
  }
}

}  // namespace
