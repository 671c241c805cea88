// Every staff member gets her turn, whoever else wants the bot's pace: on the
// scripted scene of StaffScene.h (ann and tess staff on server 1, members
// m1, m2, ...), without the account capabilities unless a test says so,
// where every staff command waits for a WHOIS answer about its sender.
//
//   sue, viv, wyn (accounts sueacct, ...): staff on server 1 whose nicks are
//                           not their accounts' names; not in the channel
//                           at first
//   bea  (account beaacct): staff on server 1
//   otto (account ottoacct): staff on server 2 only
//   olga (account olga):    staff on server 2 only, whose nick would be her
//                           account's name; not in the channel
//
// Each test plays one way in which somebody else could take a staff member's
// turn or her command: members' help lines, a crowd answered "no account",
// an impostor who holds a staff account's name, another staff member's
// burst, her own change of nick; and lines that must follow the person, not
// whoever holds the nick next. Only the first test runs on the real clock;
// the others hold the pace on the manual one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "StaffScene.h"

namespace {

using irctest::eventually;
using irctest::Ms;

// What the server says to a player list request and a gag.
std::string playerList(const std::string& nick, const std::string& args) {
  return "PRIVMSG " + nick + " :#5 Player5 " + args;
}
const char* const kGagged = "5 x was gagged on alpha.";
// How long after its last answer a nick that keeps sending commands is asked
// about again.
constexpr std::int64_t kReaskAfterMs = 10000;

class FairTurns : public irctest::StaffScene {
 protected:
  using StaffScene::StaffScene;

  // The lines the bot sent after the one at index first.
  std::vector<std::string> sentAfter(size_t first) {
    std::vector<std::string> lines = irc.texts();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(first + 1, lines.size())));
    return lines;
  }
  static size_t countStarting(const std::vector<std::string>& lines, const std::string& head) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.compare(0, head.size(), head) == 0;
    }));
  }
  size_t sentStarting(const std::string& head) { return countStarting(irc.texts(), head); }
  // Where the line stands among the lines (their size when it is not there).
  static size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
  // The manual clock moves on a second; waits until a line leaves, or as
  // long as the send queue's thread takes to see the clock (the pace may
  // let nothing out in this second).
  void nextSecond() {
    const size_t sent = irc.texts().size();
    ircClock.advance(1000);
    eventually([&] { return irc.texts().size() > sent; }, Ms(300));
  }
  // The manual clock moves on a second and the line the pace lets out then
  // leaves (while lines wait, one does).
  void nextLine() {
    const size_t sent = irc.texts().size();
    ircClock.advance(1000);
    ASSERT_TRUE(eventually([&] { return irc.texts().size() > sent; }));
  }
  // No request of the nick's has reached the game server, nor any line the
  // nick, once the answer to a later player list of staff has come (the link
  // keeps the order of the requests).
  void noRequestBefore(const std::string& nick, const std::string& staff) {
    const std::string marker = "-users 1 marker" + std::to_string(++markers_);
    say(staff, staff + "acct", marker);
    // (Lines to staff may have taken the burst: the clock moves on until it comes.)
    const std::string answer = playerList(staff, marker.substr(9));
    for (int second = 0; second < 10 && !irc.waitFor(answer, 1, Ms(300)); ++second) nextSecond();
    ASSERT_TRUE(irc.waitFor(answer));
    for (const std::string& request : server.requests()) {
      EXPECT_NE(request.compare(0, nick.size() + 1, nick + "!"), 0) << request;
    }
    EXPECT_EQ(sentStarting("PRIVMSG " + nick + " "), 0u);
  }
  int markers_ = 0;
  // Members m1..m<joined> join and m1..m<asking> ask for help: the burst lets
  // out what lines after the staff's may take of it, the rest wait for the
  // clock to move.
  void membersHoldThePace(int asking, int joined = 0) {
    ASSERT_NO_FATAL_FAILURE(membersJoin(std::max(asking, joined)));
    membersAskForHelp(1, asking);
    ASSERT_TRUE(eventually([&] { return helpLinesSent() == kOpenBurst; }));
    ASSERT_NO_FATAL_FAILURE(syncLines());
  }
  // The nick's line, then the nick's change to another, in one write.
  void sayThenRename(const std::string& nick, const std::string& text, const std::string& newNick,
                     const std::string& more = "") {
    irc.sendRaw(":" + nick + "!user@host.test PRIVMSG #chan :" + text + "\r\n:" + nick + "!user@host.test NICK :" +
                newNick + "\r\n" + more);
  }
};

