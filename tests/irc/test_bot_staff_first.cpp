// What staff need leaves first, on a scripted IRC server whose pace the test
// holds (StaffScene: ann and tess are staff, m1, m2, ... members); erin
// (account erinacct) is staff only after a reload of the rights.
//
// Each test plays one way in which members could lock staff out: members who
// ask for help fill the pace (with and without the account capabilities), a
// crowd of them fills the send queue, a flood of commands takes every place
// to wait for a WHOIS answer when a staff member joins, a staff member's
// question waits behind others' until her later command moves it up, a
// staff member the bot has not placed yet asks while a stream of new nicks,
// a joining crowd or another staff member's steady use keeps the pace busy,
// and a flood's WHOIS questions outlive it. More play a staff member's answer
// that comes after she changed nick, logged out or quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "StaffScene.h"

namespace {

using irctest::eventually;
using irctest::Ms;

class StaffFirst : public irctest::StaffScene {};

// With and without the account capabilities (where the server does not tag
// messages, ann's command waits for a WHOIS answer).
class StaffFirstBothWays : public StaffFirst, public ::testing::WithParamInterface<bool> {};

TEST_P(StaffFirstBothWays, AStaffAnswerOvertakesMembersHelpLines) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  constexpr int kMembers = 4;
  ASSERT_NO_FATAL_FAILURE(membersJoin(kMembers));
  // Four members ask for help: 32 lines for the pace, which stands still.
  membersAskForHelp(1, kMembers);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  const size_t burst = SendPacer::kBurst - IrcSendQueue::kUrgentReserve;
  ASSERT_TRUE(eventually([&] { return helpLinesSent() >= burst; }));
  // ann's WHOIS (where it is needed) and her answer leave at once, in the
  // part of the burst the members' lines left free.
  say("ann", "annacct", "-users 1 now");
  ASSERT_TRUE(irc.waitFor("PRIVMSG ann :#5 Player5 now"));
  EXPECT_EQ(helpLinesSent(), burst);
  // The help lines wait, none lost: those still queued are said at the stop.
  bot->shutdown();
  EXPECT_EQ(lossesSaid(),
            std::to_string(kMembers * kHelpLines - burst) + " lines still queued when the connection closed.");
}

TEST_P(StaffFirstBothWays, MembersHelpLinesNeverFillTheQueue) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  constexpr int kMembers = 30;
  ASSERT_NO_FATAL_FAILURE(membersJoin(kMembers));
  // 240 help lines, more than the whole send queue holds. (The first
  // member's take what the pace lets out before the others ask.)
  membersAskForHelp(1, 1);
  ASSERT_TRUE(eventually([&] { return helpLinesSent() >= SendPacer::kBurst - IrcSendQueue::kUrgentReserve; }));
  membersAskForHelp(2, kMembers);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // ann gags a player (answered in the channel) and asks for the player
  // list (answered to her): both answers leave while the pace stands still.
  // (Where ann's WHOIS took a line of the burst, her second answer waits
  // for the next second; the members' lines still wait behind it.)
  sayAtOnce("ann", "annacct", {"-gag 1 5 spam", "-users 1 now"});
  ASSERT_TRUE(irc.waitFor("PRIVMSG #chan :[Zelvarin - "));
  ircClock.advance(1000);
  ASSERT_TRUE(irc.waitFor("PRIVMSG ann :#5 Player5 now"));
  const std::vector<std::string> channel = [&] {
    std::vector<std::string> out;
    for (const std::string& line : irc.texts()) {
      if (line.compare(0, 14, "PRIVMSG #chan ") == 0) out.push_back(line);
    }
    return out;
  }();
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_NE(channel[0].find("5 spam was gagged on alpha."), std::string::npos);
  // The members' lines took their share and no more: the help lines beyond
  // it were dropped, and said, and nothing else was lost.
  const size_t asked = kMembers * kHelpLines;
  const size_t sent = helpLinesSent();
  EXPECT_EQ(sent, SendPacer::kBurst - IrcSendQueue::kUrgentReserve);
  bot->shutdown();
  EXPECT_EQ(lossesSaid(), std::to_string(asked - sent - IrcSendQueue::kMemberCapacity) +
                              " lines to members dropped: no room for them in the send queue; " +
                              std::to_string(IrcSendQueue::kMemberCapacity) +
                              " lines still queued when the connection closed.");
}

INSTANTIATE_TEST_SUITE_P(Accounts, StaffFirstBothWays, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& tagged) {
                           return tagged.param ? "Tagged" : "AskedByWhois";
                         });

