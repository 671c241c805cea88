// The chat and voice hooks through the loaded plug-in: flood control, gag,
// filter and the chat triggers before the engine's own "say", "say_team",
// "+voicerecord" and "-voicerecord".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SourceTestFixture.h"

namespace {

using source_test::addStaff;
using source_test::AdminAndBobTest;
using source_test::SourceDbTest;
using Outcome = zvsim::SourceServer::CommandOutcome;

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// An admin with the chat and admin rights (slot 1) and bob (slot 2).
class ChatTest : public AdminAndBobTest {
 protected:
  int adminRights() const override { return 16 | 4; }
  void prepareDatabase() override {
    db().exec("INSERT INTO filterreplace (regexp_filter, text_replace) VALUES ('darn', 'NONE')");
  }

  // Chat lines the engine showed.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& c : srv().chat()) out.push_back(c.text);
    return out;
  }
};

struct SayCase {
  const char* label;
  bool byAdmin;
  const char* line;
  const char* shownText;     // the engine's chat line, "" when swallowed
  const char* adminChatPrefix;  // a line the admin gets, "" for none
};

class Say : public ChatTest, public ::testing::WithParamInterface<SayCase> {};

TEST_P(Say, Line) {
  const SayCase& c = GetParam();
  const int who = c.byAdmin ? admin : bob;
  EXPECT_EQ(srv().clientCommand(who, c.line), Outcome::Hooked);
  srv().frame();
  if (c.shownText[0] == '\0') {
    EXPECT_TRUE(srv().chat().empty()) << dump();
  } else {
    EXPECT_EQ(shown(), std::vector<std::string>{c.shownText}) << dump();
  }
  if (c.adminChatPrefix[0] != '\0') {
    EXPECT_TRUE(anyStartsWith(srv().chatTo(admin), c.adminChatPrefix)) << dump();
  } else {
    EXPECT_TRUE(srv().chatTo(admin).empty()) << dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Say,
    ::testing::Values(
        SayCase{"ChatWithRight", true, "say chat: hello there", "", "(Admins Only) from Admin:  hello there"},
        SayCase{"ChatWithoutRight", false, "say chat: hello there", "chat: hello there", ""},
        SayCase{"AdminAlone", false, "say admin:", "admin:", ""},
        SayCase{"AdminMessage", false, "say admin: help", "", "(Message to Admin) from bob:  help"},
        SayCase{"TimeleftUpperCase", false, "say TIMELEFT", "", "The timeleft is:"},
        SayCase{"TimeleftQuoted", false, "say \"timeleft\"", "", "The timeleft is:"},
        SayCase{"TimeleftWithMore", false, "say timeleft please", "timeleft please", ""},
        SayCase{"TeamTimeleft", false, "say_team timeleft", "", "The timeleft is:"},
        SayCase{"Ordinary", false, "say good game", "good game", ""},
        // The filter drops the line before any trigger sees it.
        SayCase{"FilteredTrigger", false, "say admin: darn it", "", ""},
        SayCase{"Filtered", false, "say darn", "", ""},
        // An empty line is dropped by the filter's first rule.
        SayCase{"Empty", false, "say", "", ""}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(ChatTest, NextMapIsAnsweredNotShown) {
  srv().clientCommand(bob, "say NEXTMAP");
  srv().frame();
  EXPECT_TRUE(srv().chat().empty());
  // The answer goes to everybody, or (when asked too soon) to his console.
  EXPECT_FALSE(srv().textMessages().empty() && srv().consoleOf(bob).empty()) << dump();
}

TEST_F(ChatTest, GaggedPlayer) {
  srv().serverCommand("zv_gag bob 10 shouting");
  srv().clearRecords();
  srv().clientCommand(bob, "say hello");
  srv().clientCommand(bob, "+voicerecord");
  // Stopping always reaches the engine: a player gagged while talking must
  // be able to stop.
  srv().clientCommand(bob, "-voicerecord");
  srv().frame();
  EXPECT_TRUE(srv().chat().empty());
  ASSERT_EQ(srv().voice().size(), 1u);
  EXPECT_FALSE(srv().voice()[0].start);
  // His swallowed lines still count for flood control: the eighth within
  // three seconds kicks him.
  for (int i = 0; i < 7; ++i) srv().clientCommand(bob, "say again");
  srv().frame();
  EXPECT_TRUE(srv().containsLog("[ZELVARIN] bob was kicked for flooding the server.")) << dump();
  EXPECT_FALSE(srv().connected(bob));
}

TEST_F(ChatTest, VoiceOfAPlayerNotGagged) {
  srv().clientCommand(bob, "+voicerecord");
  srv().clientCommand(bob, "-voicerecord");
  ASSERT_EQ(srv().voice().size(), 2u);
  EXPECT_TRUE(srv().voice()[0].start);
}

// The server console is no player: its "say" goes to the engine unfiltered,
// even right after a gagged player typed.
TEST_F(ChatTest, ServerConsoleSay) {
  srv().serverCommand("zv_gag bob 10 shouting");
  srv().clientCommand(bob, "say hi");
  srv().serverCommand("say darn server message");
  ASSERT_EQ(srv().chat().size(), 1u) << dump();
  EXPECT_EQ(srv().chat()[0].slot, 0);
  EXPECT_EQ(srv().chat()[0].text, "darn server message");
}

// Clients above 32 are gagged like the others.
TEST_F(SourceDbTest, GagHoldsOnHighSlots) {
  startMap("de_dust", 64);
  for (int i = 1; i <= 40; ++i) srv().join("p" + std::to_string(i), "STEAM_0:0:" + std::to_string(500 + i));
  ASSERT_TRUE(srv().runUntil([&]() { return srv().containsLog("Player STEAM_0:0:540 connected"); }, 4.0f));
  srv().serverCommand("zv_gag p40 10 shouting");
  srv().clearRecords();
  srv().clientCommand(40, "say hello");
  srv().clientCommand(39, "say hello");
  ASSERT_EQ(srv().chat().size(), 1u) << dump();
  EXPECT_EQ(srv().chat()[0].slot, 39);
}

}  // namespace
