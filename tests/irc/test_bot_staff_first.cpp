// What staff need leaves first, on a scripted IRC server whose pace the test
// holds: the IRC clock stands still unless the test moves it, so the pace
// lets out its burst and nothing more, and what leaves while it stands
// still is what the bot put first.
//
//   ann  (account annacct): staff with every right on server 1
//   tess (account tess):    staff with every right on server 1, whose nick
//                           is her account's name; not in the channel at first
//   erin (account erinacct): staff only after a reload of the rights
//   members m1, m2, ... (accounts m1acct, ...): registered, not staff
//
// Each test plays one way in which members could lock staff out: members who
// ask for help fill the pace (with and without the account capabilities), a
// crowd of them fills the send queue, a flood of commands takes every place
// to wait for a WHOIS answer when a staff member joins, a staff member's
// question waits behind others' until her later command moves it up, and a
// flood's WHOIS questions outlive it. Two more play a staff member's answer
// that comes after she changed nick or quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BotTestClock.h"
#include "BotTestDatabase.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "ScriptedBot.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;
using irctest::Ms;

const char* const kKey = "staff-first-link-key";
const char* const kChallenge = "staff-first-challenge";
constexpr size_t kHelpLines = 8;
const std::string kHead = irctest::ConsoleCapture::kLossReportHead;

// The bot with a hook the test may set, run on the IRC receive worker right
// after the bot's own part of a NICK change.
class NickHookBot : public ZelvarinBot {
 public:
  using ZelvarinBot::ZelvarinBot;
  void onNickChange(StringEx oldNick, StringEx newNick) override {
    ZelvarinBot::onNickChange(oldNick, newNick);
    if (afterNickChange) afterNickChange();
  }
  std::function<void()> afterNickChange;
};

class StaffFirst : public ::testing::Test {
 protected:
  // tagged: the server acknowledged the account capabilities and tags every
  // message with its sender's account (no command waits for a WHOIS).
  void start(bool tagged) {
    tagged_ = tagged;
    ASSERT_TRUE(server.listen());
    server.answer(11, "#5 Player5 $ARGS$");
    server.answer(9, "$ARGS$");
    db.addStaff("annacct", {{1, 16}});
    db.addStaff("tess", {{1, 16}});
    config = std::make_unique<irctest::TempConfig>(
        irctest::ircSection(irc.port()) + "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " +
        std::to_string(server.port()) + "\nKick = 16\nGag = 16\nBan = 16\nKey = " + kKey +
        "\nChallenge = " + kChallenge + "\n" + db.mysqlSection());
    irc.answerWhois(true);
    irc.setAccount("ann", "annacct");
    bot = irctest::startScriptedBot<NickHookBot>(clock, ircClock, config->path(), irc, "Zelbot @ann",
                                    [&] { ircClock.advance(5000); });
    ASSERT_NE(bot, nullptr);
    if (tagged) irc.send(":irc.test CAP Zelbot ACK :account-notify extended-join account-tag");
    ASSERT_TRUE(server.waitForReceived(1));
    ASSERT_NO_FATAL_FAILURE(settle([&] { return bot->channelUsers().getAccount("ann") == "annacct"; }));
  }
  void TearDown() override {
    if (bot) bot->shutdown();
  }

  // Moves the IRC clock on in steps until the condition holds: each step
  // lets out the WHOIS questions the pace has room for.
  void settle(const std::function<bool()>& condition) {
    const size_t perStep = SendPacer::kBurst - IrcSendQueue::kUrgentReserve;
    for (int step = 0; step < 40 && !condition(); ++step) {
      const size_t asked = whoisSent().size();
      ircClock.advance(5000);
      eventually([&] { return condition() || whoisSent().size() >= asked + perStep; }, Ms(400));
    }
    ASSERT_TRUE(eventually(condition));
    // The pace's whole burst again.
    ircClock.advance(5000);
    ASSERT_NO_FATAL_FAILURE(syncLines());
  }
  // What the one loss report said, after its time span.
  std::string lossesSaid() {
    const std::vector<std::string> lines = console.startingWith(kHead);
    if (lines.size() != 1) return std::to_string(lines.size()) + " loss reports";
    const size_t colon = lines[0].find(" s: ", kHead.size());
    return colon == std::string::npos ? lines[0] : lines[0].substr(colon + 4);
  }
  // Every line sent so far has been handled by the bot (the PING goes
  // through the same receive worker, after them).
  void syncLines() {
    const std::string token = "sync" + std::to_string(++syncs_);
    irc.send("PING :" + token);
    ASSERT_TRUE(irc.waitFor("PONG :" + token));
  }