// Without the capabilities: 64 nicks logged in to no account take every place
// to wait for a WHOIS answer. tess joins (the bot has not seen her account):
// her command still finds room, her WHOIS goes within the next few turns,
// the newest nicks' turns in turn with the crowd's oldest, and she is
// answered. A nick that is ann's account name is asked about as soon, but
// gets no rights from its name.
TEST_F(StaffFirst, AStaffMemberWhoJoinsDuringACommandFloodIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.answerWhois(false);
  for (size_t i = 0; i < WaitingCommands::kMaxCommands / WaitingCommands::kMaxPerNick; ++i) {
    joinAndSay("c" + std::to_string(i), "", std::vector<std::string>(WaitingCommands::kMaxPerNick, "-users 1"));
  }
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->waitingForAccounts(), WaitingCommands::kMaxCommands);
  // The crowd's WHOIS took what the pace has besides its reserve.
  ASSERT_TRUE(eventually([&] { return whoisOf("c") == SendPacer::kBurst - IrcSendQueue::kUrgentReserve; }));

  irc.send(":tess!user@host.test JOIN #chan");
  say("tess", "", "-users 1 joined");
  joinAndSay("annacct", "", {"-users 1 impostor"});
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The newest nicks take every other turn of the pace, the newer first;
  // the crowd's oldest the turns between.
  const size_t crowdBefore = whoisOf("c");
  for (int second = 0; second < 4; ++second) {
    const size_t asked = whoisSent().size();
    ircClock.advance(1000);
    ASSERT_TRUE(eventually([&] { return whoisSent().size() > asked; }));
  }
  const std::vector<std::string> turns = whoisSent(whoisSent().size() - 4);
  const std::vector<std::string> newest = {turns[1], turns[3]};
  const std::vector<std::string> oldest = {turns[0], turns[2]};
  EXPECT_EQ(newest, (std::vector<std::string>{"annacct", "tess"}));
  EXPECT_TRUE(oldest[0][0] == 'c' && oldest[1][0] == 'c') << oldest[0] << " " << oldest[1];
  EXPECT_EQ(whoisOf("c"), crowdBefore + 2);
  answerWhois("annacct", "");
  answerWhois("tess", "tess");
  // Her answer leaves at once, in the reserve the crowd's questions leave.
  ASSERT_TRUE(irc.waitFor("PRIVMSG tess :#5 Player5 joined"));
  ASSERT_NO_FATAL_FAILURE(syncLines());
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "tess!11!joined"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "annacct!11!impostor"), 0);
  // Both took the places of the crowd's newest commands.
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid("commands dropped: no room to wait for their WHOIS answer"), 2u);
  EXPECT_EQ(console.lossesSaid("commands of nicks named like staff accounts dropped: no room to wait for their "
                               "WHOIS answer"), 0u);
}

// Without the capabilities: erin's command waits behind the questions of a
// crowd's commands; a reload of the rights makes her account a staff
// member's, and her next command moves her question up to the staff's, so
// it leaves at once and its answer serves both commands.
TEST_F(StaffFirst, AStaffMembersLaterCommandMovesHerWhoisUp) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.setAccount("erin", "erinacct");
  irc.send(":erin!user@host.test JOIN #chan");
  ASSERT_NO_FATAL_FAILURE(settle([&] { return bot->channelUsers().getAccount("erin") == "erinacct"; }));
  irc.answerWhois(false);
  const size_t before = whoisSent().size();
  for (const char* nick : {"c1", "c2", "c3", "c4", "c5", "c6"}) joinAndSay(nick, "", {"-users 1"});
  say("erin", "", "-users 1 first");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The pace lets out three questions of the crowd (which three depends on
  // how many had come when the first left); erin's waits behind the others.
  const size_t open = SendPacer::kBurst - IrcSendQueue::kUrgentReserve;
  ASSERT_TRUE(eventually([&] { return whoisSent(before).size() == open; }));
  db.addStaff("erinacct", {{1, 16}});
  bot->reloadStaff();
  say("erin", "", "-users 1 second");
  ASSERT_TRUE(eventually([&] { return whoisSent(before).size() == open + 1; }));
  const std::vector<std::string> first = whoisSent(before);
  EXPECT_EQ(std::count_if(first.begin(), first.begin() + open, [](const std::string& nick) { return nick[0] == 'c'; }),
            static_cast<std::ptrdiff_t>(open));
  EXPECT_EQ(first.back(), "erin");
  answerWhois("erin", "erinacct");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ircClock.advance(1000);
  ASSERT_TRUE(irc.waitFor("PRIVMSG erin :#5 Player5 first"));
  ircClock.advance(1000);
  ASSERT_TRUE(irc.waitFor("PRIVMSG erin :#5 Player5 second"));
  const std::vector<std::string> asked = whoisSent(before);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "erin"), 1);
}

