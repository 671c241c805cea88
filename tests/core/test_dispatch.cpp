// Dispatch of the 35 in-game commands: names, rights, least argument counts,
// parser failures and the help text that goes with each answer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CommandTestSupport.h"

namespace {

using command_test::CommandTest;
using command_test::kAllRights;

// How a row's parser reads its arguments, as the ParseFailure test uses it. kNone rows skip that
// test. kTarget rows are given a player name that is not in the game. kFirstWord rows are given a
// word count with blank text.
enum class Parse { kNone, kTarget, kFirstWord };

// One command's row. A test instance runs for each row and takes its name from the command, so
// every name must be a distinct valid test identifier; the self-check below counts them.
struct Row {
  const char* name;
  const char* right;  // console variable of the right; null: none needed
  // The count includes the command name itself. For zv_ban, 3 means that "zv_ban bob" is one word
  // short.
  int least;          // least argument count; 0: not tested
  // Null only in rows whose least is 0 and whose parse is kNone. Those are exactly the rows that
  // both help-based tests return from early.
  void (FunctionManager::*help)(player_t*);
  const char* goodArgs;  // arguments the command accepts from the admin
  Parse parse;
  // Set only for zv_unbury. Its target failure answers "Improper Command Format." instead of the
  // invalid-parameters line.
  bool parseFailureImproper;
};

using FM = FunctionManager;

const Row kRows[] = {
    {"zv_bury", "zelvarin_bury", 2, &FM::zv_bury_help, "bob", Parse::kTarget, false},
    {"zv_ban", "zelvarin_ban", 3, &FM::zv_ban_help, "bob 30 spam", Parse::kTarget, false},
    {"zv_bitchslap", "zelvarin_bitchslap", 2, &FM::zv_bitchslap_help, "bob", Parse::kTarget, false},
    {"zv_csay", "zelvarin_csay", 2, &FM::zv_csay_help, "hello", Parse::kNone, false},
    {"zv_chat", "zelvarin_chat", 2, &FM::zv_chat_help, "hello", Parse::kNone, false},
    {"zv_char", "zelvarin_character", 2, &FM::zv_char_help, "bob 0", Parse::kTarget, false},
    {"zv_execclient", "zelvarin_execclient", 3, &FM::zv_execclient_help, "bob say hi", Parse::kTarget, false},
    {"zv_execall", "zelvarin_execclient", 2, &FM::zv_execall_help, "say hi", Parse::kNone, false},
    {"zv_gag", "zelvarin_gag", 3, &FM::zv_gag_help, "bob 30 spam", Parse::kTarget, false},
    {"zv_help", nullptr, 0, nullptr, "", Parse::kNone, false},
    {"zv_kick", "zelvarin_kick", 3, &FM::zv_kick_help, "bob cheating", Parse::kTarget, false},
    {"zv_lan", "zelvarin_lan", 0, nullptr, "", Parse::kNone, false},
    {"zv_lo3", "zelvarin_restartround", 2, &FM::zv_lo3_help, "cal", Parse::kFirstWord, false},
    {"zv_map", "zelvarin_map", 2, &FM::zv_map_help, "de_dust", Parse::kFirstWord, false},
    {"zv_name", "zelvarin_name", 2, &FM::zv_name_help, "bob", Parse::kTarget, false},
    {"zv_pass", "zelvarin_password", 2, &FM::zv_pass_help, "secret", Parse::kFirstWord, false},
    {"zv_present", nullptr, 0, nullptr, "", Parse::kNone, false},
    {"zv_psay", "zelvarin_psay", 3, &FM::zv_psay_help, "bob hi", Parse::kTarget, false},
    {"zv_reveal", "zelvarin_reveal", 0, nullptr, "", Parse::kNone, false},
    {"zv_rcon", "zelvarin_owner", 2, &FM::zv_rcon_help, "echo hi", Parse::kNone, false},
    {"zv_report", nullptr, 3, &FM::zv_report_help, "bob cheating", Parse::kTarget, false},
    {"zv_restartround", "zelvarin_restartround", 2, &FM::zv_restartround_help, "3", Parse::kFirstWord, false},
    {"zv_ssay", "zelvarin_ssay", 2, &FM::zv_ssay_help, "hi", Parse::kNone, false},
    {"zv_say", "zelvarin_say", 2, &FM::zv_say_help, "hi", Parse::kNone, false},
    {"zv_slap", "zelvarin_slap", 2, &FM::zv_slap_help, "bob", Parse::kTarget, false},
    {"zv_slay", "zelvarin_slay", 2, &FM::zv_slay_help, "bob", Parse::kTarget, false},
    {"zv_switch", "zelvarin_switch", 2, &FM::zv_switch_help, "bob", Parse::kTarget, false},
    {"zv_stop_vote", "zelvarin_vote", 0, nullptr, "", Parse::kNone, false},
    {"zv_tsay", "zelvarin_tsay", 2, &FM::zv_tsay_help, "hi", Parse::kNone, false},
    {"zv_unbury", "zelvarin_bury", 2, &FM::zv_unbury_help, "bob", Parse::kTarget, true},
    {"zv_vote_ban", "zelvarin_vote", 3, &FM::zv_vote_ban_help, "bob reason", Parse::kTarget, false},
    {"zv_vote_slap", "zelvarin_vote", 3, &FM::zv_vote_slap_help, "bob reason", Parse::kTarget, false},
    {"zv_vote_kick", "zelvarin_vote", 3, &FM::zv_vote_kick_help, "bob reason", Parse::kTarget, false},
    {"zv_vote_gag", "zelvarin_vote", 3, &FM::zv_vote_gag_help, "bob reason", Parse::kTarget, false},
    {"zv_xis", "zelvarin_character", 2, &FM::zv_xis_help, "bob", Parse::kTarget, false},
};

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class DispatchTable : public CommandTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The zv_lo3 row's good argument is cal, so this game file exists for it in every
    // parameterised test.
    eng().writeGameFile("cfg/cal.cfg", "// league\n");
  }

  // The lines of the row's help text, as its help operation writes them.
  std::vector<std::string> helpLines(const Row& r) {
    // Clearing before and after means the lines come from this help call alone. It also means the
    // test's later console(1) holds only the command's answer.
    eng().clearConsolePrints();
    if (r.help != nullptr) locked([&] { (fm->*r.help)(slot(1)); });
    std::vector<std::string> lines = console(1);
    eng().clearConsolePrints();
    return lines;
  }

  // Builds an expected answer: the error line first, then the command's help lines.
  static std::vector<std::string> with(const char* first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), first);
    return rest;
  }

  // Nothing reached the engine.
  void expectNothingRecorded() {
    // Each record is checked on its own, with the engine's dump attached, so a failure shows what
    // did reach the engine.
    EXPECT_TRUE(eng().serverCommands().empty()) << eng().dump();
    EXPECT_TRUE(eng().clientCommands().empty()) << eng().dump();
    EXPECT_TRUE(eng().prints().empty()) << eng().dump();
    EXPECT_TRUE(eng().consolePrints().empty()) << eng().dump();
    EXPECT_TRUE(eng().hudMessages().empty()) << eng().dump();
    EXPECT_TRUE(eng().logLines().empty()) << eng().dump();
  }
};

