// The channel user list, and how the client's line handling keeps levels and
// accounts (fed line by line, no server needed).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChannelUserList.h"
#include "IrcTestSupport.h"

namespace {

using irctest::RecordingIrc;
using irctest::TempConfig;

TEST(ChannelUserList, LevelsAndAccounts) {
  ChannelUserList list;
  list.add("ann", 4);
  list.add("ann", 1);
  EXPECT_EQ(list.getLevel("ann"), 4);  // add keeps a level
  list.setLevel("ann", 1);
  EXPECT_EQ(list.getLevel("ann"), 1);
  EXPECT_EQ(list.getLevel("Ann"), 0);  // exact comparison
  list.setAccount("ann", "acct1");
  list.setAccount("ann", "acct2");
  EXPECT_EQ(list.getAccount("ann"), "acct1");  // setAccount keeps one
  EXPECT_TRUE(list.recordAccount("ann", "acct2"));  // a WHOIS answer replaces it
  EXPECT_EQ(list.getAccount("ann"), "acct2");
  EXPECT_FALSE(list.recordAccount("gone", "acct3"));  // not in the channel
  EXPECT_EQ(list.getAccount("gone"), "");
  list.forget("ann");
  EXPECT_EQ(list.getLevel("ann"), 0);
  EXPECT_EQ(list.getAccount("ann"), "");
}

TEST(ChannelUserList, RenameCarriesExactlyTheOldAccount) {
  ChannelUserList list;
  list.add("ann", 2);
  list.setAccount("ann", "acct1");
  list.rename("ann", "anna");
  EXPECT_EQ(list.getLevel("anna"), 2);
  EXPECT_EQ(list.getAccount("anna"), "acct1");
  EXPECT_EQ(list.getLevel("ann"), 0);
  EXPECT_EQ(list.getAccount("ann"), "");
  // A nick without an account makes the new nick have none, whatever was
  // recorded for it before.
  list.add("bob", 1);
  list.add("stale", 1);
  list.setAccount("stale", "someone");
  list.rename("bob", "stale");
  EXPECT_EQ(list.getLevel("stale"), 1);
  EXPECT_EQ(list.getAccount("stale"), "");
  // Renaming a nick the list does not know adds nothing.
  list.rename("nobody", "somebody");
  EXPECT_EQ(list.getLevel("somebody"), 0);
}

class ClientLines : public ::testing::Test {
 protected:
  ClientLines() : config(irctest::ircSection(6667)) {
    irc.setIniFile(config.path());
    irc.loadConfig();
  }
  int level(const char* nick) { return irc.channelUsers().getLevel(nick); }
  std::string account(const char* nick) { return irc.channelUsers().getAccount(nick); }
  void known(const std::string& nick, const std::string& acct, int lvl = 1) {
    irc.channelUsers().setLevel(nick, lvl);
    irc.line(":srv 330 Zelbot " + nick + " " + acct + " :is logged in as");
  }