// Without the capabilities, three ways in which a staff member the bot has
// not placed yet (lea, ivy, ida: staff whose accounts the bot has not seen
// in the channel) could wait while others keep coming.

// Fresh nicks join two a second, each asking once in (answered: logged in
// to no account), more than one question a second serves: a newer nick waits
// at every turn. lea joins among them and asks: her question still goes
// before her command's time runs out, and she is answered while the stream
// goes on.
TEST_F(StaffFirst, AStreamOfNewNicksAfterHerDoesNotKeepHerWaiting) {
  db.addStaff("leaacct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.setAccount("lea", "leaacct");
  constexpr int kLeaJoins = 4;
  constexpr int kSeconds = 30;
  const size_t before = whoisSent().size();
  int leaAskedAt = -1;
  for (int second = 0; second < kSeconds && irc.count("PRIVMSG lea :") == 0; ++second) {
    if (second == kLeaJoins) joinAndSay("lea", "", {"-users 1 stream"});
    for (int n = 0; n < 2; ++n) joinAndSay("s" + std::to_string(2 * second + n), "", {"-users 1"});
    ASSERT_NO_FATAL_FAILURE(syncLines());
    ircClock.advance(1000);
    // A line of questions a second at least (one waits at every turn).
    ASSERT_TRUE(eventually([&] { return whoisSent(before).size() >= static_cast<size_t>(second) + 1; }));
    if (leaAskedAt < 0 && irc.count("WHOIS lea") > 0) leaAskedAt = second;
  }
  ASSERT_GE(leaAskedAt, kLeaJoins) << "lea was not asked about while the stream went on";
  EXPECT_LT((leaAskedAt - kLeaJoins) * 1000, Irc::kAccountWaitMs);
  EXPECT_TRUE(irc.waitFor("PRIVMSG lea :#5 Player5 stream"));
}

// ivy joins logged in to no account, and the question her JOIN brings is
// answered so. She identifies (the network does not say so) and asks as 15
// nicks join: her command's question goes before their JOINs' routine
// questions, her nick her account's name or not.
class StaffFirstLateLogin : public StaffFirst, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
};

