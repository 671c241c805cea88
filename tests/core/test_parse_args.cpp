// Splitting the argument text into words and the four argument parsers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CommandTestSupport.h"

namespace {

using command_test::CommandTest;

// The one-pass split gives exactly the tokens getTokenAt(n, " ") gives.
TEST(SplitWords, SameWordsAsTheTokenFunction) {
  // Fixed texts with leading, trailing and repeated blanks, tabs and quotes; 200 random texts are
  // added below.
  std::vector<std::string> texts = {"",         " ",           "a",         "  a",          "a  ",
                                    "a b",      "bob 30   spam   more", "\tx y", " -5  ", "x\ty  z",
                                    "\"two words\" 3"};
  // The fixed seed makes the random texts the same on every run.
  std::mt19937 random(7);
  // The blank is listed twice so that runs of blanks come up more often; tabs and quotes check
  // that splitWords treats them as the token function does.
  const char alphabet[] = {' ', ' ', 'a', 'b', '\t', '0', '"'};
  for (int i = 0; i < 200; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    // sizeof on the char array is 7, so the index is always in 0..6.
    for (int k = 0; k < length; ++k) text.push_back(alphabet[random() % sizeof alphabet]);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    std::vector<std::string_view> words;
    zv::splitWords(text, words);
    const StringEx subject(text);
    size_t n = 0;
    // getTokenAt counts from 1 and returns false past the last token; the ASSERT stops the test
    // before words[n] could go out of range.
    for (;; ++n) {
      StringEx token;
      if (!subject.getTokenAt(static_cast<int>(n) + 1, " ", token)) break;
      ASSERT_LT(n, words.size()) << "'" << text << "'";
      EXPECT_EQ(std::string(words[n]), std::string(token)) << "'" << text << "' word " << n + 1;
    }
    // After the loop, n is the token count, so words may hold no more and no fewer entries.
    EXPECT_EQ(words.size(), n) << "'" << text << "'";

    // Dropping word 1 and joining the rest with single blanks.
    if (words.size() > 1) {
      std::string expected;
      for (size_t k = 1; k < words.size(); ++k) expected += (k > 1 ? " " : "") + std::string(words[k]);
      EXPECT_EQ(std::string(zv::joinWords(words, 1)), expected);
    }
  }
}

TEST(SplitWords, StopsAtTheWordLimit) {
  std::vector<std::string_view> words;
  // With a limit of 2, the leading blanks are skipped and "c" is never stored.
  zv::splitWords("  a b c ", words, 2);
  EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b"}));
}

class ParseArgsTest : public CommandTest {
 protected:
  // The address of slot 0 serves as a marker, so a test can see whether parseArgs wrote the target
  // at all.
  player_t* const kUntouched = reinterpret_cast<player_t*>(&players[0]);
};

struct MinutesCase {
  const char* text;
  bool ok;
  int target;  // slot, 0: none
  int minutes;
  // The fields are what the call should return and leave behind. minutes starts at -99, so -99
  // means the call never touched it.
  const char* reason;  // the reason after the call (it starts as "old")
};

class MinutesParse : public ParseArgsTest, public ::testing::WithParamInterface<MinutesCase> {};

TEST_P(MinutesParse, TargetMinutesAndReason) {
  const MinutesCase& c = GetParam();
  player_t* target = kUntouched;
  int minutes = -99;
  StringEx reason("old");
  const bool ok = locked([&] { return fm->parseArgs(StringEx(c.text), target, minutes, reason); });
  EXPECT_EQ(ok, c.ok);
  // The target is compared only when a slot is expected; for failed lookups only the return value
  // and the other outputs are checked.
  if (c.target != 0) {
    EXPECT_EQ(target, slot(c.target));
  }
  EXPECT_EQ(minutes, c.minutes);
  EXPECT_EQ(std::string(reason), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MinutesParse,
    ::testing::Values(MinutesCase{"bob 5abc spam", true, 2, 5, "spam"},
                      // A number's sign and leading zeros: "030" and "+5" are minutes.
                      MinutesCase{"bob 030 spam", true, 2, 30, "spam"},
                      MinutesCase{"bob +5 spam", true, 2, 5, "spam"},
                      MinutesCase{"bob 30   spam   more", true, 2, 30, "spam more"},
                      MinutesCase{"bob -5 spam", true, 2, 0, "-5 spam"},
                      MinutesCase{"bob 00 spam", true, 2, 0, "00 spam"},
                      MinutesCase{"bob 0abc spam", true, 2, 0, "0abc spam"},
                      MinutesCase{"bob 0 spam", true, 2, 0, "spam"},
                      MinutesCase{"bob spam more", true, 2, 0, "spam more"},
                      MinutesCase{"  12   7 x  ", true, 2, 7, "x"},
                      MinutesCase{"bob 10", false, 2, 10, "old"},
                      MinutesCase{"bob 0", false, 2, 0, "old"},
                      // The minutes are reset before word 2 is looked at.
                      MinutesCase{"bob", false, 2, 0, "old"},
                      MinutesCase{"nobody 10 spam", false, 0, -99, "old"},
                      MinutesCase{"", false, 0, -99, "old"}));

TEST_F(ParseArgsTest, TargetOnly) {
  player_t* target = kUntouched;
  // Blank text has no word 1, so the target keeps the marker, while an unknown name below sets it
  // to null.
  EXPECT_FALSE(locked([&] { return fm->parseArgs(StringEx("   "), target); }));
  EXPECT_EQ(target, kUntouched);  // no word 1: left as it was
  // Only word 1 is used; the rest is ignored.
  EXPECT_TRUE(locked([&] { return fm->parseArgs(StringEx("carol ignored words"), target); }));
  EXPECT_EQ(target, slot(3));
  EXPECT_FALSE(locked([&] { return fm->parseArgs(StringEx("nobody"), target); }));
  EXPECT_EQ(target, nullptr);
  // Quotes do not group: word 1 keeps its quote and finds nobody.
  EXPECT_FALSE(locked([&] { return fm->parseArgs(StringEx("\"bob\" x"), target); }));
}

TEST_F(ParseArgsTest, TargetAndNumber) {
  struct Case {
    const char* text;
    bool ok;
    int number;
  } cases[] = {{"bob 7", true, 7}, {"bob 5x 9", true, 5}, {"bob abc", true, 0}, {"bob", false, -1},
               {"nobody 3", false, -1}, {"", false, -1}};
  for (const Case& c : cases) {
    player_t* target = nullptr;
    int number = -1;
    EXPECT_EQ(locked([&] { return fm->parseArgs(StringEx(c.text), target, number); }), c.ok) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

TEST_F(ParseArgsTest, TargetAndWords) {
  struct Case {
    const char* text;
    bool ok;
    const char* words;
  } cases[] = {{"bob cheating", true, "cheating"},
               {"  bob   wall   hack  ", true, "wall hack"},
               {"STEAM_0:1:2 say hi", true, "say hi"},
               {"bob", false, "old"},
               {"bob    ", false, "old"},
               {"nobody x", false, "old"}};
  for (const Case& c : cases) {
    player_t* target = nullptr;
    StringEx words("old");
    EXPECT_EQ(locked([&] { return fm->parseArgs(StringEx(c.text), target, words); }), c.ok) << c.text;
    EXPECT_EQ(std::string(words), c.words) << c.text;
    if (c.ok) {
      EXPECT_EQ(target, slot(2)) << c.text;
    }
  }
}

// A long text of one-letter words: one pass, and the same reason as the
// token functions give.
TEST_F(ParseArgsTest, LongTextOfOneLetterWords) {
  std::string text = "bob 30";
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    // Every third word has two blanks before it, so the parse has to collapse them; e.g. the first
    // three pieces "  x y y" should give the reason "x y y".
    text += (i % 3 == 0) ? "  x" : " y";
    expected += (i == 0 ? "" : " ") + std::string(i % 3 == 0 ? "x" : "y");
  }
  player_t* target = nullptr;
  int minutes = 0;
  StringEx reason;
  // ASSERT, so the output checks do not run after a failed parse.
  ASSERT_TRUE(locked([&] { return fm->parseArgs(StringEx(text), target, minutes, reason); }));
  EXPECT_EQ(minutes, 30);
  EXPECT_EQ(std::string(reason), expected);
}

}  // namespace
