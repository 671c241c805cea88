// Whose WHOIS answer decides a command's rights, on a scripted IRC server
// without the account capabilities (StaffScene: ann is staff and known,
// lea is staff and joins now): a nick outside the channel, whose nick
// changes the bot never sees, gets no command run; and servers that take a
// WHOIS of several nicks in their own ways answer every nick by its own
// lines or not at all.
//
// An outsider (a channel without mode +n lets it write to the channel) that
// holds the nick of a staff member who is in the channel under another nick
// asks for a kick; she takes her nick back before the WHOIS answer: the
// answer about her must not run the outsider's kick.
//
// The server says MAXTARGETS=20 (which speaks of PRIVMSG and NOTICE): the
// bot asks about a crowd of long nicks (30 characters) with ann's and lea's
// commands among them in one line, and learns from the answer how the
// server takes lists. Whatever the server does, ann and lea are answered,
// nobody's account is erased, no command is refused for a wrong reason or
// dropped, and a server that does not split lists is asked one nick a line
// from then on, which the console says once.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "StaffScene.h"

namespace {

using irctest::eventually;
using irctest::Ms;
using irctest::ScriptedIrcServer;
using WhoisLists = ScriptedIrcServer::WhoisLists;

constexpr const char* kOneNickLine =
    "Zelvarin IRCBot: The IRC server does not answer a WHOIS about several nicks nick by nick; the bot asks about "
    "one nick a WHOIS line from now on.";

class WhoisAnswers : public irctest::StaffScene {};

TEST_F(WhoisAnswers, AnOutsidersCommandNeverRunsWithTheRightsOfWhoeverHoldsItsNickLater) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.answerWhois(false);
  server.answer(8, "$ARGS$");
  irc.send(":ann!user@host.test NICK :ann_");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  ASSERT_EQ(bot->channelUsers().getAccount("ann_"), "annacct");
  const size_t asked = irc.count("WHOIS ann");

  // The outsider ann asks for a kick; ann_ takes her nick back; the network
  // then says that ann is logged in to annacct.
  say("ann", "", "-kick 1 5 outsider");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  irc.send(":ann_!user@host.test NICK :ann");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  answerWhois("ann", "annacct");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // Nothing was asked or carried out for the outsider.
  EXPECT_EQ(irc.count("WHOIS ann"), asked);
  EXPECT_EQ(bot->waitingForAccounts(), 0u);

  // The same command from ann, in the channel, runs (after her WHOIS).
  say("ann", "", "-kick 1 5 member");
  ASSERT_NO_FATAL_FAILURE(settle([&] { return irc.count("WHOIS ann") > asked; }));
  answerWhois("ann", "annacct");
  EXPECT_TRUE(server.waitForRequest("#chan!8!5 member"));
  EXPECT_TRUE(irc.waitFor("PRIVMSG #chan :[Zelvarin - "));
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "#chan!8!5 outsider"), 0);
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid(
                "commands from nicks outside the channel ignored (or sent before the bot had the channel's names)"),
            1u);
}

struct ServerKind {
  const char* name;
  WhoisLists lists;
  size_t cutAt;    // reply lines cut to this many bytes (0: none)
  bool splits;     // the server answers a list nick by nick
};

void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

class WhoisOfSeveralNicks : public irctest::StaffScene, public ::testing::WithParamInterface<ServerKind> {
 protected:
  // A crowd member's nick: 30 characters, the longest the server allows.
  static std::string crowdNick(int i) {
    std::string nick = "crowd" + std::to_string(10 + i);
    nick.resize(30, 'x');
    return nick;
  }
  // The nicks of the WHOIS lines sent from the first'th on, each line's apart.
  std::vector<std::vector<std::string>> whoisLines(size_t first) {
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : whoisSent(first)) {
      std::vector<std::string> nicks;
      for (size_t from = 0; from <= line.size();) {
        const size_t comma = std::min(line.find(',', from), line.size());
        nicks.push_back(line.substr(from, comma - from));
        from = comma + 1;
      }
      lines.push_back(nicks);
    }
    return lines;
  }
};

