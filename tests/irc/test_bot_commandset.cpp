// The bot's command set end to end on loopback: a scripted IRC server, two
// game-server stand-ins that record every packet and answer from a table,
// and staff rows in the private MariaDB server.
//
//   server 1 "alpha": kick mask 16, gag mask 32, ban mask 64
//   server 2 "beta":  kick mask 0,  gag mask 16, ban mask 16
//   ann  (account annacct):  level 112 on server 1, 16 on server 2
//   bob  (account bobacct):  level 16 on server 1, no row for server 2
//   carl (account carlacct): level 16 on server 3 only
//   dan  (no account)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BotCommands.h"
#include "BotTestClock.h"
#include "BotTestDatabase.h"
#include "Branding.h"
#include "Daemon.h"
#include "DaemonConsole.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "ScriptedBot.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;

const char* const kKey1 = "first-link-key-longer-than-thirty-two-characters";
const char* const kChallenge1 = "first-challenge";
const char* const kKey2 = "second-link-key";
const char* const kChallenge2 = "second-challenge";
const char* const kFlood30 = "Flood Warning: Must wait 30 seconds between commands.";
const char* const kFlood15 = "Flood Warning: Must wait 15 seconds between commands.";

std::string serverSection(int n, const std::string& name, int port, int kick, int gag, int ban, const std::string& key,
                          const std::string& challenge) {
  return "[Server" + std::to_string(n) + "]\nName = " + name + "\nIp = 127.0.0.1\nPort = " + std::to_string(port) +
         "\nKick = " + std::to_string(kick) + "\nGag = " + std::to_string(gag) + "\nBan = " + std::to_string(ban) +
         "\nKey = " + key + "\nChallenge = " + challenge + "\n";
}

std::string prefix() { return std::string("[Zelvarin - ") + zv::kWebAddress + "] "; }

class BotCommandSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server1.listen());
    ASSERT_TRUE(server2.listen());
    server1.answer(6, "de_dust2");
    server1.answer(7, "de_inferno");
    server1.answer(8, "Player5");
    server1.answer(9, "Player5");
    server1.answer(10, "Player5");
    server1.answer(11, "#5 Player5 STEAM_0:1:5");
    server2.answer(6, "cs_office");
    server2.answer(7, "de_nuke");
    server2.answer(8, "Other7");
    db.addStaff("annacct", {{1, 112}, {2, 16}});
    db.addStaff("bobacct", {{1, 16}});
    db.addStaff("carlacct", {{4, 16}});
    config = std::make_unique<irctest::TempConfig>(
        irctest::ircSection(irc.port()) + serverSection(1, "alpha", server1.port(), 16, 32, 64, kKey1, kChallenge1) +
        serverSection(2, "beta", server2.port(), 0, 16, 16, kKey2, kChallenge2) + mysqlSection());
    irc.answerWhois(true);
    irc.setAccount("ann", "annacct");
    irc.setAccount("bob", "bobacct");
    irc.setAccount("carl", "carlacct");
    irc.setAccount("erin", "erinacct");
    bot = irctest::startScriptedBot(clock, ircClock, config->path(), irc, "Zelbot @ann +bob carl dan erin");
    ASSERT_NE(bot, nullptr);
    ASSERT_TRUE(eventually([&] { return bot->channelUsers().getAccount("erin") == "erinacct"; }));
    ASSERT_TRUE(eventually([&] { return server1.received().size() >= 1 && server2.received().size() >= 1; }));
  }

  void TearDown() override {
    if (bot) bot->shutdown();
  }

  // The database the bot reads its staff from.
  virtual std::string mysqlSection() { return db.mysqlSection(); }

  void say(const std::string& nick, const std::string& text) {
    irc.send(":" + nick + "!user@host.test PRIVMSG #chan :" + text);
  }

  // Every line sent so far has been handled by the bot: the server's PING
  // goes through the same receive worker, after them; and every command that
  // waited for a WHOIS answer has had it.
  void sync() {
    ASSERT_NO_FATAL_FAILURE(syncLines());
    ASSERT_TRUE(eventually([&] { return bot->waitingForAccounts() == 0; }));
  }
  void syncLines() {
    const std::string token = "sync" + std::to_string(++syncs_);
    irc.send("PING :" + token);
    ASSERT_TRUE(irc.waitFor("PONG :" + token));
  }

  // A WHOIS answer sent by hand: the nick logged in to the account, or to
  // none when it is empty.
  void answerWhois(const std::string& nick, const std::string& account) {
    std::string reply = ":irc.test 311 Zelbot " + nick + " user host.test * :real name\r\n";
    if (!account.empty()) reply += ":irc.test 330 Zelbot " + nick + " " + account + " :is logged in as\r\n";
    irc.sendRaw(reply + ":irc.test 318 Zelbot " + nick + " :End of /WHOIS list.\r\n");
  }

  std::vector<std::string> linesTo(const std::string& target) {
    std::vector<std::string> out;
    for (const std::string& line : irc.texts()) {
      for (const char* command : {"PRIVMSG ", "NOTICE "}) {
        const std::string head = std::string(command) + target + " :";
        if (line.compare(0, head.size(), head) == 0) out.push_back(std::string(command) + line.substr(head.size()));
      }
    }
    return out;
  }
  size_t countLine(const std::string& line) {
    size_t n = 0;
    for (const std::string& text : irc.texts()) n += text == line;
    return n;
  }
  bool waitLine(const std::string& line, size_t times = 1) {
    return eventually([&] { return countLine(line) >= times; });
  }

  BotTestDatabase db;
  irctest::ScriptedIrcServer irc;
  FastIrcClock ircClock;
  MinuteGateClock clock;
  GameServerStandIn server1{kKey1, kChallenge1};
  GameServerStandIn server2{kKey2, kChallenge2};
  std::unique_ptr<irctest::TempConfig> config;
  std::unique_ptr<ZelvarinBot> bot;
  int syncs_ = 0;
};

