// Automatic replies: loading the rules, who may draw them, matching with
// limits, and the expansion of a template into an IRC line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "AutoReply.h"
#include "IrcTestSupport.h"

namespace {

using irctest::TempConfig;

TEST(AutoReplyLoad, StopsAtTheFirstIncompleteRule) {
  TempConfig config(
      "[AutoReply]\nSearch1 = hello\nReply1 = [MSG]: hi\nLevel1 = 7\n"
      "Search2 = bye\nReply2 = [MSG]: bye\n"
      "Search3 = later\nReply3 = x\nLevel3 = 7\n");
  AutoReplyList list;
  list.setIniFile(config.path());
  list.load();
  EXPECT_EQ(list.size(), 1u);
  StringEx out;
  EXPECT_TRUE(list.match(1, "hello there", out));
  EXPECT_FALSE(list.match(1, "later", out));
  // Loading again reads the file anew (the client does so at every connect).
  config.write("[AutoReply]\nSearch1 = later\nReply1 = again\nLevel1 = 1\n");
  list.load();
  EXPECT_FALSE(list.match(1, "hello", out));
  EXPECT_TRUE(list.match(1, "later", out));
  EXPECT_EQ(out, "again");
  list.clear();
  EXPECT_FALSE(list.match(1, "later", out));
}

TEST(AutoReplyLoad, APatternThatDoesNotCompileIsLeftOut) {
  TempConfig config(
      "[AutoReply]\nSearch1 = (unclosed\nReply1 = never\nLevel1 = 7\n"
      "Search2 = fine\nReply2 = ok\nLevel2 = 7\n");
  AutoReplyList list;
  list.setIniFile(config.path());
  list.load();
  EXPECT_EQ(list.size(), 1u);
  StringEx out;
  EXPECT_TRUE(list.match(2, "(unclosed fine", out));
  EXPECT_EQ(out, "ok");
  // A missing file gives no rules.
  list.setIniFile("/nonexistent/config.ini");
  list.load();
  EXPECT_EQ(list.size(), 0u);
}

TEST(AutoReplyLoad, LimitsAreReadWithTheirDefaults) {
  struct Case {
    const char* keys;
    int perSender;
    int total;
  };
  const Case cases[] = {
      {"", AutoReplyLimits::kDefaultPerSender, AutoReplyLimits::kDefaultTotal},
      {"SenderRepliesPerMinute = 5\nRepliesPerMinute = 30\n", 5, 30},
      {"SenderRepliesPerMinute = 0\nRepliesPerMinute = 0\n", 0, 0},
      {"SenderRepliesPerMinute = many\nRepliesPerMinute = -3\n", AutoReplyLimits::kDefaultPerSender,
       AutoReplyLimits::kDefaultTotal},
      {"SenderRepliesPerMinute =\nRepliesPerMinute = 7 8\n", AutoReplyLimits::kDefaultPerSender,
       AutoReplyLimits::kDefaultTotal},
  };
  for (const Case& c : cases) {
    TempConfig config(std::string("[AutoReply]\nSearch1 = hi\nReply1 = x\nLevel1 = 7\n") + c.keys +
                      "[Other]\nSenderRepliesPerMinute = 99\n");
    AutoReplyList list;
    list.setIniFile(config.path());
    list.load();
    EXPECT_EQ(list.limits().perSender, c.perSender) << c.keys;
    EXPECT_EQ(list.limits().total, c.total) << c.keys;
  }
}

TEST(AutoReplyLimiter, RepliesWithinAnyMinutePerSenderAndInAll) {
  AutoReplyLimiter limiter;
  AutoReplyLimits limits;
  limits.perSender = 2;
  limits.total = 3;
  limiter.reset(limits);
  const std::int64_t t = 1000000;
  struct Step {
    std::int64_t at;
    const char* sender;
    bool allowed;
  };
  const Step steps[] = {
      {t, "ann", true},          {t + 1, "ann", true},       {t + 2, "ann", false},  // two per sender
      {t + 3, "bob", true},      {t + 4, "carl", false},                              // three in all
      {t + 60000, "carl", true},  // ann's first has aged out: room for one
      {t + 60001, "ann", true},   // and her second
      {t + 60002, "ann", false},  // three in the last minute
      {t + 60003, "dora", true},  // bob's has aged out
      {t + 60004, "erin", false},
  };
  for (const Step& s : steps) EXPECT_EQ(limiter.allow(s.sender, s.at), s.allowed) << s.sender << " at " << s.at - t;
  // A reset forgets what was counted.
  limiter.reset(limits);
  EXPECT_TRUE(limiter.allow("erin", t + 60005));
  // A limit of 0 lets nothing through.
  limits.total = 0;
  limiter.reset(limits);
  EXPECT_FALSE(limiter.allow("bob", t + 60006));
}

TEST(AutoReplyMatch, RankMaskDecidesWhoMayDrawARule) {
  AutoReplyList list;
  ASSERT_TRUE(list.add("staff", "six", 6));
  ASSERT_TRUE(list.add("staff|all", "seven", 7));
  ASSERT_TRUE(list.add("outsider", "zero", 0));
  struct Case {
    int rank;
    const char* text;
    const char* reply;  // nullptr: no rule answers
  };
  const Case cases[] = {
      {1, "staff", "seven"},  {2, "staff", "six"},   {4, "STAFF", "six"},  {1, "all", "seven"},
      {4, "all", "seven"},    {1, "nothing", nullptr},
      // A sender the channel list does not know draws only mask-0 rules.
      {0, "staff", nullptr},  {0, "all", nullptr},   {0, "outsider", "zero"},
      // ... and a mask-0 rule answers nobody else.
      {1, "outsider", nullptr}, {4, "outsider", nullptr},
  };
  for (const Case& c : cases) {
    StringEx out = "untouched";
    const bool matched = list.match(c.rank, c.text, out);
    EXPECT_EQ(matched, c.reply != nullptr) << c.rank << " " << c.text;
    EXPECT_EQ(out, c.reply != nullptr ? c.reply : "untouched") << c.rank << " " << c.text;
  }
}

TEST(AutoReplyMatch, FirstRuleInFileOrderWins) {
  AutoReplyList list;
  list.add("h.llo", "first", 7);
  list.add("hello", "second", 7);
  StringEx out;
  ASSERT_TRUE(list.match(1, "well HELLO", out));
  EXPECT_EQ(out, "first");
}

TEST(AutoReplyMatch, ACatastrophicPatternGivesUpInsteadOfStalling) {
  AutoReplyList list;
  ASSERT_TRUE(list.add("(a+)+$", "boom", 7));
  const std::string text = std::string(40, 'a') + "!";
  StringEx out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(list.match(1, text, out));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(AutoReplyExpand, TemplatesBecomeIrcLines) {
  struct Case {
    const char* reply;
    const char* sender;
    const char* line;
  };
  const Case cases[] = {
      {"[MSG]: hello $NAME$", "Bob", "PRIVMSG Bob :hello Bob"},
      {"[MSG]:hello", "Bob", "PRIVMSG Bob :hello"},
      {"[CHANNEL]:$COLOR$4red", "Bob", "PRIVMSG #chan :\x03" "4red"},
      {"[CHANNEL]: I am $BOT$", "Bob", "PRIVMSG #chan :I am Zelbot"},
      {"[NOTICE]: psst", "Bob", "NOTICE Bob :psst"},
      {"[BAN]: bye", "Bob", "KICK #chan Bob :bye"},
      // The nick that ends the ADDBAN stays one blank apart from the text.
      {"[KICK]: x", "Bob", "PRIVMSG CHANSERV :ADDBAN #chan Bob x"},
      {"[KICK]:x", "Bob", "PRIVMSG CHANSERV :ADDBAN #chan Bob x"},
      {"[KICK]:  x", "Bob", "PRIVMSG CHANSERV :ADDBAN #chan Bob x"},
      {"[KICK]:", "Bob", "PRIVMSG CHANSERV :ADDBAN #chan Bob"},
      {"[KICK]: ", "Bob", "PRIVMSG CHANSERV :ADDBAN #chan Bob"},
      {"TOPIC $CHANNEL$ :set by $NAME$", "Bob", "TOPIC #chan :set by Bob"},
      {"$MSG$ $NAME$ :$NOTICE$", "Bob", "PRIVMSG Bob :NOTICE"},
      // Only the leading tag says where the reply goes; a tag further on is
      // text of the reply.
      {"[CHANNEL]: say [MSG]: to me", "bob", "PRIVMSG #chan :say [MSG]: to me"},
      {"[MSG]: try [KICK]: or [BAN]:x", "bob", "PRIVMSG bob :try [KICK]: or [BAN]:x"},
      {"[KICK]: [NOTICE]:", "bob", "PRIVMSG CHANSERV :ADDBAN #chan bob [NOTICE]:"},
      {"PRIVMSG $CHANNEL$ :[CHANNEL]: hi", "bob", "PRIVMSG #chan :[CHANNEL]: hi"},
      {" [CHANNEL]: hi", "bob", " [CHANNEL]: hi"},
      // Text the sender brings in is not expanded again.
      {"[MSG]: hi $NAME$", "$CHANNEL$", "PRIVMSG $CHANNEL$ :hi $CHANNEL$"},
      {"[CHANNEL]: hi $NAME$", "x$CHANNEL$$COLOR$$BOT$", "PRIVMSG #chan :hi x$CHANNEL$$COLOR$$BOT$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutoReplyList::expandReply(c.reply, c.sender, "#chan", "Zelbot"), c.line) << c.reply;
  }
}

}  // namespace