TEST_P(StaffFirstLateLogin, HerCommandIsAskedAboutBeforeAJoiningCrowd) {
  const std::string nick = GetParam().first;
  const std::string account = GetParam().second;
  db.addStaff(account, {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.answerWhois(false);
  const size_t before = whoisSent().size();
  irc.sendRaw(joinLine(nick, ""));
  ASSERT_TRUE(eventually([&] { return whoisSent(before) == std::vector<std::string>{nick}; }));
  answerWhois(nick, "");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // She identifies once a second question about her may go.
  ircClock.advance(WhoisThread::kReaskAfterMs);
  std::string joins;
  for (int i = 1; i <= 15; ++i) joins += joinLine("j" + std::to_string(i), "");
  irc.sendRaw(joins);
  // The crowd's questions take what the burst leaves free, the next waits a
  // second.
  ASSERT_TRUE(eventually([&] { return whoisSent(before + 1).size() == kOpenBurst; }));
  say(nick, "", "-users 1 late");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ircClock.advance(1000);
  ASSERT_TRUE(eventually([&] { return whoisSent(before + 1 + kOpenBurst).size() == 1; }));
  EXPECT_EQ(whoisSent(before + 1 + kOpenBurst), std::vector<std::string>{nick});
  answerWhois(nick, account);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_TRUE(irc.waitFor("PRIVMSG " + nick + " :#5 Player5 late"));
}

INSTANTIATE_TEST_SUITE_P(Nicks, StaffFirstLateLogin,
                         ::testing::Values(std::make_pair("ivy", "ivyacct"), std::make_pair("ida", "ida")),
                         [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& names) {
                           return std::string(names.param.first) == names.param.second ? "NickIsAccount"
                                                                                         : "NickIsNotAccount";
                         });

// ann, known staff, asks every second: a question and an answer each, more
// than the pace carries, so a staff question waits at every turn. lea joins
// once the burst is spent and asks: her question takes a turn beside ann's
// within two seconds, and she is answered.
TEST_F(StaffFirst, AStaffMembersSteadyUseLeavesANewStaffMemberHerTurn) {
  db.addStaff("leaacct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.setAccount("lea", "leaacct");
  const auto linesOut = [&] { return irc.count("WHOIS ") + irc.count("PRIVMSG "); };
  constexpr int kLeaJoins = 8;
  int leaAskedAt = -1;
  for (int second = 0; second < 24 && irc.count("PRIVMSG lea :#5 Player5 steady") == 0; ++second) {
    // Something waits from here on (ann's question, or the answer to it):
    // a line leaves once the pace has room.
    const size_t out = linesOut();
    if (second == kLeaJoins) joinAndSay("lea", "", {"-users 1 steady"});
    say("ann", "annacct", "-users 1 " + std::to_string(second));
    ASSERT_NO_FATAL_FAILURE(syncLines());
    ircClock.advance(1000);
    ASSERT_TRUE(eventually([&] { return linesOut() > out; }));
    // The answers to the questions that left are read before ann asks again.
    ASSERT_NO_FATAL_FAILURE(syncLines());
    if (leaAskedAt < 0 && irc.count("WHOIS lea") > 0) leaAskedAt = second;
  }
  ASSERT_GE(leaAskedAt, kLeaJoins) << "lea was not asked about while ann kept asking";
  EXPECT_LE(leaAskedAt, kLeaJoins + 2);
  EXPECT_TRUE(irc.waitFor("PRIVMSG lea :#5 Player5 steady"));
}

// Without the capabilities: WHOIS questions whose answer nobody needs any
// more are not asked, and said; the others are, one that changed nick under
// its new nick.
TEST_F(StaffFirst, QuestionsNobodyNeedsAnyMoreAreNotAsked) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  // c1 to c6 and stays are in the channel, and the network answered about
  // them (accounts of no staff member) over 10 s ago: a question for their
  // commands is no routine one.
  const std::vector<std::string> commanders = {"c1", "c2", "c3", "c4", "c5", "c6", "stays"};
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const std::string& nick : commanders) accounts.emplace_back(nick, nick + "acct");
  ASSERT_NO_FATAL_FAILURE(join(accounts));
  irc.answerWhois(false);
  ircClock.advance(WhoisThread::kReaskAfterMs + 1000);
  const size_t before = whoisSent().size();
  // Commands whose time runs out; routine questions (a names list) of nicks
  // that then leave, of one that changes nick, and of one of those whose
  // command runs out, which stays.
  for (const std::string& nick : commanders) say(nick, "", "-users 1");
  irc.send(":irc.test 353 Zelbot = #chan :left quit kicked renamed stays");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The commands' questions go first; the pace lets out three (which three
  // depends on how many had come when the first left).
  const size_t open = SendPacer::kBurst - IrcSendQueue::kUrgentReserve;
  ASSERT_TRUE(eventually([&] { return whoisSent(before).size() == open; }));
  const std::vector<std::string> first = whoisSent(before);
  const bool staysAsked = std::count(first.begin(), first.end(), "stays") > 0;
  irc.send(":left!user@host.test PART #chan");
  irc.send(":quit!user@host.test QUIT :bye");
  irc.send(":op!user@host.test KICK #chan kicked :out");
  irc.send(":renamed!user@host.test NICK :renamed2");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The other commands outlive their time; stays's too, but it stays in the
  // channel, and its question is a routine one as well.
  ircClock.advance(Irc::kAccountWaitMs + 1000);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // A nick that joins now is asked about after every one before it: once it
  // is, every earlier turn has come.
  irc.send(":late!user@host.test JOIN #chan");
  ASSERT_NO_FATAL_FAILURE(settle([&] { return irc.count("WHOIS late") == 1; }));
  // renamed's question followed it to its new nick.
  std::vector<std::string> then = staysAsked ? std::vector<std::string>{} : std::vector<std::string>{"stays"};
  then.insert(then.end(), {"renamed2", "late"});
  EXPECT_EQ(whoisSent(before + open), then);
  bot->shutdown();
  // The crowd's commands not asked about, and left, quit and kicked.
  EXPECT_EQ(console.lossesSaid("WHOIS questions not asked"), 6 - (open - (staysAsked ? 1 : 0)) + 3);
  EXPECT_EQ(console.lossesSaid("commands dropped: no WHOIS answer in time"), 7u);  // c1-c6, stays
}

// With the account capabilities: the answer to ann's "-users" follows her.
// She changes nick right after the command, in the same write: the answer
// reaches her new nick, whether the game server answers once the bot has
// read the change or while the bot is half-way through it. She quits
// instead: the answer is dropped and said, and a stranger who has taken her
// nick meanwhile gets nothing (tess's answer, after ann's on the link, shows
// that ann's has been handled). The game server answers when the test lets
// it.
TEST_F(StaffFirst, AnAnswerFollowsItsAskerToHerNewNick) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  annAsksThen("ann", "renamed", "NICK :ann2");
  ASSERT_TRUE(server.waitForRequest("ann!11!renamed"));
  ASSERT_NO_FATAL_FAILURE(syncLines());
  server.holdAnswers(false);
  ASSERT_TRUE(irc.waitFor("PRIVMSG ann2 :#5 Player5 renamed"));
  // The answer arrives while the bot has done its own part of the change
  // and not yet the rest (it has time to, unless the rest waits for it).
  bot->afterNickChange = [&] {
    server.holdAnswers(false);
    std::this_thread::sleep_for(Ms(300));
  };
  annAsksThen("ann2", "midway", "NICK :ann3");
  ASSERT_TRUE(irc.waitFor("PRIVMSG ann3 :#5 Player5 midway"));
  EXPECT_EQ(irc.count("PRIVMSG ann :"), 0u);
  EXPECT_EQ(irc.count("PRIVMSG ann2 :#5 Player5 midway"), 0u);
  bot->afterNickChange = nullptr;
  bot->shutdown();
  EXPECT_EQ(console.startingWith(irctest::ConsoleCapture::kLossReportHead).size(), 0u);
}