TEST_F(BotCommandSet, ServersAreLinkedAndAuthenticated) {
  EXPECT_EQ(server1.received()[0], "1!12!" + linktest::Md5Hex(kChallenge1));
  EXPECT_EQ(server2.received()[0], "2!12!" + linktest::Md5Hex(kChallenge2));
  say("dan", "-servers");
  const std::string list = "PRIVMSG #chan :Server List: ID: 1 (alpha : 127.0.0.1), ID: 2 (beta : 127.0.0.1)";
  EXPECT_TRUE(waitLine(list));
}

TEST_F(BotCommandSet, HelpSpellingsReachKnownAccountsOnly) {
  size_t expected = 0;
  for (const char* spelling : {"-HELP", "-Help", "-commands", "-command"}) {
    SCOPED_TRACE(spelling);
    say("ann", spelling);
    say("dan", spelling);
    expected += 8;
    ASSERT_TRUE(eventually([&] { return linesTo("ann").size() >= expected; }));
    clock.advanceSeconds(31);
  }
  ASSERT_NO_FATAL_FAILURE(sync());
  std::vector<std::string> ann = linesTo("ann");
  ASSERT_EQ(ann.size(), 32u);
  EXPECT_EQ(ann[0], "PRIVMSG -servers : \"List of servers\".");
  EXPECT_EQ(ann[7], "PRIVMSG -users <serverid> : \"Gets a list of users on a particular server\".");
  EXPECT_TRUE(linesTo("dan").empty());
}

TEST_F(BotCommandSet, FloodNoticesPerNickAndGlobal) {
  say("ann", "-help");
  ASSERT_TRUE(eventually([&] { return linesTo("ann").size() >= 8; }));
  say("ann", "-help");  // the same nick within 30 s: refused
  say("bob", "-help");  // another nick: answered
  ASSERT_TRUE(waitLine(std::string("NOTICE ann :") + kFlood30));
  ASSERT_TRUE(eventually([&] { return linesTo("bob").size() >= 8; }));

  say("bob", "-info");
  say("erin", "-info");  // the same command by anyone within 30 s: refused
  ASSERT_TRUE(waitLine(std::string("NOTICE erin :") + kFlood30));
  say("dan", "-info");  // refused too, but dan's account is unknown: no notice
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(linesTo("dan").size(), 0u);
  size_t infos = 0;
  for (const std::string& line : linesTo("#chan")) infos += line.find(zv::kWebAddress) != std::string::npos;
  EXPECT_EQ(infos, 1u);

  // After the wait the command is answered again.
  clock.advanceSeconds(31);
  say("dan", "-info");
  ASSERT_TRUE(eventually([&] {
    size_t n = 0;
    for (const std::string& line : linesTo("#chan")) n += line.find(zv::kWebAddress) != std::string::npos;
    return n == 2;
  }));
}

TEST_F(BotCommandSet, MapRequestsAreLimitedPerServerAndCode) {
  say("dan", "-curmap 2");
  ASSERT_TRUE(server2.waitForRequest("#chan!6!NONE"));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Current map on beta is: cs_office."));
  say("erin", "-curmap 2");  // refused: GLOBAL, same code and server
  ASSERT_TRUE(waitLine(std::string("NOTICE erin :") + kFlood30));
  say("erin", "-curmap 1");  // other server
  say("erin", "-nextmap 2");  // other code
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Current map on alpha is: de_dust2."));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Next map on beta is: de_nuke."));
  EXPECT_EQ(server2.requests(), (std::vector<std::string>{"#chan!6!NONE", "#chan!7!NONE"}));
}