TEST_P(WhoisOfSeveralNicks, EveryNickOfAListIsAnsweredByItsOwnLinesOrAskedAgainAlone) {
  const ServerKind& kind = GetParam();
  db.addStaff("leaacct", {{1, 16}});
  ASSERT_NO_FATAL_FAILURE(start(false));
  irc.answerPings(true);
  irc.whoisLists(kind.lists);
  irc.cutRepliesAt(kind.cutAt);
  irc.send(":irc.test 005 Zelbot MAXTARGETS=20 CHANTYPES=# :are supported by this server");
  ASSERT_NO_FATAL_FAILURE(syncLines());
  constexpr int kCrowd = 15;
  irc.setAccount("lea", "leaacct");
  for (int i = 0; i < kCrowd; i += 2) irc.setAccount(crowdNick(i), "acct" + std::to_string(i));
  const size_t before = whoisSent().size();

  // ann and lea ask for the player list, and a crowd joins and asks too, all
  // read in one go: one line asks about ann, lea and as many of the crowd
  // as fit.
  std::string bytes = ":ann!user@host.test PRIVMSG #chan :-users 1 ann\r\n" + joinLine("lea", "") +
                      ":lea!user@host.test PRIVMSG #chan :-users 1 lea\r\n";
  for (int i = 0; i < kCrowd; ++i) {
    bytes += joinLine(crowdNick(i), "") + ":" + crowdNick(i) + "!user@host.test PRIVMSG #chan :-users 1 c\r\n";
  }
  irc.sendRaw(bytes);
  ASSERT_NO_FATAL_FAILURE(syncLines());
  // The clock moves a second at a time, as the pace lets lines out.
  const auto answered = [&] {
    return irc.count("PRIVMSG ann :#5 Player5 ann") == 1 && irc.count("PRIVMSG lea :#5 Player5 lea") == 1 &&
           bot->waitingForAccounts() == 0;
  };
  for (int second = 0; second < 20 && !answered(); ++second) {
    ircClock.advance(1000);
    eventually(answered, Ms(200));
  }
  ASSERT_TRUE(eventually(answered)) << ::testing::PrintToString(irc.texts());
  ASSERT_NO_FATAL_FAILURE(syncLines());

  // Every nick was answered with its own account: none erased, none made up.
  EXPECT_EQ(bot->channelUsers().getAccount("ann"), "annacct");
  EXPECT_EQ(bot->channelUsers().getAccount("lea"), "leaacct");
  for (int i = 0; i < kCrowd; ++i) {
    EXPECT_EQ(bot->channelUsers().getAccount(crowdNick(i)), i % 2 == 0 ? "acct" + std::to_string(i) : "")
        << crowdNick(i);
  }
  // The crowd holds no right: its commands reached no game server.
  for (const std::string& request : server.requests()) EXPECT_NE(request.compare(0, 5, "crowd"), 0) << request;

  // The first line asked about several nicks, ann's first; the lines after
  // it ask about one nick each where the server does not split lists.
  const std::vector<std::vector<std::string>> lines = whoisLines(before);
  ASSERT_FALSE(lines.empty());
  EXPECT_GT(lines[0].size(), 2u);
  EXPECT_EQ(lines[0][0], "ann");
  for (size_t i = 1; i < lines.size() && !kind.splits; ++i) EXPECT_EQ(lines[i].size(), 1u) << i;
  // Every line, and any end line naming its list, fits in 512 bytes.
  for (const std::string& line : whoisSent(before)) {
    EXPECT_LE((":irc.test 318 Zelbot " + line + " :End of /WHOIS list.\r\n").size(), 512u) << line;
  }
  bot->shutdown();
  EXPECT_EQ(console.lossesSaid("commands dropped"), 0u);
  EXPECT_EQ(console.lossesSaid("staff commands dropped"), 0u);
  EXPECT_EQ(console.count(kOneNickLine), kind.splits ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, WhoisOfSeveralNicks,
    ::testing::Values(ServerKind{"SplitsTheList", WhoisLists::kSplit, 0, true},
                      ServerKind{"OneEndLineForTheList", WhoisLists::kOneEndLine, 0, true},
                      ServerKind{"CutsALongEndLine", WhoisLists::kOneEndLine, 512, true},
                      ServerKind{"AnswersOnlyTheFirst", WhoisLists::kFirstOnly, 0, false},
                      ServerKind{"TakesTheListAsOneName", WhoisLists::kAsOneName, 0, false}),
    [](const ::testing::TestParamInfo<ServerKind>& kind) { return std::string(kind.param.name); });

}  // namespace
