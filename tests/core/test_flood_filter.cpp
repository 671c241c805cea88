// Chat flood control, the chat filter and the name filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "Database.h"
#include "FilterManager.h"

namespace {

// The engine clock at the start of each flood test; every line is timed from it.
constexpr float kT = 200.0f;

class FloodTest : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    eng().setTime(kT);
    eng().join(1, "Flooder", "STEAM_0:1:1", 7);
  }

  // Sets the engine clock, then asks the flood control whether the line may pass. Slot 1 is the
  // default speaker.
  bool lineAt(float t, int slotIndex = 1) {
    eng().setTime(t);
    return flm->canSpeak(slot(slotIndex));
  }
};

TEST_F(FloodTest, EightLinesInThreeSecondsWarnTwiceThenKick) {
  std::vector<bool> results;
  // Lines at 200.0, 200.3, … 202.1, so all eight fall within 3 seconds of the first.
  for (int k = 0; k < 8; ++k) {
    results.push_back(lineAt(kT + 0.3f * static_cast<float>(k)));
  }
  // Seven lines pass. The eighth is refused and kicks the player after two warnings.
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, true, true, false}));
  EXPECT_EQ(eng().chatTo(1),
            (std::vector<std::string>{"You are flooding the server!\n", "You are flooding the server!\n"}));
  EXPECT_EQ(eng().countLog("[ZELVARIN] Flooder has been warned for flooding the server.\n"), 2u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Flooder was kicked for flooding the server.\n"), 1u);
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 7\n"});

  // The kick cleared the window: the next line opens a fresh one.
  EXPECT_TRUE(lineAt(kT + 2.2f));
  // No third warning: the new window holds one line.
  EXPECT_EQ(eng().chatTo(1).size(), 2u);
}

TEST_F(FloodTest, FlooderWithoutValidatedSteamIdIsKickedByTheEnginesUserId) {
  eng().connect(2, "Newcomer");
  eng().putInServer(2);
  eng().validate(2, "STEAM_0:1:2", 42);  // the core picks this up at its next tick only
  // The core's slot still has userid -1, so the expected "kickid 42" shows that the engine's own
  // user id is used.
  ASSERT_EQ(slot(2)->userid, -1);
  bool last = true;
  for (int k = 0; k < 8; ++k) {
    // Lines from 200.0 to 200.7 at 0.1-second steps.
    last = lineAt(kT + 0.1f * static_cast<float>(k), 2);
  }
  EXPECT_FALSE(last);
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 42\n"});
}

struct WindowCase {
  float lastLineAfter;  // seconds after the line that opened the window
  bool sameWindow;
};

class FloodWindowTest : public FloodTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(FloodWindowTest, WindowIsMeasuredFromItsFirstLine) {
  // The window opens at kT. Six more lines at kT+0.5 make seven, one short of a kick.
  ASSERT_TRUE(lineAt(kT));
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(lineAt(kT + 0.5f));
  }
  // The eighth line: kicked when it still counts in the window.
  EXPECT_EQ(lineAt(kT + GetParam().lastLineAfter), !GetParam().sameWindow);
  EXPECT_EQ(eng().serverCommands().size(), GetParam().sameWindow ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Boundary, FloodWindowTest,
                         ::testing::Values(WindowCase{2.9f, true}, WindowCase{3.0f, true}, WindowCase{3.1f, false},
                                           WindowCase{10.0f, false}));

TEST_F(FloodTest, FloodControlOffLetsEveryLineThrough) {
  // Setting the flood variable to 0 switches the check off. Twenty lines at the same instant then
  // draw no warning.
  eng().setCvar("zelvarin_flood", "0");
  for (int k = 0; k < 20; ++k) {
    EXPECT_TRUE(lineAt(kT));
  }
  EXPECT_TRUE(eng().chatTo(1).empty());
  EXPECT_TRUE(eng().serverCommands().empty());
}

TEST_F(FloodTest, JoiningAndMapEndClearTheWindow) {
  // Seven lines bring the window to the edge. As in the first test, an eighth would kick.
  for (int k = 0; k < 7; ++k) {
    lineAt(kT);
  }
  // Joining empties the player's window.
  flm->playerJoined(slot(1));
  EXPECT_TRUE(lineAt(kT));  // opens a new window instead of the kick
  for (int k = 0; k < 6; ++k) {
    lineAt(kT);
  }
  // resetSpeak empties every window, so the line after it again opens a fresh one.
  flm->resetSpeak();
  EXPECT_TRUE(lineAt(kT));
  EXPECT_TRUE(eng().serverCommands().empty());
}

// ---- Chat filter and name filter (rows from the database) ----------------

class FilterTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    eng().join(1, "Talker", "STEAM_0:1:5", 9);
  }

  void loadRows(const std::string& values) {
    db().exec("INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES " + values);
    MYSQL* connection = nullptr;
    ASSERT_TRUE(UTIL_OpenSQL(connection));
    // The lists are built from every table row over a new connection, which is closed afterwards.
    flm->buildLists(connection);
    mysql_close(connection);
  }
};

// Rows are tried in id order. Row 3 is not a valid pattern. Row 5's replacement matches its own
// pattern. Row 7 nests repetition. Row 8's pattern is the word NONE.
const char* const kChatRows =
    "(1, 'bad', 'NONE'), (2, 'b.d|worse', 'nice try'), (3, '(', 'broken'), "
    "(4, 'hack', 'I love \"this\"; quit\\r\\n'), (5, 'darn', 'darn it'), (6, 'quiet', 'none'), "
    "(7, '^(a+)+$', 'NONE'), (8, 'NONE', 'x')";