  TempConfig config;
  RecordingIrc irc;
};

TEST_F(ClientLines, NamesListLevelsFromEveryAnnouncedPrefix) {
  irc.line(":srv 353 Zelbot = #chan :@ChanServ @ann +bob carl @+dora %eve ~fay &gus @chanserv ChanServ + @");
  const std::pair<const char*, int> expected[] = {
      {"ann", 4}, {"bob", 2}, {"carl", 1}, {"dora", 4}, {"eve", 2}, {"fay", 4}, {"gus", 4}, {"ChanServ", 1},
      {"@ChanServ", 0}, {"chanserv", 0}, {"+dora", 0}, {"+", 0}, {"", 0}};
  for (const auto& e : expected) EXPECT_EQ(level(e.first), e.second) << e.first;
  EXPECT_EQ(irc.channelUsers().size(), 8u);
  // A network that announces fewer ranks: "%" is then part of a nick.
  irc.channelUsers().clear();
  irc.line(":srv 005 Zelbot PREFIX=(ov)@+ CHANTYPES=# :are supported by this server");
  irc.line(":srv 353 Zelbot = #chan :@ann %eve hal!u@h");
  EXPECT_EQ(level("ann"), 4);
  EXPECT_EQ(level("%eve"), 1);
  EXPECT_EQ(level("hal"), 1);
}

TEST_F(ClientLines, ModeChangesOneNicksRank) {
  struct Step {
    const char* line;
    const char* nick;
    int level;
  };
  irc.channelUsers().add("ann", 1);
  irc.channelUsers().add("bob", 1);
  const Step steps[] = {
      {":op MODE #chan +o ann", "ann", 4},     {":op MODE #chan -o ann", "ann", 1},
      {":op MODE #chan +v :ann", "ann", 2},    {":op MODE #chan -v ann", "ann", 1},
      {":op MODE #chan +q ann", "ann", 4},     {":op MODE #chan -q ann", "ann", 1},
      {":op MODE #chan +a ann", "ann", 4},     {":op MODE #chan +h ann", "ann", 2},
      {":op MODE #chan +V ann", "ann", 2},     {":op MODE #chan +ov ann bob", "ann", 2},
      {":op MODE #chan +ov ann bob", "bob", 1}, {":op MODE #chan +b ann", "ann", 2},
      {":op MODE #chan +o", "ann", 2},         {":op MODE #chan +l 5", "ann", 2},
  };
  for (const Step& s : steps) {
    irc.line(s.line);
    EXPECT_EQ(level(s.nick), s.level) << s.line;
  }
}

TEST_F(ClientLines, AccountsComeOnlyFromWhoisOfNicksInTheChannel) {
  irc.line(":srv 330 Zelbot ann acct1 :is logged in as");  // ann is not in the channel
  EXPECT_EQ(account("ann"), "");
  irc.line(":ann!u@h JOIN #chan");
  EXPECT_EQ(level("ann"), 1);
  irc.line(":srv 330 Zelbot ann");
  EXPECT_EQ(account("ann"), "");
  irc.line(":srv 330 Zelbot ann acct1 :is logged in as");
  irc.line(":srv 318 Zelbot ann :End of /WHOIS list.");
  EXPECT_EQ(account("ann"), "acct1");
  irc.line(":srv 330 Zelbot ann acct2 :is logged in as");  // the newest answer holds
  EXPECT_EQ(account("ann"), "acct2");
  // A later WHOIS that ends without an account line: logged out.
  irc.line(":srv 311 Zelbot ann u h * :real");
  irc.line(":srv 318 Zelbot ann :End of /WHOIS list.");
  EXPECT_EQ(account("ann"), "");
  const std::vector<std::string> events = irc.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "account ann acct1"), events.end());
  // A line that names a list the bot did not ask about is about no nick of
  // it: it ends nothing and erases no account.
  irc.line(":bob!u@h JOIN #chan");
  irc.line(":srv 330 Zelbot bob acct3 :is logged in as");
  irc.line(":srv 330 Zelbot ann acct1 :is logged in as");
  for (const char* list : {":srv 318 Zelbot bob,ann :End of /WHOIS list.", ":srv 401 Zelbot bob,ann :No such nick",
                           ":srv 311 Zelbot bob,ann u h * :real", ":srv 330 Zelbot bob,ann acct9 :is logged in as"}) {
    irc.line(list);
    EXPECT_EQ(account("bob"), "acct3") << list;
    EXPECT_EQ(account("ann"), "acct1") << list;
  }
}