class FairTurnsOnTheRealClock : public FairTurns {
 protected:
  FairTurnsOnTheRealClock() : FairTurns(true) {}
};

// 13 members' help lines (104, of which the queue keeps 100: more than a
// minute and a half of the pace) flow at the pace; staff members join one after the other, each
// asking for a player list: each one's WHOIS is the next question and takes
// the next turn after the line the pace may have chosen already, and each
// is answered.
TEST_F(FairTurnsOnTheRealClock, AStaffMembersWhoisTakesTheNextTurnFromMembersHelpLines) {
  const std::vector<std::string> staff = {"sue", "viv", "wyn"};
  for (const std::string& nick : staff) db.addStaff(nick + "acct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  bot->setWhoisInterval(1000);
  constexpr int kMembers = 13;
  // The members join; the network's answers about them name their accounts.
  std::string bytes;
  for (const auto& [nick, account] : members(1, kMembers)) {
    irc.setAccount(nick, account);
    bytes += joinLine(nick, account) + whoisAnswer(nick, account);
  }
  irc.sendRaw(bytes);
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [nick, account] : members(1, kMembers)) {
          if (bot->channelUsers().getAccount(nick) != account) return false;
        }
        return true;
      },
      Ms(20000)));
  for (const std::string& nick : staff) irc.setAccount(nick, nick + "acct");
  membersAskForHelp(1, kMembers);
  // The burst has gone and the lines leave one a second.
  ASSERT_TRUE(eventually([&] { return helpLinesSent() >= kOpenBurst + 2; }, Ms(20000)));

  for (const std::string& nick : staff) {
    SCOPED_TRACE(nick);
    joinAndSay(nick, "", {"-users 1 now"});
    const size_t handled = syncLines();
    EXPECT_TRUE(irc.waitFor(playerList(nick, "now"), 1, Ms(20000)));
    const std::vector<std::string> after = sentAfter(handled);
    const size_t whois = indexOf(after, "WHOIS " + nick);
    ASSERT_LT(whois, after.size());
    EXPECT_LE(countStarting({after.begin(), after.begin() + static_cast<std::ptrdiff_t>(whois)}, "PRIVMSG m"), 1u);
  }
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid("commands dropped"), 0u);
}

// A crowd of 64 nicks the network answered about (logged in to accounts of
// no staff member) keeps sending commands and holds every place to wait for
// an answer; their questions are due again. sue joins and asks for a player list: her
// command takes the place of a crowd's, and her question goes before the
// crowd's.
TEST_F(FairTurns, AStaffMemberWhoJoinsDuringAFloodOfAnsweredCommandsIsAnswered) {
  db.addStaff("sueacct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.setAccount("sue", "sueacct");
  const size_t crowd = WaitingCommands::kMaxCommands / WaitingCommands::kMaxPerNick;
  const auto crowdSays = [&](size_t times) {
    std::string bytes;
    for (size_t i = 0; i < crowd; ++i) {
      for (size_t c = 0; c < times; ++c) {
        bytes += ":c" + std::to_string(i) + "!user@host.test PRIVMSG #chan :-users 1\r\n";
      }
    }
    irc.sendRaw(bytes);
  };
  // The crowd is in the channel, and the network answered about it (logged
  // in to accounts of no staff member) over 10 s ago.
  std::vector<std::pair<std::string, std::string>> accounts;
  for (size_t i = 0; i < crowd; ++i) accounts.emplace_back("c" + std::to_string(i), "c" + std::to_string(i) + "acct");
  ASSERT_NO_FATAL_FAILURE(join(accounts));
  ircClock.advance(kReaskAfterMs + 1000);
  const size_t crowdAskedBefore = whoisOf("c");

  // Every place taken; the pace lets out the questions of three of them
  // (answered: their commands go and free places, which they take again).
  crowdSays(WaitingCommands::kMaxPerNick);
  // (Counted once the bot has read them all: on the way up the count passes
  // the number it falls to.)
  ASSERT_NO_FATAL_FAILURE(syncLines());
  const size_t freed = kOpenBurst * WaitingCommands::kMaxPerNick;
  ASSERT_TRUE(eventually([&] { return bot->waitingForAccounts() == WaitingCommands::kMaxCommands - freed; }));
  ASSERT_EQ(whoisOf("c"), crowdAskedBefore + kOpenBurst);
  crowdSays(WaitingCommands::kMaxPerNick);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->waitingForAccounts(), WaitingCommands::kMaxCommands);

  joinAndSay("sue", "", {"-users 1 joined"});
  const size_t handled = syncLines();
  crowdSays(1);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  for (int second = 0; second < 5 && irc.count("WHOIS sue") == 0; ++second) nextSecond();
  ASSERT_TRUE(irc.waitFor(playerList("sue", "joined")));
  const std::vector<std::string> after = sentAfter(handled);
  EXPECT_LE(countStarting({after.begin(), after.begin() + static_cast<std::ptrdiff_t>(indexOf(after, "WHOIS sue"))},
                          "WHOIS "),
            1u);
}

