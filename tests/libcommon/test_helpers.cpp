#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "LibCommonFlavour.h"

namespace {

// Points the error log into a private directory for the test.
class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv_errlog_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/zelvarin_error.txt";
    HLPR_SetErrorLogPath(path_.c_str());
  }
  void TearDown() override {
    HLPR_SetErrorLogPath(nullptr);
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  bool logExists() const { return access(path_.c_str(), F_OK) == 0; }
  std::string logText() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ErrorLogTest, EmptyMessageLeavesTheFileAbsent) {
  HLPR_WriteToErrorLog("%s", "");
  EXPECT_FALSE(logExists());
}

TEST_F(ErrorLogTest, AppendsMessagesUnchanged) {
  HLPR_WriteToErrorLog("Disabling MYSQL\n");
  HLPR_WriteToErrorLog("Disabling MYSQL\n");
  EXPECT_EQ(logText(), "Disabling MYSQL\nDisabling MYSQL\n");
  HLPR_WriteToErrorLog("%s %i", "no line end", 7);  // nothing is added
  HLPR_WriteToErrorLog("%s", "");
  EXPECT_EQ(logText(), "Disabling MYSQL\nDisabling MYSQL\nno line end 7");
}

// A dropped database row is a statement of thousands of bytes, and the log
// is its last copy: a message of any length is written whole, line end and
// all, and the next one starts on a line of its own.
TEST_F(ErrorLogTest, WritesLongMessagesWhole) {
  const std::string big(static_cast<std::size_t>(zv::kBufferSize) * 4 + 500, 'x');
  HLPR_WriteToErrorLog("%s\n", big.c_str());
  HLPR_WriteToErrorLog("next\n");
  EXPECT_EQ(logText(), big + "\nnext\n");
}

TEST_F(ErrorLogTest, UnopenableFileDropsTheMessage) {
  const std::string unreachable = dir_ + "/no/such/dir/zelvarin_error.txt";
  HLPR_SetErrorLogPath(unreachable.c_str());
  HLPR_WriteToErrorLog("lost\n");
  EXPECT_NE(access((dir_ + "/no").c_str(), F_OK), 0);
  HLPR_SetErrorLogPath(path_.c_str());
  HLPR_WriteToErrorLog("kept\n");
  EXPECT_EQ(logText(), "kept\n");
}

TEST_F(ErrorLogTest, DefaultFileIsInTheWorkingDirectory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  HLPR_SetErrorLogPath(nullptr);
  HLPR_WriteToErrorLog("Disabling MYSQL\n");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(logText(), "Disabling MYSQL\n");  // dir_/zelvarin_error.txt
}

TEST_F(ErrorLogTest, ConcurrentAppendsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  // Long lines (within every flavour's buffer) make a torn write likely to show.
  const std::string padding(600, '.');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesEach; ++i) {
        HLPR_WriteToErrorLog("writer %d line %d %s end\n", t, i, padding.c_str());
      }
    });
  }
  for (auto& w : writers) {
    w.join();
  }

  std::istringstream lines(logText());
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &t, &i), 2) << line;
    const std::string expectedPrefix = "writer " + std::to_string(t) + " line " + std::to_string(i) + " ";
    ASSERT_EQ(line, expectedPrefix + padding + " end") << "torn line";
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

// ---- HLPR_Sleep --------------------------------------------------------------------

TEST(HelperSleep, SleepsAtLeastTheRequestedTime) {
  const auto start = std::chrono::steady_clock::now();
  HLPR_Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(HelperSleep, LongPauseDoesNotWrapToAShortOne) {
  // 4294968 ms (about 72 minutes) is 4294968000 us: in 32-bit microseconds it
  // wraps to 704 us. The pause must still be running well after that. It runs
  // in a child process, which is ended afterwards: nothing is left sleeping
  // in this one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HLPR_Sleep(4294968);
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  const pid_t ended = ::waitpid(child, &status, WNOHANG);
  ::kill(child, SIGKILL);
  if (ended == 0) ::waitpid(child, &status, 0);
  EXPECT_EQ(ended, 0) << "the pause ended after less than 200 ms";
}

// ---- HLPR_Win32Replace ------------------------------------------------------------

struct ReplaceCase {
  const char* path;
  const char* windowsPath;
};

class HelperWin32Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(HelperWin32Replace, TurnsSlashesIntoBackslashes) {
  StringEx text(GetParam().path);
  HLPR_Win32Replace(text);
  EXPECT_EQ(text, GetParam().windowsPath);
}

INSTANTIATE_TEST_SUITE_P(Table, HelperWin32Replace,
                         ::testing::Values(ReplaceCase{"cstrike/addons/zelvarin/zelvarin.ini",
                                                       "cstrike\\addons\\zelvarin\\zelvarin.ini"},
                                           ReplaceCase{"zelvarin.cfg", "zelvarin.cfg"}, ReplaceCase{"//", "\\\\"},
                                           ReplaceCase{"", ""}));

// ---- warning sink -------------------------------------------------------------------

std::vector<std::string> g_received;
void receive(const char* message) { g_received.emplace_back(message); }

TEST(HelperWarning, GoesToTheInstalledSinkOrStandardError) {
  g_received.clear();
  HLPR_SetWarningSink(&receive);
  HLPR_Warning("[ZELVARIN] %s %d\n", "warned", 3);
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0], "[ZELVARIN] warned 3\n");

  HLPR_SetWarningSink(nullptr);
  ::testing::internal::CaptureStderr();
  HLPR_Warning("to stderr\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\n");
  EXPECT_EQ(g_received.size(), 1u);
}

}  // namespace