// Slot 2 types the command with arguments that would otherwise work. A false return leaves the
// line to the engine.
TEST_P(DispatchTable, RightMissingLeavesTheCommandToTheEngine) {
  const Row& r = GetParam();
  const std::string line = std::string(r.name) + " " + r.goodArgs;
  if (r.right == nullptr) {
    EXPECT_TRUE(type(2, line)) << "needs no right";
    return;
  }
  // The test expects slot 2 to hold none of the rights. The refusal must then be silent: no
  // command, print, message or log line.
  EXPECT_FALSE(type(2, line));
  expectNothingRecorded();
}

TEST_P(DispatchTable, MaskZeroAllowsEveryPlayer) {
  const Row& r = GetParam();
  // A right set to 0 opens the command to every player. Rows without a right run as they are.
  if (r.right != nullptr) eng().setCvar(r.right, "0");
  EXPECT_TRUE(type(2, std::string(r.name) + " " + r.goodArgs));
  for (const std::string& text : console(2)) EXPECT_EQ(text.find("lack the access"), std::string::npos) << text;
}

TEST_P(DispatchTable, TooFewArgumentsAnswerImproperAndTheCommandsHelp) {
  const Row& r = GetParam();
  // Rows with least 0 have no arity check to test.
  if (r.least == 0) return;
  const std::vector<std::string> help = helpLines(r);
  ASSERT_FALSE(help.empty());
  std::string line = r.name;
  // For least n the line has n-1 words: the name plus n-2 times "bob". For example, least 2 gives
  // the bare name, and least 3 gives "zv_kick bob".
  for (int i = 2; i < r.least; ++i) line += " bob";
  EXPECT_TRUE(type(1, line));
  EXPECT_EQ(console(1), with("Improper Command Format.\n", help));
  // An arity failure must answer only in the console. No server or client command may go out.
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_TRUE(eng().clientCommands().empty());
}

