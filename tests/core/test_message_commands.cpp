// The message commands: who sees what, what is logged, the refusals, and the
// chat among holders of the chat right and to the admins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"

namespace {

using command_test::CommandTest;

// Adds slot 5 as connected but not in game, with every right, so the tests can check that messages
// meant for rights holders skip players who are not in game.
class MessageTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    eng().connect(5, "loading");  // connected, not in game
    command_test::setRights(slot(5), command_test::kAllRights);
    // Clears what the connect and the rights change recorded, so each test checks only the output
    // of its own command.
    eng().clearRecords();
  }
};

// zv_say adds the caller's name and a closing period to the broadcast line, and writes nothing to
// the caller's console or to the log.
TEST_F(MessageTest, SayShowsTheNameAndLogsNothing) {
  EXPECT_TRUE(type(1, "zv_say hi"));
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"Message from Admin: hi.\n"});
  EXPECT_TRUE(eng().logLines().empty());
  EXPECT_TRUE(console(1).empty());
}

// Unlike zv_say, no period is added to the chat line, and the log line names the caller with his
// Steam ID and then quotes the whole chat line.
TEST_F(MessageTest, SsayHidesTheNameFromThePlayersOnly) {
  EXPECT_TRUE(type(1, "zv_ssay hi all"));
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"Message from Admin: hi all\n"});
  EXPECT_EQ(eng().logLines(),
            // The message's own line end stays out of the log line.
            std::vector<std::string>{"[ZELVARIN] Admin (STEAM_0:0:1) messaged Message from Admin: hi all .\n"});
}

// The refusals every staff message shares, in their order.
TEST_F(MessageTest, EmptyTextThenMissingRight) {
  using Op = bool (FunctionManager::*)(player_t*, StringEx);
  // The five commands share one signature and are called through member pointers; slot 2 has no
  // rights, so each call meets both refusals.
  for (Op op : {&FunctionManager::zv_say, &FunctionManager::zv_ssay, &FunctionManager::zv_tsay,
                &FunctionManager::zv_csay, &FunctionManager::zv_chat}) {
    // Clearing the records on each pass means every command's console lines are checked on their
    // own.
    eng().clearRecords();
    EXPECT_FALSE(locked([&] { return (fm->*op)(slot(2), StringEx("")); }));
    EXPECT_FALSE(locked([&] { return (fm->*op)(slot(2), StringEx("text")); }));
    // The empty text is refused first, then the missing right, so the check for empty text runs
    // before the rights check.
    EXPECT_EQ(console(2), (std::vector<std::string>{"There is no reason given!\n",
                                                    "So lack the access to run this command!\n"}));
    // Neither refusal prints, shows a HUD message or logs anything.
    EXPECT_TRUE(eng().prints().empty());
    EXPECT_TRUE(eng().hudMessages().empty());
    EXPECT_TRUE(eng().logLines().empty());
  }
}

// Word 1 picks the target, and the remaining words are joined with single blanks ("hi   there"
// becomes "hi there") and closed with a period. Exactly two prints are made: one to the target and
// one to the caller.
TEST_F(MessageTest, PsayIsSeenByTheTargetAndTheCallerOnly) {
  EXPECT_TRUE(type(1, "zv_psay bob hi   there"));
  EXPECT_EQ(eng().chatTo(2), std::vector<std::string>{"PM from Admin: hi there.\n"});
  EXPECT_EQ(eng().chatTo(1), std::vector<std::string>{"PM from Admin: hi there.\n"});
  EXPECT_TRUE(eng().chatTo(3).empty());
  EXPECT_TRUE(eng().chatToAll().empty());
  EXPECT_EQ(eng().prints().size(), 2u);
  EXPECT_EQ(eng().logLines(), std::vector<std::string>{"[ZELVARIN] Admin pm'ed bob with: hi there.\n"});
}