TEST_F(BotCommandSet, KickReachesTheServerAndTheAnswerTheChannel) {
  say("ann", "-kick 1 5 bad/word!");
  ASSERT_TRUE(server1.waitForRequest("#chan!8!5 bad\\word|"));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :" + prefix() + "Player5 was kicked from alpha."));
  // A repeat within 15 s gets the flood notice.
  say("ann", "-kick 1 5 again");
  ASSERT_TRUE(waitLine(std::string("NOTICE ann :") + kFlood15));
  // "-kick 2" alone still makes a request, with "NONE" as its arguments.
  say("ann", "-kick 2");
  ASSERT_TRUE(server2.waitForRequest("#chan!8!NONE"));
}

// A staff command for a game server whose host drops packets holds no other
// line: the answer to the command typed right after it, for server 1,
// reaches the channel while server 2's link is still being connected.
TEST_F(BotCommandSet, AServerThatDropsPacketsHoldsNoOtherCommand) {
  linktest::SilentPort silent;
  RelayNode* beta = bot->relay().findById(2);
  server2.dropConnections();  // beta's game server went away,
  ASSERT_TRUE(eventually([&] { return !beta->isConnected(); }));
  beta->setPort(silent.port());  // and its address drops packets now
  beta->setConnectTimeout(60000);
  say("ann", "-kick 2 7 x");
  say("ann", "-kick 1 5 x");
  EXPECT_TRUE(waitLine("PRIVMSG #chan :" + prefix() + "Player5 was kicked from alpha."));
  EXPECT_TRUE(eventually([&] { return silent.connectsWaiting() == 1; }));
  EXPECT_FALSE(beta->isConnected());
}

TEST_F(BotCommandSet, MalformedServerIdsAndWordsDoNothing) {
  for (const char* text : {"-kick 0 5 x", "-kick abc 5 x", "-kick 9 5 x", "-kick", "-curmap", "-curmap 0", "-users 9",
                           "-kickk 1 5 x", "-- 1", "-nextmap abc"}) {
    say("ann", text);
  }
  ASSERT_NO_FATAL_FAILURE(sync());
  // Behind them in each link's queue, a request that is answered.
  say("ann", "-curmap 1");
  say("ann", "-curmap 2");
  ASSERT_TRUE(server1.waitForRequest("#chan!6!NONE"));
  ASSERT_TRUE(server2.waitForRequest("#chan!6!NONE"));
  EXPECT_EQ(server1.requests(), std::vector<std::string>{"#chan!6!NONE"});
  EXPECT_EQ(server2.requests(), std::vector<std::string>{"#chan!6!NONE"});
  EXPECT_TRUE(linesTo("ann").empty());
}

TEST_F(BotCommandSet, RightsFollowLevelsAndMasks) {
  struct Case {
    const char* nick;
    const char* text;
    int server;          // where the request would go
    const char* request;  // empty: refused
  } cases[] = {
      {"bob", "-kick 1 5 x", 1, "#chan!8!5 x"},   // level 16, kick mask 16
      {"bob", "-gag 1 5 x", 1, ""},               // gag mask 32
      {"bob", "-ban 1 5 0 x", 1, ""},             // ban mask 64
      {"ann", "-gag 1 5 x", 1, "#chan!9!5 x"},    // level 112
      {"ann", "-ban 1 5 0 x", 1, "#chan!10!5 0 x"},
      {"bob", "-kick 2 7 x", 2, "#chan!8!7 x"},   // no row on server 2, but kick mask 0
      {"carl", "-kick 1 5 x", 1, ""},             // level only on server 3
      {"carl", "-kick 2 7 x", 2, "#chan!8!7 x"},  // mask 0: every staff member
      {"dan", "-kick 2 7 x", 2, ""},              // no account: no staff member
      {"erin", "-kick 2 7 x", 2, ""},             // an account that is no staff member
      {"bob", "-gag 2 7 x", 2, ""},               // level 0 on server 2, gag mask 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nick) + " " + c.text);
    GameServerStandIn& server = c.server == 1 ? server1 : server2;
    server.forget();
    say(c.nick, c.text);
    ASSERT_NO_FATAL_FAILURE(sync());
    if (*c.request != '\0') {
      EXPECT_TRUE(server.waitForRequest(c.request));
    } else {
      // A request for the same server behind it shows the link queue is empty of it.
      say("ann", c.server == 1 ? "-nextmap 1" : "-nextmap 2");
      ASSERT_TRUE(server.waitForRequest("#chan!7!NONE"));
      EXPECT_EQ(server.requests(), std::vector<std::string>{"#chan!7!NONE"});
    }
    clock.advanceSeconds(31);
  }
  // A refused right gets no answer at all.
  EXPECT_TRUE(linesTo("bob").empty());
  EXPECT_TRUE(linesTo("carl").empty());
}