// tess is not in the channel; an impostor takes her nick, logged in to no
// account, and sends a command a second for 13 s while members' help lines
// wait for the pace and ann asks for player lists now and then. The impostor
// draws one question as a new nick and one when her answer is 10 s old;
// the members' lines take the other turns, and ann is answered at once.
TEST_F(FairTurns, AnImpostorWithAStaffNameDrawsNoMoreQuestionsThanAnyone) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  bot->setWhoisInterval(1000);
  ASSERT_NO_FATAL_FAILURE(membersHoldThePace(2));

  constexpr int kSeconds = 13;
  const std::vector<int> annAsksAt = {2, 7};
  joinAndSay("tess", "", {"-users 1 t0"});
  for (int second = 1; second <= kSeconds; ++second) {
    nextSecond();
    say("tess", "", "-users 1 t" + std::to_string(second));
    if (std::find(annAsksAt.begin(), annAsksAt.end(), second) != annAsksAt.end()) {
      say("ann", "annacct", "-users 1 a" + std::to_string(second));
      EXPECT_TRUE(irc.waitFor(playerList("ann", "a" + std::to_string(second)))) << "at second " << second;
    }
  }
  ASSERT_NO_FATAL_FAILURE(syncLines());
  std::vector<std::int64_t> asked;
  for (const auto& line : irc.lines()) {
    if (line.text == "WHOIS tess") asked.push_back(line.clockMs);
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_GE(asked[1] - asked[0], kReaskAfterMs);
  // The pace let out a line a second after the burst: the impostor's
  // questions took two, ann's questions and answers four (the two lines of
  // the reserve each time, which fills again before members' lines go); the
  // members' lines had the others.
  EXPECT_GE(helpLinesSent(), kOpenBurst + kSeconds - 2 - 2 * annAsksAt.size());
  ASSERT_NO_FATAL_FAILURE(noRequestBefore("tess", "ann"));
}

