// The bot's command table, command-line parsing, link requests and texts,
// and the sample configuration file, without any connection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AutoReply.h"
#include "BotCommands.h"
#include "Branding.h"
#include "DaemonConfig.h"
#include "IrcTestSupport.h"

using namespace zv::bot;

// Only whole words match, in any case: "command" and "commands" also give kHelp, while prefixes
// and longer words such as "kic", "user" or "helpme", and the empty word, give kUnknown.
TEST(BotCommandTable, WordsMapToCodesIgnoringCase) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {
      {"help", kHelp},      {"HELP", kHelp},       {"Help", kHelp},     {"command", kHelp},
      {"commands", kHelp},  {"CoMmAnDs", kHelp},   {"info", kInfo},     {"servers", kServers},
      {"curmap", kCurmap},  {"NEXTMAP", kNextmap}, {"kick", kKick},     {"gag", kGag},
      {"ban", kBan},        {"users", kUsers},     {"helpme", kUnknown}, {"server", kUnknown},
      {"", kUnknown},       {"kic", kUnknown},     {"user", kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(getCommandIndex(c.word), c.code) << c.word;
}

// Commands that act on a player key their flood wait on the sender's nick; the others share the
// "GLOBAL" key. floodServerFor gives server 1 for help, info and servers whatever server is asked,
// and the asked server (here 3) for the rest.
TEST(BotCommandTable, FloodKeysAndWaits) {
  struct Case {
    const char* word;
    const char* keyFor_ann;
    int seconds;
    int floodServerFor3;
  } cases[] = {
      {"help", "ann", 30, 1},    {"info", "GLOBAL", 30, 1}, {"servers", "GLOBAL", 30, 1},
      {"curmap", "GLOBAL", 30, 3}, {"nextmap", "GLOBAL", 30, 3}, {"kick", "ann", 15, 3},
      {"gag", "ann", 15, 3},     {"ban", "ann", 15, 3},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = findCommand(c.word);
    ASSERT_NE(spec, nullptr) << c.word;
    EXPECT_EQ(floodKeyFor(*spec, "ann"), c.keyFor_ann) << c.word;
    EXPECT_EQ(spec->floodSeconds, c.seconds) << c.word;
    EXPECT_EQ(floodServerFor(*spec, 3), c.floodServerFor3) << c.word;
  }
  // users is left out of the flood table and answers the sender alone, not the channel.
  const CommandSpec* users = findCommand("users");
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->floodKey, FloodKey::kNone);
  EXPECT_EQ(users->replyTo, ReplyTo::kSender);
}