TEST_F(ClientLines, LeavingOrRejoiningDropsTheAccount) {
  const char* leaves[] = {":ann!u@h PART #chan", ":ann!u@h PART #chan :bye", ":ann!u@h QUIT",
                          ":ann!u@h QUIT :Quit: bye", ":op!u@h KICK #chan ann :out"};
  for (const char* leave : leaves) {
    known("ann", "acct1", 4);
    ASSERT_EQ(account("ann"), "acct1");
    irc.line(leave);
    EXPECT_EQ(level("ann"), 0) << leave;
    EXPECT_EQ(account("ann"), "") << leave;
  }
  // Someone else takes the nick: the JOIN forgets the account at once.
  known("ann", "acct1");
  irc.line(":ann!other@elsewhere JOIN :#chan");
  EXPECT_EQ(account("ann"), "");
  EXPECT_EQ(level("ann"), 1);
  // A kick of somebody else leaves ann alone.
  known("ann", "acct1");
  irc.line(":op!u@h KICK #chan bob :out");
  EXPECT_EQ(account("ann"), "acct1");
}

TEST_F(ClientLines, TheServerReportsAccountsWhereItWasAskedTo) {
  struct Step {
    const char* line;
    const char* account;  // ann's account after the line
  };
  // The capabilities the server acknowledged decide what is believed.
  const Step without[] = {
      {":ann!u@h JOIN #chan acct1 :Ann", ""},            // a plain JOIN: the account waits for WHOIS
      {":ann!u@h ACCOUNT acct1", ""},                    // not asked for: not believed
      {"@account=acct1 :ann!u@h PRIVMSG #chan :hi", ""},  // likewise
  };
  for (const Step& s : without) {
    irc.line(s.line);
    EXPECT_EQ(account("ann"), s.account) << s.line;
  }
  irc.line(":srv CAP Zelbot ACK :account-notify extended-join account-tag");
  EXPECT_EQ(irc.capabilities(), Irc::kAccountNotify | Irc::kExtendedJoin | Irc::kAccountTag);
  const Step with[] = {
      {":ann!u@h JOIN #chan acct1 :Ann", "acct1"},
      {":ann!u@h ACCOUNT *", ""},  // logged out
      {":ann!u@h ACCOUNT acct2", "acct2"},
      {":ann!u@h PART #chan", ""},
      {":ann!u@h JOIN #chan * :Ann", ""},
      {"@account=acct3 :ann!u@h PRIVMSG #chan :hi", "acct3"},
      {"@time=2026-01-01T00:00:00Z :ann!u@h PRIVMSG #chan :hi", ""},  // untagged: logged in to none
      {"@time=x;account=a\\:b\\sc\\\\ :ann!u@h PRIVMSG #chan :hi", "a;b c\\"},
      {"@+account=acct1 :ann!u@h PRIVMSG #chan :hi", ""},  // a client's own tag is no account
      {":ann!u@h ACCOUNT acct1", "acct1"},
      {":bob!u@h ACCOUNT acct9", "acct1"},  // bob is not in the channel: nothing recorded
  };
  for (const Step& s : with) {
    irc.line(s.line);
    EXPECT_EQ(account("ann"), s.account) << s.line;
  }
  EXPECT_EQ(account("bob"), "");
  // A capability the server takes back is not believed any more.
  irc.line(":srv CAP Zelbot DEL :account-notify");
  irc.line(":ann!u@h ACCOUNT *");
  EXPECT_EQ(account("ann"), "acct1");
  EXPECT_EQ(irc.capabilities(), Irc::kExtendedJoin | Irc::kAccountTag);
}

TEST_F(ClientLines, NickChangeMovesLevelAndAccount) {
  known("ann", "acct1", 2);
  irc.line(":ann!u@h NICK :anna");
  EXPECT_EQ(level("anna"), 2);
  EXPECT_EQ(account("anna"), "acct1");
  EXPECT_EQ(level("ann"), 0);
  EXPECT_EQ(account("ann"), "");
  irc.line(":bob!u@h JOIN #chan");
  irc.line(":bob!u@h NICK anna2");  // no colon
  EXPECT_EQ(level("anna2"), 1);
  EXPECT_EQ(account("anna2"), "");
}

TEST_F(ClientLines, TheBotOutOfTheChannelForgetsEveryone) {
  known("ann", "acct1", 4);
  irc.line(":op!u@h KICK #chan Zelbot :out");
  EXPECT_EQ(irc.channelUsers().size(), 0u);
  EXPECT_EQ(account("ann"), "");
}