TEST_F(BotCommandSet, UsersNeedsAllThreeMasksAndAnswersTheSender) {
  say("bob", "-users 1");  // 16 of 16|32|64
  say("ann", "-users 1");  // 112
  ASSERT_TRUE(server1.waitForRequest("ann!11!NONE"));
  ASSERT_TRUE(waitLine("PRIVMSG ann :#5 Player5 STEAM_0:1:5"));
  EXPECT_EQ(server1.requests(), std::vector<std::string>{"ann!11!NONE"});
  // Not flood limited.
  say("ann", "-users 1");
  ASSERT_TRUE(waitLine("PRIVMSG ann :#5 Player5 STEAM_0:1:5", 2));
  // With all three masks 16 a level holding bit 16 suffices: server 2 has
  // kick 0, gag 16, ban 16, and ann holds 16 there.
  say("ann", "-users 2");
  ASSERT_TRUE(server2.waitForRequest("ann!11!NONE"));
}

TEST_F(BotCommandSet, GameServerTextNeverAddsIrcLines) {
  server1.answer(11, "one\rQUIT :gone\ntwo");
  say("ann", "-users 1");
  ASSERT_TRUE(server1.waitForRequest("ann!11!NONE"));
  ASSERT_NO_FATAL_FAILURE(sync());
  ASSERT_TRUE(eventually([&] { return !linesTo("ann").empty(); }));
  for (const std::string& line : irc.texts()) {
    EXPECT_NE(line.compare(0, 4, "QUIT"), 0) << line;
    EXPECT_NE(line.compare(0, 3, "two"), 0) << line;
  }
}

TEST_F(BotCommandSet, PlaceholdersInGameServerAnswersReachIrcAsTheyAre) {
  const std::string odd = "x$CHANNEL$$COLOR$$BOT$$NAME$";
  server1.answer(6, odd);
  server1.answer(8, odd);
  server1.answer(11, "Players: " + odd + " (5)");
  struct Case {
    const char* nick;
    const char* text;
    std::string line;
  } cases[] = {
      {"ann", "-curmap 1", "PRIVMSG #chan :Current map on alpha is: " + odd + "."},
      {"ann", "-kick 1 5 x", "PRIVMSG #chan :" + prefix() + odd + " was kicked from alpha."},
      {"ann", "-users 1", "PRIVMSG ann :Players: " + odd + " (5)"},
  };
  for (const Case& c : cases) {
    say(c.nick, c.text);
    EXPECT_TRUE(waitLine(c.line)) << c.text;
  }
}

TEST_F(BotCommandSet, ALongAnswerIsOneCutLine) {
  // A player list as long as a link message holds: its line is cut to the
  // protocol's 510 bytes and keeps its line end, so the next line stays a line.
  server1.answer(11, std::string(4000, 'p'));
  say("ann", "-users 1");
  ASSERT_TRUE(server1.waitForRequest("ann!11!NONE"));
  say("ann", "-curmap 1");
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Current map on alpha is: de_dust2."));
  const std::vector<std::string> toAnn = linesTo("ann");
  ASSERT_EQ(toAnn.size(), 1u);
  const std::string head = "PRIVMSG ann :";
  EXPECT_EQ(toAnn[0], "PRIVMSG " + std::string(510 - head.size(), 'p'));
}

TEST_F(BotCommandSet, BanGivenOnOneServerReachesTheOther) {
  server2.sendToDaemon("NONE!13!STEAM_0:1:77+30");
  ASSERT_TRUE(server1.waitForRequest("NONE!13!STEAM_0:1:77+30"));
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_TRUE(server2.requests().empty());
}

TEST_F(BotCommandSet, ReloadTakesRevokedRightsAway) {
  say("ann", "-kick 1 5 x");
  ASSERT_TRUE(server1.waitForRequest("#chan!8!5 x"));
  db.removeStaff("annacct");
  bot->reloadStaff();
  clock.advanceSeconds(16);
  server1.forget();
  say("ann", "-kick 1 5 y");
  ASSERT_NO_FATAL_FAILURE(sync());
  say("bob", "-kick 1 6 z");
  ASSERT_TRUE(server1.waitForRequest("#chan!8!6 z"));
  EXPECT_EQ(server1.requests(), std::vector<std::string>{"#chan!8!6 z"});
}

TEST_F(BotCommandSet, AccountOfANickThatLeftIsForgotten) {
  // After ann quits, someone else takes the nick without ann's account.
  irc.send(":ann!user@host.test QUIT :bye");
  irc.clearAccount("ann");
  irc.send(":ann!other@elsewhere.test JOIN #chan");
  ASSERT_TRUE(irc.waitFor("WHOIS ann", 2));
  ASSERT_NO_FATAL_FAILURE(sync());
  say("ann", "-kick 1 5 x");
  ASSERT_NO_FATAL_FAILURE(sync());
  say("bob", "-kick 1 6 z");
  ASSERT_TRUE(server1.waitForRequest("#chan!8!6 z"));
  EXPECT_EQ(server1.requests(), std::vector<std::string>{"#chan!8!6 z"});
}