  // A channel line of the nick, tagged with its account where the server
  // tags them.
  void say(const std::string& nick, const std::string& account, const std::string& text) {
    sayAtOnce(nick, account, {text});
  }
  // The nick's lines in one write: the bot has read them all before the
  // WHOIS it asks about the nick can be answered, so that one answer serves
  // them all (lines written apart may come after it and ask again).
  void sayAtOnce(const std::string& nick, const std::string& account, const std::vector<std::string>& texts) {
    const std::string tag = tagged_ && !account.empty() ? "@account=" + account + " " : "";
    std::string bytes;
    for (const std::string& text : texts) bytes += tag + ":" + nick + "!user@host.test PRIVMSG #chan :" + text + "\r\n";
    irc.sendRaw(bytes);
  }
  // ann, under the nick she has now, asks for the player list and sends her
  // next line (a NICK or a QUIT) in the same write; the game server holds
  // its answer until the test lets it go.
  void annAsksThen(const std::string& nick, const std::string& text, const std::string& next) {
    server.holdAnswers(true);
    const std::string from = ":" + nick + "!user@host.test ";
    irc.sendRaw("@account=annacct " + from + "PRIVMSG #chan :-users 1 " + text + "\r\n" + from + next + "\r\n");
  }
  // Registered members m1..mn join; the bot learns their accounts (from the
  // JOIN where the server says them, else from WHOIS).
  void membersJoin(int n) {
    for (int i = 1; i <= n; ++i) {
      const std::string m = "m" + std::to_string(i);
      irc.setAccount(m, m + "acct");
      irc.send(":" + m + "!user@host.test JOIN #chan" + (tagged_ ? " " + m + "acct :real name" : ""));
    }
    ASSERT_NO_FATAL_FAILURE(settle([&] {
      for (int i = 1; i <= n; ++i) {
        const std::string m = "m" + std::to_string(i);
        if (bot->channelUsers().getAccount(m) != m + "acct") return false;
      }
      return true;
    }));
  }
  // Members m<from> to m<to> ask for the help list.
  void membersAskForHelp(int from, int to) {
    for (int i = from; i <= to; ++i) say("m" + std::to_string(i), "m" + std::to_string(i) + "acct", "-help");
  }
  size_t helpLinesSent() {
    size_t n = 0;
    for (const std::string& line : irc.texts()) n += line.compare(0, 9, "PRIVMSG m") == 0;
    return n;
  }
  // A WHOIS answer sent by hand: the nick logged in to the account, or to
  // none when it is empty.
  void answerWhois(const std::string& nick, const std::string& account) {
    std::string reply = ":irc.test 311 Zelbot " + nick + " user host.test * :real name\r\n";
    if (!account.empty()) reply += ":irc.test 330 Zelbot " + nick + " " + account + " :is logged in as\r\n";
    irc.sendRaw(reply + ":irc.test 318 Zelbot " + nick + " :End of /WHOIS list.\r\n");
  }
  // The nicks asked about, in order, from the first'th WHOIS on.
  std::vector<std::string> whoisSent(size_t first = 0) {
    std::vector<std::string> nicks;
    for (const std::string& line : irc.texts()) {
      if (line.compare(0, 6, "WHOIS ") == 0) nicks.push_back(line.substr(6));
    }
    nicks.erase(nicks.begin(), nicks.begin() + static_cast<std::ptrdiff_t>(std::min(first, nicks.size())));
    return nicks;
  }
  size_t whoisOf(const std::string& prefix) {
    const std::vector<std::string> nicks = whoisSent();
    return static_cast<size_t>(std::count_if(nicks.begin(), nicks.end(), [&](const std::string& nick) {
      return nick.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  irctest::ConsoleCapture console;
  BotTestDatabase db;
  irctest::ScriptedIrcServer irc;
  irctest::ManualClock ircClock;
  MinuteGateClock clock;
  GameServerStandIn server{kKey, kChallenge};
  std::unique_ptr<irctest::TempConfig> config;
  std::unique_ptr<NickHookBot> bot;
  bool tagged_ = false;
  int syncs_ = 0;
};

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
// her command still finds room, her WHOIS goes before the crowd's, and she is
// answered. A nick that is ann's account name is asked about before the
// crowd too, but gets no rights from its name.
TEST_F(StaffFirst, AStaffMemberWhoJoinsDuringACommandFloodIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.answerWhois(false);
  for (size_t i = 0; i < WaitingCommands::kMaxCommands / WaitingCommands::kMaxPerNick; ++i) {
    for (size_t c = 0; c < WaitingCommands::kMaxPerNick; ++c) say("c" + std::to_string(i), "", "-users 1");
  }
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->waitingForAccounts(), WaitingCommands::kMaxCommands);
  // The crowd's WHOIS took what the pace has besides its reserve.
  ASSERT_TRUE(eventually([&] { return whoisOf("c") == SendPacer::kBurst - IrcSendQueue::kUrgentReserve; }));

  irc.send(":tess!user@host.test JOIN #chan");
  say("tess", "", "-users 1 joined");
  say("annacct", "", "-users 1 impostor");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The next two turns of the pace are theirs.
  for (int second = 0; second < 2; ++second) {
    const size_t asked = whoisSent().size();
    ircClock.advance(1000);
    ASSERT_TRUE(eventually([&] { return whoisSent().size() > asked; }));
  }
  EXPECT_EQ(whoisSent(whoisSent().size() - 2), (std::vector<std::string>{"tess", "annacct"}));
  EXPECT_EQ(whoisOf("c"), SendPacer::kBurst - IrcSendQueue::kUrgentReserve);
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
  for (const char* nick : {"c1", "c2", "c3", "c4", "c5", "c6"}) say(nick, "", "-users 1");
  say("erin", "", "-users 1 first");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The pace lets out three questions; erin's waits behind c4 to c6.
  ASSERT_TRUE(eventually([&] { return whoisSent(before).size() == SendPacer::kBurst - IrcSendQueue::kUrgentReserve; }));
  db.addStaff("erinacct", {{1, 16}});
  bot->reloadStaff();
  say("erin", "", "-users 1 second");
  ASSERT_TRUE(eventually([&] { return whoisSent(before).size() == SendPacer::kBurst - IrcSendQueue::kUrgentReserve + 1; }));
  EXPECT_EQ(whoisSent(before), (std::vector<std::string>{"c1", "c2", "c3", "erin"}));
  answerWhois("erin", "erinacct");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ircClock.advance(1000);
  ASSERT_TRUE(irc.waitFor("PRIVMSG erin :#5 Player5 first"));
  ircClock.advance(1000);
  ASSERT_TRUE(irc.waitFor("PRIVMSG erin :#5 Player5 second"));
  const std::vector<std::string> asked = whoisSent(before);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "erin"), 1);
}

// Without the capabilities: WHOIS questions whose answer nobody needs any
// more are not asked, and said; the others are, one that changed nick under
// its new nick.
TEST_F(StaffFirst, QuestionsNobodyNeedsAnyMoreAreNotAsked) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.answerWhois(false);
  const size_t before = whoisSent().size();
  // Commands whose time runs out, of nicks not in the channel and of one
  // that is; routine questions (a names list) of nicks that then leave, of
  // one that changes nick, and of the one that stays.
  for (const char* nick : {"c1", "c2", "c3", "c4", "c5", "c6", "stays"}) say(nick, "", "-users 1");
  irc.send(":irc.test 353 Zelbot = #chan :left quit kicked renamed stays");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The commands' questions go first; the pace lets out three.
  ASSERT_TRUE(eventually([&] { return whoisSent(before).size() == SendPacer::kBurst - IrcSendQueue::kUrgentReserve; }));
  irc.send(":left!user@host.test PART #chan");
  irc.send(":quit!user@host.test QUIT :bye");
  irc.send(":op!user@host.test KICK #chan kicked :out");
  irc.send(":renamed!user@host.test NICK :renamed2");
  // The commands of c4 to c6 outlive their time; stays's too, but it stays
  // in the channel, and its question is a routine one as well.
  ircClock.advance(Irc::kAccountWaitMs + 1000);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // A nick that joins now is asked about after every one before it: once it
  // is, every earlier turn has come.
  irc.send(":late!user@host.test JOIN #chan");
  ASSERT_NO_FATAL_FAILURE(settle([&] { return irc.count("WHOIS late") == 1; }));
  // renamed's question followed it to its new nick.
  EXPECT_EQ(whoisSent(before), (std::vector<std::string>{"c1", "c2", "c3", "stays", "renamed2", "late"}));
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid("WHOIS questions not asked"), 6u);  // c4-c6, left, quit, kicked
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
  EXPECT_EQ(console.startingWith(kHead).size(), 0u);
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