// The name of tess's account in other letter case ("TESS") is asked about
// before fresh nicks that came first, and gets no rights from it.
// Every place to wait taken by 64 nicks never asked about, four commands
// each (c63's the newest). A staff account's name, matched ignoring letter
// case, gives a nick that is logged in to no known account room for more
// than its first command (it takes the newest places of others); its rights
// still follow only the account the network confirms.
class FairTurnsInAFullRoom : public FairTurns {
 protected:
  void fillTheRoom() {
    irc.answerWhois(false);
    std::string bytes;
    for (size_t i = 0; i < WaitingCommands::kMaxCommands / WaitingCommands::kMaxPerNick; ++i) {
      bytes += joinLine("c" + std::to_string(i), "");
      for (size_t c = 0; c < WaitingCommands::kMaxPerNick; ++c) {
        bytes += ":c" + std::to_string(i) + "!user@host.test PRIVMSG #chan :-users 1 c" + std::to_string(c) + "\r\n";
      }
    }
    irc.sendRaw(bytes);
    ASSERT_NO_FATAL_FAILURE(syncLines());
    ASSERT_EQ(bot->waitingForAccounts(), WaitingCommands::kMaxCommands);
  }
  // Moves the clock on until the condition holds (the crowd's questions took
  // the open part of the burst).
  bool within10s(const std::function<bool()>& condition) {
    for (int second = 0; second < 10 && !condition(); ++second) nextSecond();
    return eventually(condition);
  }
  // The nick, logged in to no staff account the bot knows, sends three
  // commands into the full room; then c63 (a staff member the bot does not
  // know yet, the newest of the room) is answered. The nick's first command
  // took c63's newest place, its name gave it no room beyond that, and c63
  // keeps her other three.
  void noRoomBeyondTheFirstCommandOf(const std::string& nick) {
    ASSERT_NO_FATAL_FAILURE(fillTheRoom());
    if (bot->channelUsers().getLevel(nick) == 0) {
      joinAndSay(nick, "", {"-users 1 first", "-users 1 second", "-users 1 third"});
    } else {
      sayAtOnce(nick, "", {"-users 1 first", "-users 1 second", "-users 1 third"});
    }
    ASSERT_NO_FATAL_FAILURE(syncLines());
    irc.answerWhois(true);
    irc.sendRaw(whoisAnswer("c63", "c63acct"));
    ASSERT_TRUE(eventually([&] { return requestsOf("c63") == WaitingCommands::kMaxPerNick - 1; }));
    ASSERT_NO_FATAL_FAILURE(noRequestBefore(nick, "ann"));
    EXPECT_EQ(requestsOf("c63"), WaitingCommands::kMaxPerNick - 1);
  }
  // How many of the nick's player lists reached the game server.
  size_t requestsOf(const std::string& nick) {
    const std::vector<std::string> requests = server.requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
      return r.compare(0, nick.size() + 1, nick + "!") == 0;
    }));
  }
};

TEST_F(FairTurnsInAFullRoom, AStaffAccountsNameInOtherCaseGivesRoomAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(fillTheRoom());
  // TESS (tess's account, in other letter case) joins and sends two
  // commands: both find a place. The network says TESS is logged in to
  // tess: both run.
  irc.setAccount("TESS", "tess");
  irc.answerWhois(true);
  joinAndSay("TESS", "", {"-users 1 first", "-users 1 second"});
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_TRUE(within10s([&] { return requestsOf("TESS") == 2; }));
  // TEss, logged in to no account, gets nothing from the name.
  joinAndSay("TEss", "", {"-users 1 impostor"});
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_TRUE(within10s([&] { return irc.count("WHOIS TEss") == 1; }));
  ASSERT_NO_FATAL_FAILURE(noRequestBefore("TEss", "ann"));
}

// m2 is logged in to an account of its own (the bot knows it) and takes the
// nick TESS, a staff account's name: its account is known and no staff
// member's, so the name gives it no room.
TEST_F(FairTurnsInAFullRoom, ANickLoggedInToAnotherAccountGetsNoRoomFromAStaffName) {
  db.addStaff("c63acct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(membersJoin(2));
  irc.send(":m2!user@host.test NICK :TESS");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->channelUsers().getAccount("TESS"), "m2acct");
  ASSERT_NO_FATAL_FAILURE(noRoomBeyondTheFirstCommandOf("TESS"));
}

