// The help texts, word for word, and the pages of zv_help.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CommandTestSupport.h"

namespace {

using command_test::CommandTest;
using command_test::kAllRights;
using Help = void (FunctionManager::*)(player_t*);
using FM = FunctionManager;

// Maps each golden-file section name to the FunctionManager method that prints that help. The
// first test requires the golden file to have exactly as many sections as this map, so a new help
// method needs both an entry here and a section in the file. The map is built once as a
// function-local static and returned by reference.
const std::map<std::string, Help>& helpOperations() {
  static const std::map<std::string, Help> ops = {
      {"zv_map_help", &FM::zv_map_help},
      {"zv_bury_help", &FM::zv_bury_help},
      {"zv_unbury_help", &FM::zv_unbury_help},
      {"zv_kick_help", &FM::zv_kick_help},
      {"zv_gag_help", &FM::zv_gag_help},
      {"zv_ban_help", &FM::zv_ban_help},
      {"zv_tsay_help", &FM::zv_tsay_help},
      {"zv_csay_help", &FM::zv_csay_help},
      {"zv_say_help", &FM::zv_say_help},
      {"zv_ssay_help", &FM::zv_ssay_help},
      {"zv_psay_help", &FM::zv_psay_help},
      {"zv_chat_help", &FM::zv_chat_help},
      {"zv_lo3_help", &FM::zv_lo3_help},
      {"zv_pass_help", &FM::zv_pass_help},
      {"zv_restartround_help", &FM::zv_restartround_help},
      {"zv_bitchslap_help", &FM::zv_bitchslap_help},
      {"zv_slap_help", &FM::zv_slap_help},
      {"zv_slay_help", &FM::zv_slay_help},
      {"zv_switch_help", &FM::zv_switch_help},
      {"zv_execclient_help", &FM::zv_execclient_help},
      {"zv_execall_help", &FM::zv_execall_help},
      {"zv_rcon_help", &FM::zv_rcon_help},
      {"zv_report_help", &FM::zv_report_help},
      {"zv_vote_ban_help", &FM::zv_vote_ban_help},
      {"zv_vote_slap_help", &FM::zv_vote_slap_help},
      {"zv_vote_kick_help", &FM::zv_vote_kick_help},
      {"zv_vote_gag_help", &FM::zv_vote_gag_help},
      {"zv_xis_help", &FM::zv_xis_help},
      {"zv_name_help", &FM::zv_name_help},
      {"zv_reveal_help", &FM::zv_reveal_help},
      {"zv_stop_vote_help", &FM::zv_stop_vote_help},
      {"zv_char_help", &FM::zv_char_help},
  };
  return ops;
}

// The golden file: "[operation]" lines, each followed by the console
// answers of that help text, one a line, without their line ends.
std::map<std::string, std::vector<std::string>> goldenHelp() {
  // The directory part of __FILE__ (everything before the last '/') plus "/golden/help_texts.txt"
  // finds the file beside this source whatever the working directory is. For example,
  // ".../tests/core/test_help.cpp" becomes ".../tests/core/golden/help_texts.txt".
  const std::string file = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/golden/help_texts.txt";
  std::ifstream in(file);
  // EXPECT, not ASSERT: a missing file fails the test but still returns an empty map, so the
  // callers' size and at() checks fail after it.
  EXPECT_TRUE(in.good()) << file;
  std::map<std::string, std::vector<std::string>> sections;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    // A line is a header only when it is non-empty and bracketed at both ends, so "[zv_kick_help]"
    // opens section "zv_kick_help".
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      // Creates the entry even if no text lines follow, so an empty section still counts in
      // golden.size().
      sections[current];
    } else {
      // Every other line, blank ones included, gets its "\n" back because console() lines keep
      // their line ends. Lines before the first header go under the empty key and would add one to
      // golden.size().
      sections[current].push_back(line + "\n");
    }
  }
  return sections;
}

