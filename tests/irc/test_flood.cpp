// Rate limits of the bot's commands, on a clock the test sets.
#include <gtest/gtest.h>

#include "FloodControl.h"

namespace {

class FloodTest : public ::testing::Test {
 protected:
  FloodTest() {
    flood.setClock([this] { return now; });
    flood.init(3);
  }
  bool ask(const char* key, int command, int server, int wait) { return flood.check(key, command, server, now + wait); }

  std::time_t now = 1000000;
  FloodControl flood;
};

TEST_F(FloodTest, PerNickWaitRefusesWithoutProlongingIt) {
  EXPECT_TRUE(ask("ann", 3, 1, 30));
  now += 10;
  int until = 0;
  EXPECT_FALSE(flood.check("ann", 3, 1, now + 30, &until));
  EXPECT_EQ(until, 1000030);
  now = 1000030;  // the expiry second itself still waits
  EXPECT_FALSE(ask("ann", 3, 1, 30));
  now = 1000031;
  EXPECT_TRUE(ask("ann", 3, 1, 30));  // a new 30-second wait starts
  now += 29;
  EXPECT_FALSE(ask("ann", 3, 1, 30));
}

TEST_F(FloodTest, KeysCommandsAndServersAreSeparateTables) {
  struct Step {
    const char* key;
    int command;
    int server;
    bool allowed;
  };
  const Step steps[] = {
      {"ann", 3, 1, true},     {"bob", 3, 1, true},       // per-nick help
      {"Bob", 3, 1, true},     {"bob", 3, 1, false},      // keys differ by case
      {"GLOBAL", 4, 1, true},  {"GLOBAL", 4, 1, false},   // info is shared
      {"GLOBAL", 6, 1, true},  {"GLOBAL", 6, 2, true},    // curmap per server
      {"GLOBAL", 7, 2, true},  {"GLOBAL", 6, 2, false},   // nextmap is another code
      {"ann", 8, 2, true},     {"ann", 9, 2, true},       // kick and gag apart
      {"ann", 8, 2, false},    {"ann", 8, 4, true},       // server 4 is beyond init(3)
      {"ann", 8, 4, true},     {"ann", 11, 1, true},      // never limited
      {"ann", 11, 1, true},    {"ann", 12, 1, true},      // nor codes outside 3..10
      {"ann", 12, 1, true},    {"ann", 2, 1, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ask(s.key, s.command, s.server, 30), s.allowed) << s.key << " " << s.command << " " << s.server;
  }
}

TEST_F(FloodTest, OneNoticePerNickPerWait) {
  EXPECT_TRUE(flood.claimNotice("ann", static_cast<int>(now) + 30));
  now += 5;
  EXPECT_FALSE(flood.claimNotice("ann", static_cast<int>(now) + 25));
  EXPECT_TRUE(flood.claimNotice("bob", static_cast<int>(now) + 25));
  now += 26;  // ann's wait is over
  EXPECT_TRUE(flood.claimNotice("ann", static_cast<int>(now) + 15));
}

}  // namespace