// Start-up with a database that refuses the staff user and a game server
// nobody listens for: the console says each once, and start-up goes on.
TEST(BotStartUp, AnUnreadableDatabaseAndAnUnreachableServerAreSaidOnce) {
  BotTestDatabase db;
  irctest::ScriptedIrcServer irc;
  const int closedPort = linktest::FreePort();
  std::string mysql = db.mysqlSection();
  const size_t password = mysql.find("Password = ");
  mysql.replace(password, mysql.find('\n', password) - password, "Password = not-the-password");
  irctest::TempConfig config(irctest::ircSection(irc.port()) +
                             serverSection(1, "gamma", closedPort, 16, 16, 16, "k", "c") + mysql);
  irctest::ConsoleCapture console;
  MinuteGateClock clock;
  FastIrcClock ircClock;
  ZelvarinBot bot(clock);
  bot.setClock(&ircClock);
  bot.setConfigFile(config.path());
  bot.loadConfig();
  bot.loadServers();
  bot.loadStaff();
  ASSERT_TRUE(bot.connectIrc());
  ASSERT_TRUE(irc.waitFor("JOIN #chan"));

  const std::vector<std::string> server = console.containing("Game server gamma");
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0], "Zelvarin IRCBot: Game server gamma at \"127.0.0.1\" port " + std::to_string(closedPort) +
                           " cannot be reached; the first command for it tries again.");
  const std::vector<std::string> staff = console.containing("staff rights could not be read");
  ASSERT_EQ(staff.size(), 1u);
  EXPECT_NE(staff[0].find("Access denied"), std::string::npos) << staff[0];
  EXPECT_EQ(staff[0].find("not-the-password"), std::string::npos) << staff[0];

  // A command for the server tries the link again; what is said then is
  // that the command was not sent, not the start-up line once more.
  irc.send(":irc.test 353 Zelbot = #chan :Zelbot dan");
  irc.send(":irc.test 366 Zelbot #chan :End of /NAMES list.");
  irc.send(":dan!user@host.test PRIVMSG #chan :-curmap 1");
  ASSERT_TRUE(eventually([&] { return console.containing("Game server gamma").size() >= 2; }));
  EXPECT_EQ(console.containing("Game server gamma"),
            (std::vector<std::string>{server[0], "Zelvarin IRCBot: Game server gamma at \"127.0.0.1\" port " +
                                                     std::to_string(closedPort) +
                                                     " cannot be reached; 1 command waiting for it was not sent, "
                                                     "the next command for it tries again."}));
  bot.shutdown();
}

// How the bot learns that ann's account changed: only from the WHOIS it asks
// at the time of the command, from the server's ACCOUNT lines, or from the
// account tag on the command's own line.
enum class AccountNews { kWhois, kAccountNotify, kAccountTag };

class BotLogout : public BotCommandSet, public ::testing::WithParamInterface<AccountNews> {};

TEST_P(BotLogout, RightsEndWithTheLogout) {
  const AccountNews news = GetParam();
  if (news == AccountNews::kAccountNotify) irc.send(":irc.test CAP Zelbot ACK :account-notify extended-join");
  if (news == AccountNews::kAccountTag) irc.send(":irc.test CAP Zelbot ACK :account-tag");
  ASSERT_NO_FATAL_FAILURE(sync());
  struct Step {
    const char* account;  // ann logs in to it (empty: logs out) and stays in the channel
    bool answered;
  };
  const Step steps[] = {{"annacct", true}, {"", false}, {"erinacct", false}, {"annacct", true}};
  const size_t asked = irc.count("WHOIS ann");
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("logged in to '") + step.account + "'");
    const std::string account = step.account;
    if (account.empty()) {
      irc.clearAccount("ann");
    } else {
      irc.setAccount("ann", account);
    }
    if (news == AccountNews::kAccountNotify) irc.send(":ann!user@host.test ACCOUNT " + (account.empty() ? "*" : account));
    const std::string tag = news == AccountNews::kAccountTag && !account.empty() ? "@account=" + account + " " : "";
    server1.forget();
    irc.send(tag + ":ann!user@host.test PRIVMSG #chan :-users 1");
    ASSERT_NO_FATAL_FAILURE(sync());
    // A request behind it on the same link: whatever ann's command sent is there.
    say("dan", "-curmap 1");
    ASSERT_TRUE(server1.waitForRequest("#chan!6!NONE"));
    const std::vector<std::string> requests = server1.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "ann!11!NONE"), step.answered ? 1 : 0);
    clock.advanceSeconds(31);
  }
  // The tag on the line says it all: no command made the bot ask.
  if (news == AccountNews::kAccountTag) {
    EXPECT_EQ(irc.count("WHOIS ann"), asked);
  }
}