TEST_F(ClientLines, ChannelCommandsReachOnCommand) {
  irc.line(":srv 366 Zelbot #chan :End of /NAMES list.");
  irc.line(":ann!u@h JOIN #chan");
  struct Case {
    const char* line;
    bool command;
  };
  const Case cases[] = {
      {":ann!u@h PRIVMSG #Chan :-help", true},   {":ann!u@h PRIVMSG #chan :-kick 2 5 x", true},
      {":ann!u@h PRIVMSG #chan :-inf", false},   {":ann!u@h PRIVMSG Zelbot :-help", false},
      {":ann!u@h PRIVMSG #other :-help", false}, {":ann!u@h NOTICE #chan :-help", false},
      {"PRIVMSG #chan :-help", false},           {":ann!u@h PRIVMSG #chan", false},
      {":ann!u@h PRIVMSG #chan : -help", false},
  };
  for (const Case& c : cases) {
    irc.clearEvents();
    EXPECT_EQ(irc.line(c.line), !c.command) << c.line;
    const std::vector<std::string> events = irc.events();
    EXPECT_EQ(!events.empty() && events.back().compare(0, 8, "command ") == 0, c.command) << c.line;
  }
  irc.clearEvents();
  irc.line(":ann!u@h PRIVMSG #Chan :-help me");
  EXPECT_EQ(irc.events(), std::vector<std::string>{"command ann -help me"});
}

// Where the server does not name each sender's account, only a WHOIS answer
// can, and it speaks of whoever holds the nick when the question is
// answered: a command counts only from a nick the bot follows (it has read
// the channel's names since it joined, and the nick is in the channel), so
// that a NICK, PART or QUIT of its sender reaches the bot before the answer.
// Where the server names the sender's account on the line, the line decides.
TEST_F(ClientLines, CommandsOnlyFromNicksTheBotFollows) {
  const std::string command = ":ann!u@h PRIVMSG #chan :-kick 1 5 x";
  const auto isCommand = [&](const std::string& line) {
    irc.clearEvents();
    irc.line(line);
    const std::vector<std::string> events = irc.events();
    return !events.empty() && events.back().compare(0, 8, "command ") == 0;
  };
  struct Step {
    const char* before;  // a line the client reads first
    bool command;        // ann's command then counts
  };
  const Step steps[] = {
      {":Zelbot!u@h JOIN #chan", false},               // the bot joined; the names are not read yet
      {":srv 353 Zelbot = #chan :Zelbot @ann", false},  // ann listed, the list not ended
      {":srv 366 Zelbot #chan :End of /NAMES list.", true},
      {":ann!u@h PART #chan", false},  // ann is outside the channel (a channel without +n)
      {":ann!u@h JOIN #chan", true},
      {":op!u@h KICK #chan Zelbot :out", false},  // the bot is out: it follows nobody
      {":Zelbot!u@h JOIN #chan", false},
      {":srv 353 Zelbot = #chan :Zelbot ann", false},
      {":srv 366 Zelbot #other :End of /NAMES list.", false},  // another channel's names
      {":srv 366 Zelbot #CHAN :End of /NAMES list.", true},
      {":ann!u@h NICK :ann_", false},  // the nick ann now belongs to nobody the bot follows
      {":ann_!u@h NICK :ann", true},
      {":ann!u@h QUIT :bye", false},
  };
  for (const Step& s : steps) {
    irc.line(s.before);
    EXPECT_EQ(isCommand(command), s.command) << "after " << s.before;
  }
  // Where every line names its sender's account, the line decides: an
  // outsider's command is carried out with the account it names.
  irc.line(":srv CAP Zelbot ACK :account-tag");
  EXPECT_TRUE(isCommand("@account=acct1 " + command));
  EXPECT_TRUE(isCommand(command));  // untagged: logged in to none
}

}  // namespace