TEST_F(MessageTest, PsayRefusals) {
  // A caller who is not in game (slot 5), or a null caller, is refused with nothing written to any
  // console.
  EXPECT_FALSE(locked([&] { return fm->zv_psay(slot(5), slot(2), StringEx("x")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_psay(nullptr, slot(2), StringEx("x")); }));
  EXPECT_TRUE(console(5).empty());
  // An absent target is answered on the caller's console; a caller without the right (slot 2) then
  // gets the access refusal.
  EXPECT_FALSE(locked([&] { return fm->zv_psay(slot(1), slot(9), StringEx("x")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_psay(slot(2), slot(1), StringEx("x")); }));
  EXPECT_EQ(console(1), std::vector<std::string>{"That player is not in game!\n"});
  EXPECT_EQ(console(2), std::vector<std::string>{"So lack the access to run this command!\n"});
  EXPECT_TRUE(eng().prints().empty());
  EXPECT_TRUE(eng().logLines().empty()) << eng().dump();
}

// One length case: the command, how many 'x' make up the text, whether a HUD message appears, the
// caller's console lines, and whether the log line is written.
struct HudCase {
  const char* command;
  size_t length;
  bool shown;
  std::vector<std::string> answer;
  bool logged;
};

class HudLength : public MessageTest, public ::testing::WithParamInterface<HudCase> {};

// type returns true in all four cases, so a length refusal shows only on the console and in the
// HUD message count.
TEST_P(HudLength, EightyCharactersAtMost) {
  const HudCase& c = GetParam();
  const std::string text(c.length, 'x');
  EXPECT_TRUE(type(1, std::string(c.command) + " " + text));
  EXPECT_EQ(eng().hudMessages().size(), c.shown ? 1u : 0u);
  EXPECT_EQ(console(1), c.answer);
  // The verb in the expected log line comes from the command name, e.g. "zv_csay" gives "csay:
  // xxx…".
  const std::string verb = std::string(c.command) == "zv_csay" ? "csay" : "tsay";
  EXPECT_EQ(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) " + verb + ": " + text + ".\n"), c.logged);
}

// At 81 characters zv_csay is refused before it logs anything, while zv_tsay has already logged.
INSTANTIATE_TEST_SUITE_P(Lengths, HudLength,
                         ::testing::Values(HudCase{"zv_csay", 80, true, {}, true},
                                           HudCase{"zv_csay", 81, false, {"Max Csay Length is 80!\n"}, false},
                                           HudCase{"zv_tsay", 80, true, {}, true},
                                           // Logged here, then refused by the HUD action.
                                           HudCase{"zv_tsay", 81, false, {"Max Tsay Length is 80!\n"}, true}));

TEST_F(MessageTest, ChatReachesEveryHolderOfTheChatRightInGame) {
  // Slot 3 becomes a holder of the chat right, so the line should reach slots 1 and 3, skip slot 2
  // (no right) and skip slot 5 (holder, but not in game).
  command_test::setRights(slot(3), 16);  // the default chat mask
  EXPECT_TRUE(type(1, "zv_chat hello  there"));
  // The text is kept as typed, double blank included, and unlike psay no period is added.
  const std::vector<std::string> line = {"(Admins Only) from Admin: hello  there\n"};
  EXPECT_EQ(eng().chatTo(1), line);
  EXPECT_EQ(eng().chatTo(3), line);
  EXPECT_TRUE(eng().chatTo(2).empty());
  EXPECT_TRUE(eng().chatTo(5).empty());
  // One log line for each recipient, in slot order, including the caller's line to himself.
  EXPECT_EQ(eng().logLines(), (std::vector<std::string>{"[ZELVARIN] Admin pm'ed Admin with: hello  there.\n",
                                                        "[ZELVARIN] Admin pm'ed Carol with: hello  there.\n"}));
  EXPECT_TRUE(console(1).empty());
}

TEST_F(MessageTest, ChatFromTheOnlyHolderReachesHimself) {
  // The leading blank in the text is kept, which gives the two blanks after "Admin:".
  EXPECT_TRUE(locked([&] { return fm->zv_chat(slot(1), StringEx(" from the chat hook")); }));
  EXPECT_EQ(eng().chatTo(1), std::vector<std::string>{"(Admins Only) from Admin:  from the chat hook\n"});
  EXPECT_TRUE(console(1).empty());
}

TEST_F(MessageTest, SayAdminReachesTheAdminsInGame) {
  // Slot 3 gets the admin mask. Bob (slot 2, no rights) can still send; the line reaches the
  // admins in game and not slot 5.
  command_test::setRights(slot(3), 4);  // the default admin mask
  EXPECT_TRUE(locked([&] { return fm->sayadmin(slot(2), StringEx(" help me")); }));
  const std::vector<std::string> line = {"(Message to Admin) from bob:  help me\n"};
  EXPECT_EQ(eng().chatTo(1), line);
  EXPECT_EQ(eng().chatTo(3), line);
  EXPECT_TRUE(eng().chatTo(2).empty());
  EXPECT_TRUE(eng().chatTo(5).empty());
  EXPECT_EQ(console(2), std::vector<std::string>{"The message was relayed to the admins in game.\n"});
  // As with zv_chat, one log line for each admin who received the message.
  EXPECT_EQ(eng().logLines(), (std::vector<std::string>{"[ZELVARIN] bob pm'ed Admin with:  help me.\n",
                                                        "[ZELVARIN] bob pm'ed Carol with:  help me.\n"}));
}

TEST_F(MessageTest, SayAdminWithoutAdmins) {
  // With slot 1's rights removed, the only rights holder left is slot 5, who is not in game, so no
  // admin counts as present.
  command_test::setRights(slot(1), 0);
  EXPECT_FALSE(locked([&] { return fm->sayadmin(slot(2), StringEx("help")); }));
  EXPECT_FALSE(locked([&] { return fm->sayadmin(slot(2), StringEx("")); }));
  // With empty text the answer is "no reason" rather than "no admins", so the check for empty text
  // comes before the search for admins.
  EXPECT_EQ(console(2), (std::vector<std::string>{"There aren't any admins on the server currently.\n",
                                                  "There is no reason given!\n"}));
  EXPECT_TRUE(eng().prints().empty());
}

// The chat hooks may hand over a slot that is not in game (slot 0 included):
// no answer, nothing sent.
TEST_F(MessageTest, ChatHooksWithACallerOutsideTheGame) {
  // Slot 0, a slot that is connected but not in game, and null are each refused by both hooks.
  for (player_t* caller : {&players[0], slot(5), static_cast<player_t*>(nullptr)}) {
    EXPECT_FALSE(locked([&] { return fm->zv_chat(caller, StringEx("x")); }));
    EXPECT_FALSE(locked([&] { return fm->sayadmin(caller, StringEx("x")); }));
  }
  EXPECT_TRUE(eng().prints().empty());
  EXPECT_TRUE(eng().consolePrints().empty());
  EXPECT_TRUE(eng().logLines().empty());
}

}  // namespace