std::string newsName(const ::testing::TestParamInfo<AccountNews>& news) {
  switch (news.param) {
    case AccountNews::kWhois:
      return "Whois";
    case AccountNews::kAccountNotify:
      return "AccountNotify";
    default:
      return "AccountTag";
  }
}

INSTANTIATE_TEST_SUITE_P(AccountNews, BotLogout,
                         ::testing::Values(AccountNews::kWhois, AccountNews::kAccountNotify, AccountNews::kAccountTag),
                         newsName);

TEST_F(BotCommandSet, ACommandWaitsForItsWhoisAnswerOnlySoLong) {
  irc.answerWhois(false);
  const auto kickAsAnn = [&](const std::string& args) {
    const size_t asked = irc.count("WHOIS ann");
    say("ann", "-kick 1 " + args);
    ASSERT_TRUE(irc.waitFor("WHOIS ann", asked + 1));
    EXPECT_EQ(bot->waitingForAccounts(), 1u);
  };
  // Answered within the wait: carried out. Two commands wait for one WHOIS.
  ASSERT_NO_FATAL_FAILURE(kickAsAnn("5 first"));
  say("ann", "-gag 1 5 second");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(bot->waitingForAccounts(), 2u);
  answerWhois("ann", "annacct");
  ASSERT_TRUE(server1.waitForRequest("#chan!8!5 first"));
  ASSERT_TRUE(server1.waitForRequest("#chan!9!5 second"));
  EXPECT_EQ(irc.count("WHOIS ann"), 2u);  // one at the names list, one for both commands
  // An answer that comes after the wait: dropped without a word.
  clock.advanceSeconds(16);
  ASSERT_NO_FATAL_FAILURE(kickAsAnn("6 late"));
  std::this_thread::sleep_for(std::chrono::milliseconds(Irc::kAccountWaitMs / 10 + 500));  // FastIrcClock: 10 times
  answerWhois("ann", "annacct");
  ASSERT_NO_FATAL_FAILURE(sync());
  // The sender changes nick and a staff member takes the old one: the
  // answer about the old nick is about somebody else now (bob, who may kick
  // too); the command follows ann to her new nick, is asked about there and
  // carried out with her account.
  clock.advanceSeconds(16);
  ASSERT_NO_FATAL_FAILURE(kickAsAnn("7 renamed"));
  irc.send(":ann!user@host.test NICK :anna");
  irc.send(":bob!user@host.test NICK :ann");
  ASSERT_TRUE(irc.waitFor("WHOIS anna"));
  answerWhois("ann", "bobacct");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(bot->waitingForAccounts(), 1u);
  say("dan", "-curmap 1");
  ASSERT_TRUE(server1.waitForRequest("#chan!6!NONE"));
  std::vector<std::string> requests = server1.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "#chan!8!7 renamed"), 0);
  answerWhois("anna", "annacct");
  ASSERT_TRUE(server1.waitForRequest("#chan!8!7 renamed"));
  ASSERT_NO_FATAL_FAILURE(sync());
  requests = server1.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "#chan!8!6 late"), 0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "#chan!8!7 renamed"), 1);
  EXPECT_EQ(irc.count("WHOIS anna"), 1u);
}