// The help list of zv_help: entry k shows the help of that operation to a
// holder of that right (null: everybody).
struct Entry {
  const char* help;
  const char* right;
};
// The array order is the order zv_help lists entries in: page tests walk indexes from..to-1 of it.
// Thirty entries fill pages 0, 10 and 20 with ten each. Only entry 0 has a null right, so it is
// the only entry every caller sees.
const Entry kList[30] = {
    {"zv_report_help", nullptr},
    {"zv_reveal_help", "zelvarin_reveal"},
    {"zv_stop_vote_help", "zelvarin_vote"},
    {"zv_vote_ban_help", "zelvarin_vote"},
    {"zv_vote_slap_help", "zelvarin_vote"},
    {"zv_vote_kick_help", "zelvarin_vote"},
    {"zv_vote_gag_help", "zelvarin_vote"},
    {"zv_kick_help", "zelvarin_kick"},
    {"zv_ban_help", "zelvarin_ban"},
    {"zv_gag_help", "zelvarin_gag"},
    {"zv_chat_help", "zelvarin_admin"},
    {"zv_slap_help", "zelvarin_slap"},
    {"zv_slay_help", "zelvarin_slay"},
    {"zv_bitchslap_help", "zelvarin_bitchslap"},
    {"zv_bury_help", "zelvarin_bury"},
    {"zv_unbury_help", "zelvarin_bury"},
    {"zv_switch_help", "zelvarin_switch"},
    {"zv_char_help", "zelvarin_character"},
    {"zv_say_help", "zelvarin_say"},
    {"zv_ssay_help", "zelvarin_ssay"},
    {"zv_psay_help", "zelvarin_psay"},
    {"zv_tsay_help", "zelvarin_tsay"},
    {"zv_csay_help", "zelvarin_csay"},
    {"zv_map_help", "zelvarin_map"},
    {"zv_pass_help", "zelvarin_password"},
    {"zv_lo3_help", "zelvarin_restartround"},
    {"zv_restartround_help", "zelvarin_restartround"},
    {"zv_execclient_help", "zelvarin_execclient"},
    {"zv_execall_help", "zelvarin_execclient"},
    {"zv_rcon_help", "zelvarin_owner"},
};

class HelpTest : public CommandTest {};

TEST_F(HelpTest, EveryHelpTextMatchesTheGoldenFile) {
  const auto golden = goldenHelp();
  ASSERT_EQ(golden.size(), helpOperations().size());
  for (const auto& op : helpOperations()) {
    ASSERT_EQ(golden.count(op.first), 1u) << op.first;
    // Clearing first leaves console(1) holding only this help's lines.
    eng().clearConsolePrints();
    // Calls the member through its pointer on fm for slot 1, under the core lock that locked
    // takes.
    locked([&] { (fm->*op.second)(slot(1)); });
    EXPECT_EQ(console(1), golden.at(op.first)) << op.first;
  }
}

// Each case describes one "zv_help <args>" typed by slot 2. The expected console output is built
// from kList[from..to) and the golden texts, not written out.
struct PageCase {
  const char* args;  // after "zv_help"
  int level;         // access bits of the caller
  int from;          // entries shown: from..to-1 (those the caller holds)
  int to;
  std::vector<std::string> tail;  // lines after the entries
};