struct ChatCase {
  const char* name;
  std::string line;
  bool dropped;
  std::vector<std::string> saysInstead;
};

class ChatFilterTest : public FilterTest, public ::testing::WithParamInterface<ChatCase> {};

TEST_P(ChatFilterTest, FirstMatchingRowDecides) {
  loadRows(kChatRows);
  const ChatCase& c = GetParam();
  // A true result means the line is dropped. saysInstead lists the client commands sent to slot 1
  // in its place.
  EXPECT_EQ(flm->needsToFilter(slot(1), c.line), c.dropped);
  EXPECT_EQ(eng().clientCommandsOf(1), c.saysInstead);
}

// Matching ignores case: BAD meets row 1, QUIET meets row 6, and "none of that" meets row 8. When
// two rows match, as "this is BAD" meets rows 1 and 2, row 1 decides.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatFilterTest,
    ::testing::Values(
        ChatCase{"TwoRowsMatchFirstDrops", "this is BAD", true, {}},
        ChatCase{"ReplacementSaidInstead", "a bid", true, {"say nice try\n"}},
        ChatCase{"NoRowMatches", "clean line", false, {}},
        ChatCase{"BadPatternSkipped", "(", false, {}},
        ChatCase{"ReplacementLosesQuotesSemicolonsLineEnds", "I hack", true, {"say I love this quit\n"}},
        ChatCase{"SelfMatchingReplacementDrops", "oh darn", true, {}},
        ChatCase{"NoneInAnyCaseDrops", "be QUIET", true, {}},
        ChatCase{"CatastrophicBacktrackingGivesNoMatch", std::string(30000, 'a') + "b", false, {}},
        ChatCase{"PatternNoneMatchesTheWordNone", "none of that", true, {"say x\n"}},
        ChatCase{"EmptyLineDropped", "", true, {}}),
    [](const ::testing::TestParamInfo<ChatCase>& param) { return std::string(param.param.name); });

TEST_F(FilterTest, LoadSkipsBadPatternAndFlagsSelfMatchingReplacementOnce) {
  loadRows(kChatRows);
  // Eight rows are inserted. The one with pattern "(" does not load, leaving 7.
  EXPECT_EQ(flm->filterCount(), 7u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Chat filter ( skipped"), 1u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Chat filter darn matches its own replacement"), 1u);
  // Matching lines never log again.
  flm->needsToFilter(slot(1), "(");
  flm->needsToFilter(slot(1), "darn");
  EXPECT_EQ(eng().countLog("Chat filter"), 2u);
}

TEST_F(FilterTest, WithoutPlayerNothingIsFiltered) {
  loadRows(kChatRows);
  // Without a player nothing is filtered, even a line that row 1 matches.
  EXPECT_FALSE(flm->needsToFilter(nullptr, "bad"));
}

TEST_F(FilterTest, ReplacementSaidByTheClientPassesTheFilter) {
  loadRows(kChatRows);
  ASSERT_TRUE(flm->needsToFilter(slot(1), "I hack"));
  // What the client says comes back through the hook (the engine has taken
  // the command's arguments apart): it passes.
  EXPECT_FALSE(flm->needsToFilter(slot(1), "I love this quit"));
  // Only the first call sent a say; the second passed with none.
  EXPECT_EQ(eng().clientCommandsOf(1).size(), 1u);
}

struct NameCase {
  const char* name;
  std::string before;
  bool matched;
  std::string after;
};

class NameFilterTest : public FilterTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameFilterTest, MatchedTextIsReplacedEverywhere) {
  // Row 2's pattern NONE is skipped for names. Row 7 does not load. Row 5 can match empty text.
  loadRows(
      "(1, 'fu+ck', 'NONE'), (2, 'NONE', 'zzz'), (3, 'x+', 'xx'), (4, 'ab', 'bba'), (5, 'q*', 'Q'), "
      "(6, 'cat', 'c'), (7, '[', 'broken'), (8, 'de', 'ed')");
  const NameCase& c = GetParam();
  StringEx name(c.before);
  EXPECT_EQ(flm->needsToFilterName(slot(1), name), c.matched);
  EXPECT_EQ(std::string(name), c.after);
}

// In "fuuuck fuck", the first match is "fuuuck". Only that match is removed; the separate "fuck"
// stays, although the pattern matches it too.
INSTANTIATE_TEST_SUITE_P(
    Rows, NameFilterTest,
    ::testing::Values(
        NameCase{"BothOccurrencesRemoved", "fuckmefuck", true, "me"},
        NameCase{"OtherMatchOfSamePatternStays", "fuuuck fuck", true, " fuck"},
        NameCase{"PatternNoneSkipped", "none", false, "none"},
        NameCase{"NoMatch", "Player", false, "Player"},
        // A replacement that holds the matched text, or that grows the name,
        // is put in once per occurrence and the filter finishes.
        NameCase{"ReplacementHoldsMatch", "axb", true, "axxb"},
        NameCase{"GrowingReplacementRunsOnce", std::string(30, 'a') + "b", true, std::string(29, 'a') + "bba"},
        // A shorter replacement is applied again to the text it produces.
        NameCase{"ShrinkingReplacementRepeats", "ccatat", true, "cc"},
        // A replacement as long as the match is searched again from the
        // start too: "dde" gives "ded", then "edd".
        NameCase{"SameLengthReplacementRepeats", "dde", true, "edd"},
        NameCase{"SameLengthReplacementRepeatsToTheEnd", "dddde", true, "edddd"},
        NameCase{"EmptyMatchChangesNothing", "hello", false, "hello"}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

}  // namespace