TEST_P(DispatchTable, ParseFailureAnswersWithTheCommandsHelp) {
  const Row& r = GetParam();
  if (r.parse == Parse::kNone) return;
  const std::vector<std::string> help = helpLines(r);
  bool handled = false;
  const char* expected = "[ZELVARIN] Invalid parameters.\n";
  if (r.parse == Parse::kTarget) {
    // Five words exceed every row's least (at most 3), so the arity check passes and only the
    // target lookup can fail.
    handled = type(1, std::string(r.name) + " nobody 5 x y");
    if (r.parseFailureImproper) expected = "Improper Command Format.\n";
  } else {
    // Enough words counted, but no first word in the text.
    handled = locked([&] { return fm->dispatchClientCommand(slot(1), StringEx(r.name), 2, StringEx("   ")); });
    expected = "Improper Command Format.\n";
  }
  EXPECT_TRUE(handled);
  EXPECT_EQ(console(1), with(expected, help));
  EXPECT_TRUE(eng().serverCommands().empty());
}

TEST_P(DispatchTable, UpperCaseNamesAreTheSameCommand) {
  const Row& r = GetParam();
  const std::string args = r.goodArgs;
  // Checks that the lowercase run had some visible effect; otherwise comparing the two runs would
  // prove nothing. zv_present is the one row allowed to leave no record.
  EXPECT_TRUE(type(1, std::string(r.name) + " " + args));
  const auto lowerConsole = console(1);
  ASSERT_FALSE(lowerConsole.empty() && eng().serverCommands().empty() && eng().clientCommands().empty() &&
               eng().prints().empty() && eng().hudMessages().empty() && eng().logLines().empty() &&
               std::string(r.name) != "zv_present")
      << "the command did nothing";
  eng().clearRecords();
  // Without this reset, the second run could be refused by a cool-down or a vote that the first
  // run started. Its console would then differ for that reason alone.
  locked([&] {
    tmgr->resetVectorsAndQueues();  // cool-downs free again
    vm->clearVoting();
  });
  EXPECT_TRUE(type(1, upper(r.name) + " " + args));
  EXPECT_EQ(console(1), lowerConsole);
}