class HelpPages : public HelpTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(HelpPages, ShowsTheEntriesOfThePage) {
  const PageCase& c = GetParam();
  const auto golden = goldenHelp();
  // The caller's bits come from the case, so one table covers full, empty and partial rights.
  command_test::setRights(slot(2), c.level);
  // Two header lines come first: the title, then 71 dashes.
  std::vector<std::string> expected = {"List of Commands Available to you!\n",
                                       std::string(71, '-') + "\n"};
  for (int k = c.from; k < c.to; ++k) {
    if (kList[k].right != nullptr) {
      // The right's cvar holds the required mask as a decimal string. An entry shows only if the
      // caller has every bit of it: with level 16, mask 16 gives 16 == 16 and shows; mask 2 gives
      // (2 & 16) = 0 != 2 and is skipped.
      const int mask = std::stoi(eng().cvar(kList[k].right));
      if ((mask & c.level) != mask) continue;
    }
    // golden.at throws if kList names a section the file lacks.
    const auto& lines = golden.at(kList[k].help);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  expected.insert(expected.end(), c.tail.begin(), c.tail.end());
  EXPECT_TRUE(type(2, std::string("zv_help ") + c.args));
  EXPECT_EQ(console(2), expected);
}

// Compared word for word, so the two blanks before the number are part of the expected text.
const std::string kMore = "More commands available on list! Use number  ";
const std::string kPrevious = "Previous commands available on list! Use number ";

// Pages start at multiples of ten: "", "abc", "7" and "-5" all show page 0, "15" shows 10..19,
// "27" shows 20..29. "35" shows no entries, only the "Previous" line.
INSTANTIATE_TEST_SUITE_P(
    Pages, HelpPages,
    ::testing::Values(PageCase{"", kAllRights, 0, 10, {kMore + "10.\n"}},
                      PageCase{"abc", kAllRights, 0, 10, {kMore + "10.\n"}},
                      PageCase{"7", kAllRights, 0, 10, {kMore + "10.\n"}},
                      PageCase{"-5", kAllRights, 0, 10, {kMore + "10.\n"}},
                      PageCase{"15", kAllRights, 10, 20, {kPrevious + "0.\n", kMore + "20.\n"}},
                      PageCase{"27", kAllRights, 20, 30, {kPrevious + "10.\n"}},
                      PageCase{"35", kAllRights, 30, 30, {kPrevious + "20.\n"}},
                      // Without any right: the report entry only, no "More" line.
                      PageCase{"0", 0, 0, 10, {}},
                      // Vote rights only: six entries on page 0, no "More" line.
                      PageCase{"0", 2, 0, 10, {}},
                      // Page 10 holds entries 10..19; bit 16 shows only the say entry.
                      PageCase{"10", 16, 10, 20, {kPrevious + "0.\n"}}));

TEST_F(HelpTest, PageBeyondTheListIsRefused) {
  // The refusal starts somewhere above 35 (accepted in the page cases) and at or below 40. Each of
  // these values gets the message and a false result.
  for (int page : {40, 41, 1000000, 2147483647}) {
    eng().clearConsolePrints();
    EXPECT_FALSE(locked([&] { return fm->zv_help(slot(1), page); }));
    EXPECT_EQ(console(1),
              std::vector<std::string>{"This exists outside the max number of commands! Use a lower number!\n"});
  }
  eng().clearConsolePrints();
  // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int literal. It is
  // accepted and treated as page 0.
  EXPECT_TRUE(locked([&] { return fm->zv_help(slot(1), -2147483647 - 1); }));
  // 13 lines: two header lines, all ten entries of page 0 (slot 1 holds every right), and "More".
  EXPECT_EQ(console(1).size(), 2u + 10u + 1u);  // page 0: header, ten entries, "More"
}

class CharacterHelpTest : public CoreDbTestFixture {};

// The character list follows the header lines, in id order, drunk first.
TEST_F(CharacterHelpTest, ListsTheLoadedCharacters) {
  // Rows are inserted with id 7 before id 3, so the expected order shows the listing sorts by id
  // rather than by insertion.
  db().exec(
      "INSERT INTO animals (id, animal, count, say1, say2, say3) VALUES "
      "(7, 'Cow', 1, 'Moo', '', ''), (3, 'Pig', 2, 'Oink', 'Snort', '')");
  eng().join(1, "Admin", "STEAM_0:0:1", 11);
  command_test::loadCharacters();
  // Drops the join's records so only the help's output is compared.
  eng().clearRecords();
  {
    // The lock's scope ends before the checks, so they run without the core lock.
    zv::CoreLock lock;
    fm->zv_char_help(slot(1));
  }
  auto expected = goldenHelp().at("zv_char_help");
  // "Drunk" with id 0 comes first and is not a row in the table; Pig (3) and Cow (7) follow.
  expected.insert(expected.end(), {"Drunk (id: 0)\n", "Pig (id: 3)\n", "Cow (id: 7)\n"});
  EXPECT_EQ(eng().consoleOf(1), expected);
}

}  // namespace
