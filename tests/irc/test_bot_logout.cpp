// Rights end with the logout, on a real IRC network (scripts/test_ircd.sh),
// once where the network reports accounts through the IRCv3 capabilities
// (account-notify, extended-join, account-tag) and once where it does not
// (the bot then asks WHOIS when a command arrives).
//
// "ann" is staff with every right on server 1 and registers her nick as an
// account; "carl" registers his nick and is nobody. ann asks for the player
// list logged in to her account, logged out while she stays in the channel,
// and logged in to carl's account: only the first is answered. Behind each
// request she says "marker", which draws an automatic reply: once it is there
// and no command waits for a WHOIS answer, the bot has dealt with hers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BotTestDatabase.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;
using irctest::IrcUser;
using irctest::Ms;

const char* const kKey = "logout-link-key";
const char* const kChallenge = "logout-challenge";

void playLogout(const irctest::TestNetwork& network, unsigned capabilities) {
  // Accounts registered with NickServ stay registered: every run takes nicks
  // of its own.
  static int run = 0;
  const std::string tag = std::to_string(::getpid() % 100000) + "x" + std::to_string(run++);
  const std::string channel = "#zvout" + tag;
  const std::string password = "pw-" + tag + "-secret";

  GameServerStandIn server(kKey, kChallenge);
  ASSERT_TRUE(server.listen());
  server.answer(11, "#5 Player5 STEAM_0:1:5");
  BotTestDatabase db;
  db.addStaff("ann" + tag, {{1, 16}});
  irctest::TempConfig config(irctest::networkBotConfig(
      network, channel, "zvLog" + tag, server.port(), kKey, kChallenge,
      "[AutoReply]\nSearch1 = ^marker\nReply1 = [CHANNEL]: seen $NAME$\nLevel1 = 7\nSenderRepliesPerMinute = 20\n",
      db.mysqlSection()));

  // The users register side by side (the server completes registrations
  // once a second), each nick as an account of its own.
  IrcUser ann(network.host, network.port, "ann" + tag);
  IrcUser carl(network.host, network.port, "carl" + tag);
  for (IrcUser* user : {&ann, &carl}) {
    ASSERT_TRUE(user->connected());
    ASSERT_TRUE(user->registered()) << user->transcript();
    user->send("PRIVMSG " + network.nickserv + " :REGISTER " + password + " " + user->nick() + "@example.org");
  }
  for (IrcUser* user : {&ann, &carl}) {
    ASSERT_TRUE(user->waitFor(" 900 ")) << user->transcript();  // logged in
    user->send("JOIN " + channel);
    ASSERT_TRUE(user->waitFor("JOIN :" + channel)) << user->transcript();
  }

  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  ASSERT_TRUE(irctest::startBot(bot, ircClock, config.path()));
  ASSERT_TRUE(server.waitForReceived(1));
  ASSERT_TRUE(eventually([&] { return bot.channelUsers().getAccount(ann.nick()) == ann.nick(); }, Ms(20000)));
  EXPECT_EQ(bot.capabilities(), capabilities);

  const std::string annAsks = ann.nick() + "!11!NONE";
  const auto asked = [&] {
    const std::vector<std::string> requests = server.requests();
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), annAsks));
  };
  // ann asks, then says "marker": its reply shows the bot has read her
  // request, and no command left waiting shows it has been dealt with. An
  // ASSERT inside only leaves the lambda: every call is wrapped, so that a
  // fatal failure ends the test.
  size_t markers = 0;
  const auto annAsksForTheList = [&] {
    ann.say(channel, "-users 1");
    ann.say(channel, "marker");
    ++markers;
    ASSERT_TRUE(ann.waitFor("PRIVMSG " + channel + " :seen " + ann.nick(), markers)) << ann.transcript();
    ASSERT_TRUE(eventually([&] { return bot.waitingForAccounts() == 0; }, Ms(Irc::kAccountWaitMs + 5000)));
  };
  const std::string answer = "PRIVMSG " + ann.nick() + " :#5 Player5 STEAM_0:1:5";

  // Logged in to her staff account: answered.
  ASSERT_NO_FATAL_FAILURE(annAsksForTheList());
  EXPECT_TRUE(eventually([&] { return asked() == 1; }));
  EXPECT_TRUE(ann.waitFor(answer)) << ann.transcript();

  // Logged out, still in the channel: nothing.
  ann.send("PRIVMSG " + network.nickserv + " :LOGOUT");
  ASSERT_TRUE(ann.waitFor(" 901 ")) << ann.transcript();
  ASSERT_NO_FATAL_FAILURE(annAsksForTheList());
  EXPECT_EQ(asked(), 1u);

  // Logged in to carl's account, which has no rights: nothing.
  ann.send("PRIVMSG " + network.nickserv + " :IDENTIFY " + carl.nick() + " " + password);
  ASSERT_TRUE(ann.waitFor(" 900 ", 2)) << ann.transcript();
  ASSERT_NO_FATAL_FAILURE(annAsksForTheList());
  EXPECT_EQ(asked(), 1u);

  // Back in her own account: answered again, and that is the second request
  // the game server ever had from her.
  ann.send("PRIVMSG " + network.nickserv + " :LOGOUT");
  ASSERT_TRUE(ann.waitFor(" 901 ", 2)) << ann.transcript();
  ann.send("PRIVMSG " + network.nickserv + " :IDENTIFY " + ann.nick() + " " + password);
  ASSERT_TRUE(ann.waitFor(" 900 ", 3)) << ann.transcript();
  ASSERT_NO_FATAL_FAILURE(annAsksForTheList());
  EXPECT_TRUE(ann.waitFor(answer, 2)) << ann.transcript();
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(ann.count(answer), 2u);

  bot.shutdown();
}

TEST(BotLogoutOnNetwork, WithAccountCapabilities) {
  const irctest::TestNetwork network("ZV_IRC");
  ZV_REQUIRE_NETWORK(network);
  playLogout(network, Irc::kAccountNotify | Irc::kExtendedJoin | Irc::kAccountTag);
}

TEST(BotLogoutOnNetwork, WithoutAccountCapabilities) {
  const irctest::TestNetwork network("ZV_IRC_PLAIN");
  ZV_REQUIRE_NETWORK(network);
  playLogout(network, 0);
}

}  // namespace
