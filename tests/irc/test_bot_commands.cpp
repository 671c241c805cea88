// The bot's command table, command-line parsing, link requests, rights test
// and texts, without any connection.
#include <gtest/gtest.h>

#include "BotCommands.h"

using namespace zv::bot;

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
  const CommandSpec* users = findCommand("users");
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->floodKey, FloodKey::kNone);
  EXPECT_EQ(users->replyTo, ReplyTo::kSender);
}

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

TEST(BotCommandParse, RequestsAreLinkPackets) {
  EXPECT_EQ(buildRequest("#chan", kKick, "5 bad/word!"), "#chan!8!5 bad\\word|");
  EXPECT_EQ(buildRequest("ann", kUsers, "NONE"), "ann!11!NONE");
  EXPECT_EQ(buildRequest("#chan", kCurmap, "NONE"), "#chan!6!NONE");
  // A reason cannot add packet fields of its own.
  EXPECT_EQ(buildRequest("#chan", kBan, "5 0 a!9!b"), "#chan!10!5 0 a|9|b");
}

TEST(BotRights, MasksAndLevels) {
  const CommandSpec& kick = *findCommand("kick");
  const CommandSpec& gag = *findCommand("gag");
  const CommandSpec& ban = *findCommand("ban");
  const CommandSpec& users = *findCommand("users");
  const CommandSpec& curmap = *findCommand("curmap");
  EXPECT_EQ(requiredMask(kick, 16, 32, 64), 16);
  EXPECT_EQ(requiredMask(gag, 16, 32, 64), 32);
  EXPECT_EQ(requiredMask(ban, 16, 32, 64), 64);
  EXPECT_EQ(requiredMask(users, 16, 32, 64), 112);
  EXPECT_EQ(requiredMask(users, 16, 16, 16), 16);
  EXPECT_EQ(requiredMask(curmap, 16, 32, 64), 0);

  struct Case {
    int level;
    int required;
    bool holds;
  } cases[] = {
      {16, 16, true}, {0, 16, false}, {0, 0, true}, {48, 112, false}, {112, 112, true}, {127, 16, true}, {32, 16, false},
  };
  for (const Case& c : cases) EXPECT_EQ(holdsRights(c.level, c.required), c.holds) << c.level << " " << c.required;

  EXPECT_EQ(serverBit(1), 1);
  EXPECT_EQ(serverBit(2), 2);
  EXPECT_EQ(serverBit(3), 4);
  EXPECT_EQ(serverBit(0), 0);
  EXPECT_EQ(serverBit(-4), 0);
  EXPECT_EQ(serverBit(40), 0);
}

TEST(BotTexts, HelpListAndWarnings) {
  ASSERT_EQ(helpLines().size(), 8u);
  EXPECT_EQ(helpLines()[0], "-servers : \"List of servers\".");
  EXPECT_EQ(helpLines()[7], "-users <serverid> : \"Gets a list of users on a particular server\".");
  EXPECT_EQ(floodWarningText(30), "Flood Warning: Must wait 30 seconds between commands.");
  EXPECT_EQ(serverListText({}), "Server List: NONE");
  EXPECT_EQ(serverListText({{1, "alpha", "10.0.0.1"}, {2, "beta", "host.example"}}),
            "Server List: ID: 1 (alpha : 10.0.0.1), ID: 2 (beta : host.example)");
  StringEx advert = advertText();
  EXPECT_EQ(advert.find("Visit "), 0u);
  EXPECT_NE(advert.find(" to Learn more about Zelvarin and this ZelvarinIrcBot."), StringEx::npos);
  EXPECT_NE(infoText().find(kMakerWebAddress), StringEx::npos);
}