// The game server answers while the bot is still handling the lines it
// received with the command: her NICK among them, not yet read. The answer
// waits for the rest of those lines and reaches her new nick, never the old
// one (a stranger could take it at once).
TEST_F(StaffFirst, AnAnswerThatComesBeforeTheBotReadsHerNickChangeFollowsHer) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  bot->afterCommand = [&] {
    const int before = bot->answers.load();
    server.holdAnswers(false);
    // Queued, with time enough to leave if nothing held it.
    EXPECT_TRUE(eventually([&] { return bot->answers.load() > before; }, Ms(10000)));
    std::this_thread::sleep_for(Ms(300));
  };
  annAsksThen("ann", "early", "NICK :ann2");
  ASSERT_TRUE(irc.waitFor("PRIVMSG ann2 :#5 Player5 early"));
  bot->afterCommand = nullptr;
  EXPECT_EQ(irc.count("PRIVMSG ann :"), 0u);
  bot->shutdown();
  EXPECT_EQ(console.startingWith(irctest::ConsoleCapture::kLossReportHead).size(), 0u);
}

// ann logs out while the game server's answer is on its way (the server
// reports it): a private answer goes only to a nick logged in to an account,
// so it is dropped, and said.
TEST_F(StaffFirst, AnAnswerForAStaffMemberWhoLoggedOutIsDroppedAndSaid) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  annAsksThen("ann", "loggedout", "ACCOUNT *");
  ASSERT_TRUE(server.waitForRequest("ann!11!loggedout"));
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->channelUsers().getAccount("ann"), "");
  const int before = bot->answers.load();
  server.holdAnswers(false);
  ASSERT_TRUE(eventually([&] { return bot->answers.load() > before; }));
  bot->shutdown();
  EXPECT_EQ(irc.count("PRIVMSG ann "), 0u);
  EXPECT_EQ(lossesSaid(),
            "1 answers of game servers dropped: the nick they were for is logged in to no account the bot knows.");
}

TEST_F(StaffFirst, AnAnswerForAStaffMemberWhoQuitReachesNobody) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  annAsksThen("ann", "quit", "QUIT :bye");
  ASSERT_TRUE(server.waitForRequest("ann!11!quit"));
  irc.send(":ann!user@other.test JOIN #chan strangeracct :real name");
  irc.send(":tess!user@host.test JOIN #chan tess :real name");
  say("tess", "tess", "-users 1 later");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->channelUsers().getAccount("ann"), "strangeracct");
  server.holdAnswers(false);
  ASSERT_TRUE(irc.waitFor("PRIVMSG tess :#5 Player5 later"));
  // Anything queued for the stranger leaves or is said at the stop.
  bot->shutdown();
  EXPECT_EQ(irc.count("PRIVMSG ann "), 0u);
  EXPECT_EQ(lossesSaid(), "1 lines dropped: the nick they were for left the channel.");
}

}  // namespace
