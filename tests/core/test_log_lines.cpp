// Player text inside server log lines: a name or a staff message with line
// ends of its own still gives exactly one log line, so nobody can write a
// line of his own into the server log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"

namespace {

using command_test::CommandTest;

struct LogCase {
  const char* what;
  const char* name;     // bob's name
  std::string typed;    // what Admin types
  std::string logLine;  // the one line expected
};

class LogLineTest : public CommandTest, public ::testing::WithParamInterface<LogCase> {
 protected:
  // The log lines of Admin's commands (the kick also logs that it found no
  // database).
  std::vector<std::string> adminLines() {
    std::vector<std::string> lines;
    for (const std::string& line : eng().logLines()) {
      if (line.compare(0, 20, "[ZELVARIN] Admin (ST") == 0) lines.push_back(line);
    }
    return lines;
  }
};

TEST_P(LogLineTest, OneLinePerCall) {
  const LogCase& c = GetParam();
  eng().setName(2, c.name);
  EXPECT_TRUE(type(1, c.typed));
  eng().frame();
  EXPECT_EQ(adminLines(), std::vector<std::string>{c.logLine}) << eng().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogLineTest,
    ::testing::Values(
        LogCase{"NameWithLineEnds", "bob\n[ZELVARIN] Admin was banned.\r\n", "zv_kick 12 spam",
                "[ZELVARIN] Admin (STEAM_0:0:1) kicked bob [ZELVARIN] Admin was banned.   (STEAM_0:1:2).\n"},
        LogCase{"StaffMessageWithLineEnds", "bob", "zv_ssay hi\r\n[ZELVARIN] bob was banned",
                "[ZELVARIN] Admin (STEAM_0:0:1) messaged Message from Admin: hi  [ZELVARIN] bob was banned .\n"}),
    [](const ::testing::TestParamInfo<LogCase>& param) { return std::string(param.param.what); });

// A line cut to the log's line size keeps its line end.
TEST_F(LogLineTest, LongLineIsCutAndKeepsItsLineEnd) {
  eng().setName(2, std::string(600, 'b'));
  EXPECT_TRUE(type(1, "zv_kick 12 spam"));
  eng().frame();
  const std::vector<std::string> lines = adminLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 511u);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(lines[0].find('\n'), 510u);
}

}  // namespace
