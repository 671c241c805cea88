// zv_hl1_server at its console: every record is printed on a line of its
// own, also a console text that leaves its line open; its command line; a
// stop signal ends it as "quit" does.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleProgram.h"

namespace {

using namespace zvtest;  // the console-program helpers

// A kick vote entered by its starter: the plug-in answers the voter's
// console with "Vote entered for option #1" and no line feed, and announces
// the vote with user messages right after. No database is needed: with a
// vote right of mask 0 every player may vote.
TEST(Hl1Console, AConsoleTextWithoutLineFeedEndsItsPrintedLine) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::filesystem::create_directories(folder.path() + "/cstrike");
  const ProgramRun run = runProgram({ZV_HL1_SERVER_PATH, ZV_HL1_PLUGIN_PATH, "cstrike"},
                                    "console zelvarin_vote 0\n"
                                    "console zelvarin_num_mods 1\n"
                                    "map de_dust 16\n"
                                    "run 2\n"
                                    "join 1 Ann STEAM_0:0:11\n"
                                    "join 2 Bob STEAM_0:0:22\n"
                                    "run 2\n"
                                    "cmd 1 zv_vote_kick Bob camping\n"
                                    "cmd 1 menuselect 1\n"
                                    "quit\n",
                                    folder.path());
  EXPECT_EQ(run.status, 0) << joined(run);
  EXPECT_TRUE(hasLine(run, "console 1: Vote entered for option #1")) << joined(run);
  EXPECT_EQ(linesContaining(run, "Vote entered for option #1").size(), 1u) << joined(run);
  // What followed it starts a line of its own.
  EXPECT_FALSE(linesContaining(run, "message TextMsg to 1 3 \"Ann voted for option #1").empty()) << joined(run);
  for (const std::string& line : linesContaining(run, "message ")) {
    EXPECT_EQ(line.rfind("message ", 0), 0u) << line;
  }
}

}  // namespace

namespace {

// The engine options at the console. An engine that answers for free client
// slots: a mid-map attach takes in only the player on the server. Metamod's
// copy of the engine's table with chosen slots null: without the auth id the
// plug-in loads, saying so; without a function it cannot do without, it
// refuses to load, naming the slot.
TEST(Hl1Console, EngineOptions) {
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string line;  // a line the run prints
  };
  const std::vector<Case> cases = {
      {{"--ids-for-free-slots"}, 0, "log: [ZELVARIN] Player STEAM_0:0:11 connected with level 0."},
      {{"--null-engine-slots", "newer", "--ids-for-free-slots"},
       0,
       "metamod: WARNING: engine function pfnGetPlayerAuthId (slot 143) is missing: every client stays not "
       "validated (STEAM_ID_PENDING): nobody gets staff rights, and bans and gags are not stored (a ban only kicks)"},
      {{"--null-engine-slots", "139,pfnSetSize"},
       1,
       "metamod error: engine function pfnGetPlayerStats (slot 139) is missing: the plugin cannot run without it"},
      {{"--null-engine-slots", "pfnNoSuchFunction"}, 2, "no such engine slot in pfnNoSuchFunction"},
      {{"--null-engine-slots", "184467440737095516160"}, 2, "no such engine slot in 184467440737095516160"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::filesystem::create_directories(folder.path() + "/cstrike");
    std::vector<std::string> argv = {ZV_HL1_SERVER_PATH};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {ZV_HL1_PLUGIN_PATH, "cstrike"});
    const ProgramRun run = runProgram(argv,
                                      "map de_dust 16\n"
                                      "detach\n"
                                      "join 1 Ann STEAM_0:0:11\n"
                                      "join 2 Bob STEAM_0:0:22\n"
                                      "leave 2\n"
                                      "attach\n"
                                      "run 3\n"
                                      "cmd 1 say timeleft\n"
                                      "quit\n",
                                      folder.path());
    EXPECT_EQ(run.status, c.status) << joined(run);
    EXPECT_TRUE(hasLine(run, c.line)) << joined(run);
    EXPECT_TRUE(linesContaining(run, "ENGINE FAILURE").empty()) << joined(run);
    EXPECT_TRUE(linesContaining(run, "ID_LAN").empty()) << joined(run);
  }
}

}  // namespace

namespace {

// Every console command the program reads.
const std::vector<std::string> kHl1ConsoleCommands = {"map",  "end", "frames", "run",  "join", "connect",
                                                      "validate", "put", "leave", "cmd", "info", "team",
                                                      "console",  "attach", "detach", "quit"};

TEST(Hl1Console, HelpListsTheOptionsAndEveryConsoleCommand) {
  ScratchFolder folder;
  const ProgramRun help = runProgram({ZV_HL1_SERVER_PATH, "--help"}, "", folder.path());
  ASSERT_EQ(help.status, 0) << joined(help);
  const std::string text = joined(help);
  EXPECT_EQ(text.rfind("usage: ", 0), 0u) << text;
  for (const char* option : {"--null-engine-slots LIST", "--ids-for-free-slots"}) {
    EXPECT_NE(text.find(std::string("\n  ") + option + " "), std::string::npos) << option << ":\n" << text;
  }
  for (const std::string& command : kHl1ConsoleCommands) {
    EXPECT_TRUE(listsCommand(text, command)) << command << " is not in --help:\n" << text;
  }
}

// A wrong command line: what is wrong and the usage line, exit status 2,
// and no plug-in loaded (the program never takes a word for its path).
TEST(Hl1Console, AWrongCommandLineGetsTheUsageLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;  // the end of the first line printed
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, ": unknown option --bogus"},
      {{"-x", ZV_HL1_PLUGIN_PATH}, ": unknown option -x"},
      {{"--null-engine-slots"}, ": --null-engine-slots needs a LIST"},
      {{ZV_HL1_PLUGIN_PATH, "cstrike", "extra"}, ": one argument too many: extra"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    std::vector<std::string> argv = {ZV_HL1_SERVER_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = runProgram(argv, "quit\n", folder.path());
    expectUsageComplaint(run, ZV_HL1_SERVER_PATH, c.complaint);
    EXPECT_TRUE(linesContaining(run, "metamod").empty()) << joined(run);
  }
}

// SIGTERM or SIGINT at the console ends the program as "quit" does: the
// plug-in is detached, and so writes the rows the database never took to
// the error log; then the program ends by that signal.
TEST(Hl1Console, AStopSignalDetachesThePluginAsQuitDoes) {
  for (const int stop : {SIGTERM, SIGINT}) {
    ScratchFolder folder;
    const auto banAnn = [](RunningProgram& program) {
      program.type("map de_dust 16\nrun 2\njoin 1 Ann STEAM_0:0:11\nrun 2\nconsole zv_ban Ann 30 stopped\n");
      EXPECT_TRUE(program.waitForOutput("server: banid 30 #1 kick", std::chrono::seconds(60)));
    };
    const ProgramRun run = stopBySignal({ZV_HL1_SERVER_PATH, ZV_HL1_PLUGIN_PATH, "cstrike"}, folder.path(),
                                        "cstrike/addons/zelvarin/zelvarin.ini", banAnn, stop);
    EXPECT_EQ(run.signal, stop) << joined(run);
    expectBanOfAnnDroppedAtUnload(folder.path());
  }
}

}  // namespace