// Commands that wait for a WHOIS answer while nicks without a staff account
// take every place: ann, last seen logged in to her staff account, still
// gets one and her WHOIS goes first; every command dropped on the way is
// said on the console, by why it was dropped.
TEST_F(BotCommandSet, AKnownStaffMemberFindsRoomAndEveryDropIsSaid) {
  irctest::ConsoleCapture console;
  irc.answerWhois(false);
  // Gone before the answer: dan leaves; erin changes nick, and her command
  // follows her (and is dropped later with the others, unanswered).
  say("dan", "-users 1");
  say("erin", "-users 1");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  irc.send(":dan!user@host.test PART #chan");
  irc.send(":erin!user@host.test NICK :erin2");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(bot->waitingForAccounts(), 1u);
  ASSERT_TRUE(irc.waitFor("WHOIS erin2"));
  answerWhois("erin2", "erinacct");  // no staff member: refused
  ASSERT_NO_FATAL_FAILURE(sync());

  // 64 nicks without an account, four commands each: every place is taken.
  const size_t perNick = WaitingCommands::kMaxPerNick;
  const size_t nicks = WaitingCommands::kMaxCommands / perNick;
  for (size_t i = 0; i <= nicks; ++i) irc.send(":m" + std::to_string(i) + "!user@host.test JOIN #chan");
  for (size_t i = 0; i < nicks; ++i) {
    for (size_t c = 0; c < perNick; ++c) say("m" + std::to_string(i), "-users 1");
  }
  say("m" + std::to_string(nicks), "-users 1");  // a 65th nick: no room
  say("m0", "-users 1");                         // a fifth: no room
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(bot->waitingForAccounts(), WaitingCommands::kMaxCommands);
  const auto whoisOfOthers = [&] {
    size_t n = 0;
    for (const std::string& line : irc.texts()) n += line.compare(0, 7, "WHOIS m") == 0;
    return n;
  };
  // ann takes the newest place; her WHOIS leaves before any other that was
  // not already on its way.
  say("ann", "-users 1");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  const size_t othersAsked = whoisOfOthers();
  EXPECT_EQ(bot->waitingForAccounts(), WaitingCommands::kMaxCommands);
  ASSERT_TRUE(irc.waitFor("WHOIS ann", 2));  // the names list's, then hers
  size_t othersBefore = 0;
  size_t annAsked = 0;
  for (const std::string& line : irc.texts()) {
    if (line == "WHOIS ann" && ++annAsked == 2) break;
    othersBefore += line.compare(0, 7, "WHOIS m") == 0;
  }
  EXPECT_LE(othersBefore, othersAsked + 1);
  answerWhois("ann", "annacct");
  ASSERT_TRUE(server1.waitForRequest("ann!11!NONE"));

  // The others' commands wait no longer than their time (the IRC clock runs
  // ten times as fast); a staff member's still waiting when the bot stops is
  // dropped with the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(Irc::kAccountWaitMs / 10 + 500));
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(bot->waitingForAccounts(), 0u);
  say("carl", "-users 1");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(bot->waitingForAccounts(), 1u);
  bot->shutdown();

  EXPECT_EQ(console.lossesSaid("commands dropped: no room to wait for their WHOIS answer"), 3u);
  EXPECT_EQ(console.lossesSaid("commands dropped: no WHOIS answer in time"), WaitingCommands::kMaxCommands - 1);
  EXPECT_EQ(console.lossesSaid("commands dropped: their sender left the channel before the WHOIS answer"), 1u);
  EXPECT_EQ(
      console.lossesSaid("commands dropped: the bot left the channel or lost the connection before the WHOIS answer"),
      1u);
}

TEST_F(BotCommandSet, OneFloodNoticePerWait) {
  say("ann", "-help");
  ASSERT_TRUE(eventually([&] { return linesTo("ann").size() >= 8; }));
  const std::string notice = std::string("NOTICE ann :") + kFlood30;
  // However often she tries within the wait: one notice.
  for (int i = 0; i < 4; ++i) say("ann", "-help");
  ASSERT_NO_FATAL_FAILURE(sync());
  ASSERT_TRUE(waitLine(notice));
  clock.advanceSeconds(20);
  say("ann", "-help");
  ASSERT_NO_FATAL_FAILURE(sync());
  // A new wait starts with the next command that is answered.
  clock.advanceSeconds(11);
  say("ann", "-help");
  ASSERT_TRUE(eventually([&] { return linesTo("ann").size() >= 17; }));
  say("ann", "-help");
  say("ann", "-help");
  ASSERT_TRUE(waitLine(notice, 2));
  ASSERT_NO_FATAL_FAILURE(sync());
  say("bob", "-help");  // behind them: answered
  ASSERT_TRUE(eventually([&] { return linesTo("bob").size() >= 8; }));
  EXPECT_EQ(countLine(notice), 2u);
  EXPECT_EQ(linesTo("ann").size(), 18u);
}

// The staff list cannot be read: nobody may kick, gag, ban or list players,
// everything else is answered, and no command makes the bot ask WHOIS.
class BotWithoutDatabase : public BotCommandSet {
 protected:
  // Nothing listens on this loopback address.
  std::string mysqlSection() override {
    return "[Mysql]\nUser = zelvarin\nPassword = x\nIp = 127.0.0.2\nDatabase = zelvarin\n";
  }
};

TEST_F(BotWithoutDatabase, RightsAreRefusedTheRestIsAnswered) {
  EXPECT_EQ(bot->staff()->size(), 0u);
  const size_t asked = irc.count("WHOIS ann");
  for (const char* text : {"-kick 1 5 x", "-kick 2 7 x", "-gag 1 5 x", "-ban 1 5 0 x", "-users 1", "-users 2"}) {
    say("ann", text);
  }
  ASSERT_NO_FATAL_FAILURE(sync());
  say("ann", "-curmap 1");
  say("ann", "-nextmap 2");
  say("ann", "-help");
  say("bob", "-info");
  say("carl", "-servers");
  ASSERT_TRUE(server1.waitForRequest("#chan!6!NONE"));
  ASSERT_TRUE(server2.waitForRequest("#chan!7!NONE"));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Current map on alpha is: de_dust2."));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Next map on beta is: de_nuke."));
  ASSERT_TRUE(eventually([&] { return linesTo("ann").size() >= 8; }));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :" + zv::bot::infoText()));
  ASSERT_TRUE(waitLine("PRIVMSG #chan :Server List: ID: 1 (alpha : 127.0.0.1), ID: 2 (beta : 127.0.0.1)"));
  EXPECT_EQ(server1.requests(), std::vector<std::string>{"#chan!6!NONE"});
  EXPECT_EQ(server2.requests(), std::vector<std::string>{"#chan!7!NONE"});
  EXPECT_EQ(irc.count("WHOIS ann"), asked);
}