// The leading '-' and runs of blanks are dropped. The word after the command is always taken as
// the server id, so "abc" and "0" both give server 0 and leave the arguments as "5 x". No
// arguments read as "NONE", and text with no command word fails.
TEST(BotCommandParse, WordServerIdAndArguments) {
  struct Case {
    const char* text;
    bool ok;
    const char* word;
    int serverId;
    const char* args;
  } cases[] = {
      {"-kick 2 5 bad/word!", true, "kick", 2, "5 bad/word!"},
      {"-users 1", true, "users", 1, "NONE"},
      {"-kick 2", true, "kick", 2, "NONE"},
      {"-kick", true, "kick", 0, "NONE"},
      {"-kick abc 5 x", true, "kick", 0, "5 x"},
      {"-kick 0 5 x", true, "kick", 0, "5 x"},
      {"  -ban   3   7    some   reason  ", true, "ban", 3, "7 some reason"},
      {"-", false, "", 0, ""},
      {"-   ", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    BotCommand cmd;
    ASSERT_EQ(parseCommand(c.text, cmd), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(cmd.word, c.word) << c.text;
    EXPECT_EQ(cmd.serverId, c.serverId) << c.text;
    EXPECT_EQ(cmd.args, c.args) << c.text;
  }
}

// A request is target!code!arguments. In the arguments '/' becomes '\' and '!' becomes '|', so "5
// bad/word!" is sent as "5 bad\word|".
TEST(BotCommandParse, RequestsAreLinkPackets) {
  EXPECT_EQ(buildRequest("#chan", kKick, "5 bad/word!"), "#chan!8!5 bad\\word|");
  EXPECT_EQ(buildRequest("ann", kUsers, "NONE"), "ann!11!NONE");
  EXPECT_EQ(buildRequest("#chan", kCurmap, "NONE"), "#chan!6!NONE");
  // A reason cannot add packet fields of its own.
  EXPECT_EQ(buildRequest("#chan", kBan, "5 0 a!9!b"), "#chan!10!5 0 a|9|b");
  // Packets are printable: IRC formatting is left out, other control bytes
  // become blanks, and arguments of formatting alone are no arguments.
  EXPECT_EQ(buildRequest("#chan", kGag, "5 \x02please\x02 stop \x03" "04spamming\x03"), "#chan!9!5 please stop spamming");
  // A control byte other than IRC formatting becomes a blank: the \x01 here gives "RRRRRRRR t000".
  EXPECT_EQ(buildRequest("#chan", kCurmap, "RRRRRRRR\x01t000"), "#chan!6!RRRRRRRR t000");
  // Arguments made only of formatting or control bytes, with or without blanks, are sent as
  // "NONE".
  for (const char* onlyControlBytes : {"\x02\x0F", "\x01", "\x07", "\x02 \x02", "\x01 \x01"}) {
    EXPECT_EQ(buildRequest("#chan", kKick, onlyControlBytes), "#chan!8!NONE") << testing::PrintToString(onlyControlBytes);
  }
}

TEST(BotTexts, HelpListAndWarnings) {
  // Eight lines, the same count as StaffScene's kHelpLines, which the scene tests use to count the
  // help lines sent.
  ASSERT_EQ(helpLines().size(), 8u);
  EXPECT_EQ(helpLines()[0], "-servers : \"List of servers\".");
  EXPECT_EQ(helpLines()[7], "-users <serverid> : \"Gets a list of users on a particular server\".");
  EXPECT_EQ(floodWarningText(30), "Flood Warning: Must wait 30 seconds between commands.");
  // With no servers the list reads "NONE" rather than ending empty.
  EXPECT_EQ(serverListText({}), "Server List: NONE");
  EXPECT_EQ(serverListText({{1, "alpha", "10.0.0.1"}, {2, "beta", "host.example"}}),
            "Server List: ID: 1 (alpha : 10.0.0.1), ID: 2 (beta : host.example)");
  StringEx advert = advertText();
  EXPECT_EQ(advert.find("Visit "), 0u);
  EXPECT_NE(advert.find(" to Learn more about Zelvarin and this ZelvarinIrcBot."), StringEx::npos);
  EXPECT_NE(infoText().find(zv::kWebAddress), StringEx::npos);
  EXPECT_NE(advert.find(zv::kWebAddress), StringEx::npos);
}

// The sample configuration shipped beside the program reads as its comments say.
TEST(BotSampleConfig, EverySectionReads) {
  // The test reads the sample that ships in the source tree, so editing ircbot/config.ini must
  // keep these values or these expectations must change with it.
  const StringEx path = StringEx(ZV_SOURCE_DIR) + "/ircbot/config.ini";
  const daemonconfig::IrcSettings irc = daemonconfig::readIrc(path);
  EXPECT_EQ(irc.ip, "irc.example.net");
  EXPECT_EQ(irc.port, 6667);
  EXPECT_EQ(irc.channel, "#zelvarin");
  EXPECT_EQ(irc.user, "ZelvarinBot");
  EXPECT_EQ(irc.authString, "PRIVMSG NickServ :IDENTIFY $ACCT$ $PASS$");

  const daemonconfig::ServerSections servers = daemonconfig::readServers(path);
  ASSERT_EQ(servers.servers.size(), 2u);
  // stoppedAt is the number of the first server section that did not read: here sections 1 and 2
  // read and 3 did not.
  EXPECT_EQ(servers.stoppedAt, 3);
  EXPECT_EQ(servers.servers[0].name, "Public 1");
  EXPECT_EQ(servers.servers[0].port, 27200);
  EXPECT_EQ(servers.servers[0].kick, 16);
  EXPECT_EQ(servers.servers[1].name, "Public 2");
  EXPECT_EQ(servers.servers[1].challenge, "change-this-other-challenge");

  const daemonconfig::MysqlSettings db = daemonconfig::readMysql(path);
  EXPECT_EQ(db.user, "zelvarin_bot");
  EXPECT_EQ(db.ip, "127.0.0.1");
  EXPECT_EQ(db.database, "zelvarin");

  AutoReplyList replies;
  replies.setIniFile(path);
  replies.load();
  // The sample holds exactly one complete auto-reply rule.
  EXPECT_EQ(replies.size(), 1u);
}

// The sample says where keys are looked for, and the reader agrees: without
// its Challenge, Server1 is incomplete even though Server2 has one.
TEST(BotSampleConfig, AKeyIsReadOnlyInsideItsOwnSection) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/ircbot/config.ini");
  std::string comments;
  std::string sample;
  for (std::string line; std::getline(in, line);) {
    // Comment lines start with ';' and are joined with blanks, so a sentence that runs over
    // several lines is still found whole.
    if (line.compare(0, 1, ";") == 0) comments += line.substr(1) + " ";
    sample += line + "\n";
  }
  EXPECT_NE(comments.find("A key is read only inside its own section"), std::string::npos) << comments;
  EXPECT_EQ(comments.find("next section"), std::string::npos) << comments;

  // Server1's Challenge line is removed; the assert before the erase makes sure it really lies
  // before [Server2].
  const std::string challenge = "Challenge = change-this-challenge\n";
  const size_t at = sample.find(challenge);
  ASSERT_NE(at, std::string::npos);
  ASSERT_LT(at, sample.find("[Server2]"));
  irctest::TempConfig config(sample.erase(at, challenge.size()));
  const daemonconfig::ServerSections servers = daemonconfig::readServers(config.path());
  // Reading stops at the incomplete Server1, so Server2 is never read and its Challenge is not
  // borrowed: no servers, and stoppedAt 1.
  EXPECT_TRUE(servers.servers.empty());
  EXPECT_EQ(servers.stoppedAt, 1);
}