// An impostor takes the nick olga, the name of a staff account of server 2
// only: for a command on server 1 the name gives it no room.
TEST_F(FairTurnsInAFullRoom, AStaffNameOfAnotherServerGivesNoRoom) {
  db.addStaff("c63acct", {{1, 16}});
  db.addStaff("olga", {{2, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(noRoomBeyondTheFirstCommandOf("olga"));
}

// With and without the account capabilities.
class FairTurnsBothWays : public FairTurns, public ::testing::WithParamInterface<bool> {};

// ann asks for 25 player lists in one write; bea then asks for one and gags
// a player: her question (where she is asked about) and both her answers go
// in turn with ann's answers, one line each, not after all of them. Her
// answers come back over the link in real time while the clock stands
// still: it moves on past her question only once the bot has queued them,
// so each line that leaves was chosen from all that wait for it.
TEST_P(FairTurnsBothWays, OneStaffMembersBurstLeavesAnotherHerTurns) {
  const bool tagged = GetParam();
  db.addStaff("beaacct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(tagged));
  ASSERT_NO_FATAL_FAILURE(join({{"bea", "beaacct"}}));
  constexpr int kBurst = 25;
  std::vector<std::string> annAsks;
  for (int i = 1; i <= kBurst; ++i) annAsks.push_back("-users 1 a" + std::to_string(i));
  sayAtOnce("ann", "annacct", annAsks);
  // The burst of the pace goes to ann's first answers (and her question).
  const size_t first = SendPacer::kBurst - (tagged ? 0 : 1);
  ASSERT_TRUE(eventually([&] { return sentStarting("PRIVMSG ann :") == first; }));
  ASSERT_TRUE(eventually([&] { return server.requests().size() == static_cast<size_t>(kBurst); }));

  sayAtOnce("bea", "beaacct", {"-users 1 b", "-gag 1 5 x"});
  const size_t handled = syncLines();
  const std::string beaList = playerList("bea", "b");
  const auto beaGag = [&](const std::string& line) {
    return line.compare(0, 15, "PRIVMSG #chan :") == 0 && line.find(kGagged) != std::string::npos;
  };
  // Where she is asked about, her question leaves first or after one line of
  // ann's; her answers then arrive while the clock stands still (the last of
  // the game server's answers: ann's came before them on the link).
  const auto beaAsked = [&] {
    const std::vector<std::string> after = sentAfter(handled);
    return indexOf(after, "WHOIS bea") < after.size();
  };
  for (int second = 0; !tagged && second < 2 && !beaAsked(); ++second) {
    ASSERT_NO_FATAL_FAILURE(nextLine());
  }
  ASSERT_TRUE(eventually([&] { return bot->answers.load() == kBurst + 2; }));
  for (int second = 0; second < 2 * kBurst; ++second) {
    const std::vector<std::string> lines = irc.texts();
    if (indexOf(lines, beaList) < lines.size() && std::any_of(lines.begin(), lines.end(), beaGag) &&
        countStarting(lines, "PRIVMSG ann :") == static_cast<size_t>(kBurst)) {
      break;
    }
    nextSecond();
  }
  const std::vector<std::string> after = sentAfter(handled);
  if (!tagged) {
    EXPECT_LE(indexOf(after, "WHOIS bea"), 1u);
  }
  const size_t list = indexOf(after, beaList);
  const size_t gag = static_cast<size_t>(std::find_if(after.begin(), after.end(), beaGag) - after.begin());
  ASSERT_LT(list, after.size());
  ASSERT_LT(gag, after.size());
  // Her lines take the turns after the one ann's line had.
  const size_t last = std::max(list, gag);
  EXPECT_LE(countStarting({after.begin(), after.begin() + static_cast<std::ptrdiff_t>(last)}, "PRIVMSG ann :"), 2u);
  EXPECT_EQ(sentStarting("PRIVMSG ann :"), static_cast<size_t>(kBurst));
}

INSTANTIATE_TEST_SUITE_P(Accounts, FairTurnsBothWays, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& tagged) {
                           return tagged.param ? "Tagged" : "AskedByWhois";
                         });

// ann sends a command and changes nick in the same write, before the WHOIS
// answer: the command follows her, is asked about under her new nick, and
// is carried out; a player list reaches her new nick even when a member
// takes her old one at once.
TEST_F(FairTurns, AStaffMembersCommandFollowsHerNickChange) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(membersJoin(1));
  irc.setAccount("ann2", "annacct");
  irc.setAccount("ann3", "annacct");
  irc.setAccount("ann", "m1acct");
  sayThenRename("ann", "-users 1 renamed", "ann2", ":m1!user@host.test NICK :ann\r\n");
  ASSERT_TRUE(irc.waitFor("WHOIS ann2"));
  ASSERT_TRUE(irc.waitFor(playerList("ann2", "renamed")));
  sayThenRename("ann2", "-gag 1 5 x", "ann3");
  ASSERT_TRUE(server.waitForRequest("#chan!9!5 x"));
  // (The questions about her old nicks may have gone before the bot read
  // her changes: the channel line may wait for the next second.)
  const auto gagSaid = [&] {
    const std::vector<std::string> lines = irc.texts();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find(kGagged) != std::string::npos; });
  };
  for (int second = 0; second < 2 && !eventually(gagSaid, Ms(1000)); ++second) nextSecond();
  ASSERT_TRUE(gagSaid());
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(sentStarting("PRIVMSG ann :"), 0u);
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid("commands dropped"), 0u);
}