TEST(BotServers, FirstSectionWithANameWins) {
  irctest::TempConfig config(serverSection(1, "A", 1, 16, 16, 16, "k", "c") +
                             serverSection(2, "A", 1, 16, 16, 16, "k", "c") +
                             serverSection(3, "B", 1, 16, 16, 16, "k", "c"));
  MinuteGateClock clock;
  ZelvarinBot bot(clock);
  bot.setConfigFile(config.path());
  bot.loadServers();
  ASSERT_EQ(bot.relay().size(), 2);
  EXPECT_EQ(bot.relay().getItem(0)->getName(), "A");
  EXPECT_EQ(bot.relay().getItem(0)->getId(), 1);
  EXPECT_EQ(bot.relay().getItem(1)->getName(), "B");
  EXPECT_EQ(bot.relay().getItem(1)->getId(), 2);
  // The flood tables are set up for servers 1 to 4.
  const int expiry = static_cast<int>(clock.now()) + 30;
  EXPECT_TRUE(bot.floodControl().check("GLOBAL", 6, 4, expiry));
  EXPECT_FALSE(bot.floodControl().check("GLOBAL", 6, 4, expiry));
  EXPECT_TRUE(bot.floodControl().check("GLOBAL", 6, 5, expiry));
  EXPECT_TRUE(bot.floodControl().check("GLOBAL", 6, 5, expiry));
  bot.shutdown();
}

// A configuration without one complete [Server1] section leaves the bot
// without game servers: start-up says so once, and only then.
TEST(BotServers, NoGameServerIsSaidOnceAtStartUp) {
  std::string incomplete = serverSection(1, "A", 1, 16, 16, 16, "k", "c");
  incomplete.erase(incomplete.find("Challenge = "));
  const struct Case {
    const char* what;
    std::string text;
    bool said;
  } cases[] = {
      {"no file at all", "", true},
      {"no server section", irctest::ircSection(6667), true},
      {"Server1 without its challenge", incomplete, true},
      {"Server2 alone", serverSection(2, "A", 1, 16, 16, 16, "k", "c"), true},
      {"one complete section", serverSection(1, "A", 1, 16, 16, 16, "k", "c"), false},
  };
  const std::string head = "Zelvarin IRCBot: No game server is configured: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    irctest::TempConfig config(c.text);
    if (c.text.empty()) std::remove(config.path().c_str());
    irctest::ConsoleCapture console;
    MinuteGateClock clock;
    ZelvarinBot bot(clock);
    bot.setConfigFile(config.path());
    bot.loadServers();
    const std::vector<std::string> said = console.startingWith(head);
    ASSERT_EQ(said.size(), c.said ? 1u : 0u);
    if (c.said) {
      EXPECT_EQ(said[0], head + config.path() +
                             " has no complete [Server1] section; commands for a game server are ignored.");
    }
    bot.shutdown();
  }
}

}  // namespace

namespace {

// The reload thread of a running daemon repairs the IRC link at the next
// minute after the server dropped it, and sends the advert at the 60th.
TEST(BotReloadThread, RepairsADroppedIrcLinkAndAdvertsHourly) {
  irctest::ScriptedIrcServer irc;
  irctest::TempConfig config(irctest::ircSection(irc.port()));
  MinuteGateClock clock;
  FastIrcClock ircClock;
  ZelvarinBot bot(clock);
  bot.setClock(&ircClock);
  std::istringstream console("");
  Daemon daemon(bot, console, clock);
  daemon.setConfigFile(config.path());
  auto status = std::async(std::launch::async, [&] { return daemon.run(); });
  ASSERT_TRUE(irc.waitFor("JOIN #chan"));
  clock.waitForMinutePause();

  irc.closeClient();
  ASSERT_TRUE(eventually([&] { return !bot.ircConnected(); }));
  clock.passMinutes(1);
  ASSERT_TRUE(irc.waitFor("JOIN #chan", 2));
  EXPECT_EQ(irc.connections(), 2);
  std::vector<int> pauses = clock.pauses();
  EXPECT_NE(std::find(pauses.begin(), pauses.end(), 5000), pauses.end());

  clock.passMinutes(59);
  const std::string advert = std::string("PRIVMSG #chan :") + zv::bot::advertText();
  EXPECT_TRUE(irc.waitFor(advert));
  EXPECT_EQ(irc.count(advert), 1u);
  EXPECT_EQ(irc.connections(), 2);

  daemon.requestQuit();
  EXPECT_EQ(status.get(), Daemon::kExitQuit);
  EXPECT_FALSE(bot.ircConnected());
}

}  // namespace