INSTANTIATE_TEST_SUITE_P(AllCommands, DispatchTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

// Self-check of the table above, not of the product: every one of the 35
// commands of the set has exactly one row, so the table tests cover them all.
TEST(DispatchTableRowsSelfCheck, ThirtyFiveDistinctCommands) {
  std::set<std::string> names;
  for (const Row& r : kRows) names.insert(r.name);
  // The set drops duplicates. So 35 fails both on a repeated name and on a missing or extra row.
  EXPECT_EQ(names.size(), 35u);
}

class DispatchNames : public CommandTest {};

TEST_F(DispatchNames, NamesOutsideTheSetAreLeftToTheEngine) {
  // Bare prefixes, unknown names, names that extend a real one (zv_kickx, zv_banx, zv_helpme), a
  // name missing the underscore, and plain engine commands. None may be handled or answered.
  for (const char* line : {"zv_", "zv_zap bob", "zv_kickx bob cheat", "zv_b", "zv_banx bob 1 x", "zvban bob 1 x",
                           "zv_ bob", "zv_helpme", "kick bob", "say hello"}) {
    EXPECT_FALSE(type(1, line)) << line;
  }
  EXPECT_TRUE(eng().consolePrints().empty()) << eng().dump();
  EXPECT_TRUE(eng().serverCommands().empty()) << eng().dump();
}

TEST_F(DispatchNames, TheAdaptersNameTest) {
  // The name test accepts the zv_ prefix in any case followed by at least one more character. It
  // rejects the bare prefix, a wrong separator, empty text and null.
  EXPECT_TRUE(FunctionManager::isCommandName("zv_kick"));
  EXPECT_TRUE(FunctionManager::isCommandName("ZV_KICK"));
  EXPECT_TRUE(FunctionManager::isCommandName("Zv_x"));
  EXPECT_FALSE(FunctionManager::isCommandName("zv_"));
  EXPECT_FALSE(FunctionManager::isCommandName("zv"));
  EXPECT_FALSE(FunctionManager::isCommandName("zvxkick"));
  EXPECT_FALSE(FunctionManager::isCommandName("say"));
  EXPECT_FALSE(FunctionManager::isCommandName(""));
  EXPECT_FALSE(FunctionManager::isCommandName(nullptr));
}

// A dispatcher only knows the commands of its own letter.
TEST_F(DispatchNames, DispatcherOfAnotherLetterLeavesTheCommand) {
  // commandB returns false for zv_kick. commandK takes the same line in upper case and the kick
  // reaches the engine.
  EXPECT_FALSE(locked([&] { return fm->commandB(slot(1), StringEx("zv_kick"), 3, StringEx("bob cheat")); }));
  EXPECT_TRUE(locked([&] { return fm->commandK(slot(1), StringEx("ZV_KICK"), 3, StringEx("bob cheat")); }));
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 12\n"});
}

// 'zv_ban' alone and 'zv_ban bob' are improper; 'zv_ban bob 10' finds no reason.
TEST_F(DispatchNames, BanExamples) {
  const std::string help = "zv_ban <serverid> [time] <reason> : This bans a player from the server.\n";
  for (const char* line : {"zv_ban", "zv_ban bob"}) {
    eng().clearRecords();
    EXPECT_TRUE(type(1, line));
    EXPECT_EQ(console(1), (std::vector<std::string>{"Improper Command Format.\n", help})) << line;
  }
  // Three words pass zv_ban's least of 3. The parser then finds a time but no reason word. A time
  // of 0 fails the same way.
  for (const char* line : {"zv_ban bob 10", "zv_ban bob 0"}) {
    eng().clearRecords();
    EXPECT_TRUE(type(1, line));
    EXPECT_EQ(console(1), (std::vector<std::string>{"[ZELVARIN] Invalid parameters.\n", help})) << line;
  }
  EXPECT_TRUE(eng().serverCommands().empty());
}

// Whole text is handed over exactly; first word only its first word.
TEST_F(DispatchNames, WholeTextAndFirstWord) {
  // The double space survives, showing that zv_say gets the text unsplit.
  EXPECT_TRUE(type(1, "zv_say hello  world"));
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"Message from Admin: hello  world.\n"});
  // Extra words are dropped. Only de_dust and 5 reach the server commands below.
  EXPECT_TRUE(type(1, "zv_map de_dust extra"));
  EXPECT_TRUE(type(1, "zv_restartround 5 x"));
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"changelevel de_dust\n", "mp_restartgame 5\n"}));
}

// Callers that are not in game, or none at all, with every right open: no
// command may fail on them.
TEST_F(DispatchNames, CallersOutsideTheGame) {
  // Every right is opened through its console variable, so no command is stopped before it meets
  // the unusual caller.
  for (const Row& r : kRows) {
    if (r.right != nullptr) eng().setCvar(r.right, "0");
  }
  eng().setCvar("zelvarin_admin", "0");
  eng().writeGameFile("cfg/cal.cfg", "// league\n");
  // A null caller and two entries of players each type every command twice: once with its good
  // arguments and once with the name alone.
  for (player_t* caller : {static_cast<player_t*>(nullptr), &players[0], &players[9]}) {
    for (const Row& r : kRows) {
      locked([&] {
        // Cool-downs and votes are cleared per row, so an earlier command cannot turn a later one
        // away.
        tmgr->resetVectorsAndQueues();
        vm->clearVoting();
      });
      EXPECT_TRUE(command_test::typeAs(caller, std::string(r.name) + " " + r.goodArgs)) << r.name;
      EXPECT_TRUE(command_test::typeAs(caller, r.name)) << r.name;
    }
  }
  // Nothing went to the console of a player who did not type anything.
  for (int i = 1; i <= 3; ++i) {
    for (const std::string& text : console(i)) {
      EXPECT_TRUE(text.find("Improper") == std::string::npos && text.find("Invalid") == std::string::npos) << text;
    }
  }
}

}  // namespace
