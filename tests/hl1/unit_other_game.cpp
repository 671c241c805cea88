// A game without some of Counter-Strike's user messages (another mod): the
// engine gives id 0 for a name it does not know. The plug-in sends none of
// them (a message with id 0 would fail in the engine) and reads nothing as
// them: a message with id 0 reaching the hooks is no message of theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InProcess.h"
#include "PositionManager.h"
#include "Zvtb.h"

namespace {

using hl1test::InProcessTest;

class WithoutMenusAndTexts : public ::testing::Environment {
 public:
  void SetUp() override {
    hlsim::HlServer::Options options;
    options.missingUserMessages = {"TextMsg", "ShowMenu", "ScreenShake", "VGUIMenu"};
    hl1test::inProcessServer(options);
  }
};
::testing::Environment* const g_otherGame = ::testing::AddGlobalTestEnvironment(new WithoutMenusAndTexts);

class OtherGame : public InProcessTest {
 protected:
  // A message straight to the plug-in's hooks, as the engine hands it on.
  void toHooks(int destination, int id, int target, const std::vector<hlsim::Field>& fields) {
    edict_t* edict = target > 0 ? s->edict(target) : nullptr;
    zvhl1::MessageBegin(destination, id, nullptr, edict);
    for (const hlsim::Field& f : fields) {
      if (f.kind == hlsim::FieldKind::String) {
        zvhl1::WriteString(f.text.c_str());
      } else if (f.kind == hlsim::FieldKind::Short) {
        zvhl1::WriteShort(f.value);
      } else if (f.kind == hlsim::FieldKind::Char) {
        zvhl1::WriteChar(f.value);
      } else {
        zvhl1::WriteByte(f.value);
      }
    }
    zvhl1::MessageEnd();
    zvhl1::MessageEnd_Post();
  }
};

TEST_F(OtherGame, MessagesItLacksAreNeverSent) {
  ASSERT_EQ(s->userMessageId("TextMsg"), 0);
  ASSERT_EQ(s->userMessageId("ShowMenu"), 0);
  ASSERT_EQ(s->userMessageId("ScreenShake"), 0);
  UTIL_ClientPrint(&players[1], kPrintChat, "hello");
  UTIL_ClientPrintTotal(kPrintChat, "hello all");
  UTIL_ShowMenu(&players[1], 3, 30, "1 - Yes\n2 - No\n");
  UTIL_Shake(&players[1], true);
  s->frame();
  EXPECT_TRUE(s->messages().empty());
  // What goes to the console still does.
  EXPECT_EQ(command(1, "shield"), MRES_SUPERCEDE);
  EXPECT_EQ(s->consoleOf(1), std::vector<std::string>{"Unable to buy the shield. Shield is disabled.\n"});
  EXPECT_TRUE(s->messages().empty());
}

TEST_F(OtherGame, MessageIdZeroIsNoMessageOfTheParsers) {
  using hlsim::FieldKind;
  s->setCvar("zelvarin_teambalance", "1");
  posm->setAfkWarn(1, 2);
  toHooks(MSG_ONE, 0, 1, {{FieldKind::Short, 3}, {FieldKind::Char, -1}, {FieldKind::Byte, 0},
                          {FieldKind::String, 0, 0, "#Team_Select"}});
  toHooks(MSG_ONE, 0, 1, {{FieldKind::Byte, 26}});
  toHooks(MSG_ALL, 0, 0, {{FieldKind::Byte, 4}, {FieldKind::String, 0, 0, "#Game_Commencing"}});
  EXPECT_FALSE(zvtb->getTeamMenuOpen(&players[1]));
  EXPECT_FALSE(zvtb->getClassMenuOpen(&players[1]));
  EXPECT_EQ(posm->getAfkWarn(1), 2);
  // The messages the game has are read as ever.
  s->setCvar("zelvarin_teambalance", "0");
  s->gameMessage(MSG_ALL, "TeamInfo", 0, {{FieldKind::Byte, 1}, {FieldKind::String, 0, 0, "CT"}});
  EXPECT_EQ(players[1].team, 2);
}

}  // namespace
