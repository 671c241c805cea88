// A flood of automatic replies cannot lock staff out, on a real IRC network
// (scripts/test_ircd.sh, the network without the IRCv3 capabilities: every
// staff command there waits for a WHOIS, so the WHOIS line and the answer
// both have to get past the flood).
//
// With the sample rule (Search1 = ^!website), eight channel members say
// "!website" once a second for 45 seconds. The bot answers within its limits
// and no more, and the staff member "sam" gets the player list he asks for
// during and after the flood within a few lines of the pace (one line a
// second), not after the queue of replies has drained.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AutoReply.h"
#include "BotTestDatabase.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;
using irctest::IrcUser;
using irctest::Ms;

const char* const kKey = "flood-link-key";
const char* const kChallenge = "flood-challenge";
constexpr int kFlooders = 8;
constexpr int kFloodSeconds = 45;
// The most a staff answer may take: its WHOIS and its answer, one line a
// second each, with room for a slow machine. A queue full of replies would
// hold it for minutes.
constexpr Ms kAnswerWithin = Ms(10000);

TEST(BotFloodOnNetwork, StaffIsAnsweredWhileMembersDrawRepliesOnceASecond) {
  const irctest::TestNetwork network("ZV_IRC_PLAIN");
  ZV_REQUIRE_NETWORK(network);
  static int run = 0;
  const std::string tag = std::to_string(::getpid() % 100000) + "x" + std::to_string(run++);
  const std::string channel = "#zvflood" + tag;

  GameServerStandIn server(kKey, kChallenge);
  ASSERT_TRUE(server.listen());
  server.answer(11, "#5 Player5 STEAM_0:1:5");
  BotTestDatabase db;
  db.addStaff("sam" + tag, {{1, 16}});
  // The sample rule, with the default limits.
  irctest::TempConfig config(irctest::networkBotConfig(
      network, channel, "zvFl" + tag, server.port(), kKey, kChallenge,
      "[AutoReply]\nSearch1 = ^!website\nReply1 = [CHANNEL]: $NAME$, our website is https://www.example.org\n"
      "Level1 = 7\n",
      db.mysqlSection()));

  IrcUser sam(network.host, network.port, "sam" + tag);
  std::vector<std::unique_ptr<IrcUser>> flooders;
  for (int i = 1; i <= kFlooders; ++i) {
    flooders.push_back(std::make_unique<IrcUser>(network.host, network.port, "fl" + std::to_string(i) + "x" + tag));
  }
  ASSERT_TRUE(irctest::registerAndJoin(sam, network, "pw-" + tag + "-secret", channel)) << sam.transcript();
  for (auto& f : flooders) {
    ASSERT_TRUE(f->registered()) << f->transcript();
    f->send("JOIN " + channel);
  }
  for (auto& f : flooders) ASSERT_TRUE(f->waitFor("JOIN :" + channel)) << f->transcript();

  irctest::QuickRegistrationClock ircClock;  // the pace of lines is the real one
  ZelvarinBot bot;
  ASSERT_TRUE(irctest::startBot(bot, ircClock, config.path()));
  ASSERT_TRUE(server.waitForReceived(1));
  ASSERT_TRUE(eventually([&] { return bot.channelUsers().getAccount(sam.nick()) == sam.nick(); }, Ms(30000)));

  // The flood, on a thread of its own: every member once a second.
  irctest::EverySecond flood(kFloodSeconds, [&](int) {
    for (auto& f : flooders) f->say(channel, "!website");
  });
  const auto floodStart = flood.started();

  const std::string answer = "PRIVMSG " + sam.nick() + " :#5 Player5 STEAM_0:1:5";
  size_t answers = 0;
  const auto samAsks = [&](const char* when) {
    const auto asked = std::chrono::steady_clock::now();
    sam.say(channel, "-users 1");
    ++answers;
    const bool answered = sam.waitFor(answer, answers, kAnswerWithin);
    EXPECT_TRUE(answered) << when << ": no answer within the pace";
    if (answered) {
      std::printf("%s: answered after %lld ms\n", when,
                  static_cast<long long>(std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - asked).count()));
    }
  };
  std::this_thread::sleep_until(floodStart + std::chrono::seconds(15));
  samAsks("15 s into the flood");
  std::this_thread::sleep_until(floodStart + std::chrono::seconds(40));
  samAsks("40 s into the flood");
  flood.wait();
  samAsks("after the flood");
  EXPECT_TRUE(bot.ircConnected());

  // The replies stayed within their limits (all of this within a minute of
  // the first one): RepliesPerMinute in all, SenderRepliesPerMinute each.
  const std::string reply = ", our website is https://www.example.org";
  const size_t replies = sam.count(reply);
  EXPECT_GE(replies, 1u);
  EXPECT_LE(replies, static_cast<size_t>(AutoReplyLimits::kDefaultTotal));
  for (auto& f : flooders) {
    EXPECT_LE(sam.count(":" + f->nick() + reply), static_cast<size_t>(AutoReplyLimits::kDefaultPerSender)) << f->nick();
  }
  bot.shutdown();
}

}  // namespace