// m1 and m2 ask for help; the pace lets out the burst. m1 changes nick to
// m1b and m3 takes the nick m1; m2 quits and a stranger joins as m2. The
// rest of m1's lines go to m1b, none to the new m1; none of m2's goes out,
// and the console says them dropped.
TEST_F(FairTurns, LinesFollowTheirPersonAndGoWhenSheLeaves) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(membersHoldThePace(2, 3));
  const size_t toM1 = sentStarting("PRIVMSG m1 :");
  const size_t toM2 = sentStarting("PRIVMSG m2 :");
  irc.clearAccount("m2");
  irc.sendRaw(":m1!user@host.test NICK :m1b\r\n:m3!user@host.test NICK :m1\r\n:m2!user@host.test QUIT :bye\r\n"
              ":m2!user@host.test JOIN #chan\r\n");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // One recipient's line at a time: once m1b has all of hers, the others'
  // turns have come too.
  for (int second = 0; second < 20 && sentStarting("PRIVMSG m1b :") < kHelpLines - toM1; ++second) nextSecond();
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_EQ(sentStarting("PRIVMSG m1b :"), kHelpLines - toM1);
  EXPECT_EQ(sentStarting("PRIVMSG m1 :"), toM1);
  EXPECT_EQ(sentStarting("PRIVMSG m2 :"), toM2);
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid("lines dropped: the nick they were for left the channel"), kHelpLines - toM2);
  EXPECT_EQ(console.lossesSaid("lines still queued"), 0u);
}

// otto is logged in to a staff account of server 2 only: his command on
// server 1 waits for the others' turns like anyone's (behind a fresh nick's
// that came after it), while ann's goes at once.
TEST_F(FairTurns, AStaffAccountOfAnotherServerGetsNoStaffTurn) {
  db.addStaff("ottoacct", {{2, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(join({{"otto", "ottoacct"}}));
  // Only staff may go until the clock moves.
  ASSERT_NO_FATAL_FAILURE(membersHoldThePace(1));
  const size_t before = whoisSent().size();
  say("otto", "ottoacct", "-users 1 otto");
  joinAndSay("c1", "", {"-users 1"});
  say("ann", "annacct", "-users 1 ann");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  for (int second = 0; second < 15 && whoisSent(before).size() < 3; ++second) nextSecond();
  EXPECT_EQ(whoisSent(before), (std::vector<std::string>{"ann", "c1", "otto"}));
  EXPECT_TRUE(irc.waitFor(playerList("ann", "ann")));
}

// ann's command waits for her WHOIS while her help lines hold the pace;
// the pace stays shut past the command's time: when it opens, the question
// is not asked, and the console says both, the command as a staff member's.
TEST_F(FairTurns, AStaffCommandThatOutlivesItsTimeIsNotAskedAbout) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  say("ann", "annacct", "-help");
  ASSERT_TRUE(eventually([&] { return sentStarting("PRIVMSG ann :") == static_cast<size_t>(SendPacer::kBurst); }));
  const size_t before = whoisSent().size();
  say("ann", "annacct", "-users 1 late");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ircClock.advance(Irc::kAccountWaitMs + 1000);
  eventually([&] { return sentStarting("PRIVMSG ann :") == kHelpLines; }, Ms(1000));
  for (int second = 0; second < 3; ++second) nextSecond();
  ASSERT_NO_FATAL_FAILURE(syncLines());
  EXPECT_TRUE(whoisSent(before).empty());
  EXPECT_EQ(sentStarting("PRIVMSG ann :"), kHelpLines);
  bot->shutdown();
  // Said as a staff member's: ann was last seen logged in to her account.
  EXPECT_EQ(console.lossesSaid("staff commands dropped: no WHOIS answer in time"), 1u);
  EXPECT_EQ(console.lossesSaid("commands dropped: no WHOIS answer in time"), 0u);
  EXPECT_EQ(console.lossesSaid("WHOIS questions not asked"), 1u);
}

}  // namespace
