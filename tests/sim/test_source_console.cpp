// zv_source_server at its console: --help lists the console commands it
// understands, and the engine's own commands and variables that server
// configuration files set are there, as on a real server; its command line;
// a stop signal ends it as "quit" does.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleProgram.h"

namespace {

using namespace zvtest;  // the console-program helpers

// Every console command the program reads.
const std::vector<std::string> kConsoleCommands = {"map",    "connect", "validate", "join", "disconnect", "rename",
                                                   "say",    "client",  "server",   "rcon", "event",      "frames",
                                                   "wait",   "var",     "load",     "unload", "quit",     "exit"};

ProgramRun runConsole(const std::vector<std::string>& args, const std::string& input) {
  ScratchFolder folder;
  std::vector<std::string> argv = {ZV_SOURCE_SERVER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input, folder.path());
}

TEST(SourceConsole, HelpListsEveryConsoleCommand) {
  const ProgramRun help = runConsole({"--help"}, "");
  ASSERT_EQ(help.status, 0) << joined(help);
  const std::string text = joined(help);
  EXPECT_NE(text.find("usage: "), std::string::npos) << text;
  for (const std::string& command : kConsoleCommands) {
    EXPECT_TRUE(listsCommand(text, command)) << command << " is not in --help:\n" << text;
  }
}

TEST(SourceConsole, EveryListedCommandIsUnderstood) {
  // Each command once without arguments (a short wait), then a word the
  // program does not know, which it must call unknown.
  std::string script;
  for (const std::string& command : kConsoleCommands) {
    if (command == "quit" || command == "exit") continue;
    script += command == "wait" ? "wait 0.05\n" : command + "\n";
  }
  script += "bogus\nquit\n";
  const ProgramRun run = runConsole({}, script);
  EXPECT_EQ(run.status, 0) << joined(run);
  EXPECT_EQ(linesContaining(run, "unknown command"), std::vector<std::string>{"unknown command \"bogus\""})
      << joined(run);
}

TEST(SourceConsole, EngineCommandsAndVariablesOfConfigurationFiles) {
  const ProgramRun run = runConsole({}, "server echo zelvarin.cfg loaded\n"
                                        "server sv_gravity 600\n"
                                        "var sv_gravity\n"
                                        "server mp_friendlyfire 1\n"
                                        "var mp_friendlyfire\n"
                                        "quit\n");
  EXPECT_EQ(run.status, 0) << joined(run);
  EXPECT_TRUE(hasLine(run, "zelvarin.cfg loaded")) << joined(run);
  EXPECT_TRUE(hasLine(run, "sv_gravity = \"600\"")) << joined(run);
  EXPECT_TRUE(hasLine(run, "mp_friendlyfire = \"1\"")) << joined(run);
  EXPECT_TRUE(linesContaining(run, "Unknown command").empty()) << joined(run);
}

TEST(SourceConsole, AnUnknownServerCommandIsStillReported) {
  const ProgramRun run = runConsole({}, "server no_such_command 1\nquit\n");
  EXPECT_TRUE(hasLine(run, "Unknown command \"no_such_command\"")) << joined(run);
}

// A command for a slot without a client says so, once; one for a client's
// slot reaches the client and says nothing of the kind.
TEST(SourceConsole, ACommandForAnEmptySlotSaysTheSlotIsEmpty) {
  struct Case {
    const char* line;
    const char* said;
  };
  const Case cases[] = {
      {"say 6 hello", "slot 6 is empty: nothing done"},
      {"client 6 kill", "slot 6 is empty: nothing done"},
      {"rename 6 Zed", "slot 6 is empty: nothing done"},
      {"validate 6 STEAM_0:1:6", "slot 6 is empty: nothing done"},
      {"disconnect 6", "slot 6 is empty: nothing done"},
      {"say 99 hello", "slot 99 is empty: nothing done"},
  };
  // Each command is followed by one whose answer shows that the first has
  // been handled, so each says its line once, before the next command.
  std::string script = "map de_dust\njoin Alice STEAM_0:1:1\n";
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    script += std::string(c.line) + "\nvar sv_gravity\n";
    expected.insert(expected.end(), {c.said, "sv_gravity = \"800\""});
  }
  script += "say 1 hi\nquit\n";
  const ProgramRun run = runConsole({}, script);
  EXPECT_EQ(run.status, 0) << joined(run);
  ASSERT_TRUE(hasLine(run, "slot 1 (user id 2)")) << joined(run);
  std::vector<std::string> answers;
  for (const std::string& line : run.lines) {
    if (line.find(" is empty") != std::string::npos || line.rfind("sv_gravity = ", 0) == 0) answers.push_back(line);
  }
  EXPECT_EQ(answers, expected) << joined(run);
  EXPECT_TRUE(hasLine(run, "say[1]: hi")) << joined(run);
}

// A wrong command line: what is wrong and the usage line, exit status 2,
// and no game directory made (the program never takes an option for its
// script).
TEST(SourceConsole, AWrongCommandLineGetsTheUsageLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;  // the end of the first line printed
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, ": unknown option --bogus"},
      {{"-x", "script.txt"}, ": unknown option -x"},
      {{"--plugin"}, ": --plugin needs a value"},
      {{"--game"}, ": --game needs a value"},
      {{"--ini"}, ": --ini needs a value"},
      {{"one.txt", "two.txt"}, ": one SCRIPT at most: two.txt"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = runConsole(c.arguments, "quit\n");
    expectUsageComplaint(run, ZV_SOURCE_SERVER_PATH, c.complaint);
    EXPECT_TRUE(linesContaining(run, "game directory").empty()) << joined(run);
  }
}

// SIGTERM or SIGINT at the console ends the program as "quit" does: the
// plug-in is unloaded, and so writes the rows the database never took to
// the error log, and the temporary game directory is removed; then the
// program ends by that signal.
TEST(SourceConsole, AStopSignalUnloadsThePluginAndRemovesTheGameDirectory) {
  for (const int stop : {SIGTERM, SIGINT}) {
    ScratchFolder folder;
    const auto banAnn = [](RunningProgram& program) {
      program.type("map de_dust\njoin Ann STEAM_0:0:11\n");
      // The plug-in takes her in (her steam id, for the ban's rows) at a
      // tick of its timer, on the real clock: frames until it has.
      bool takenIn = false;
      for (int i = 0; i < 600 && !takenIn; ++i) {
        program.type("wait 0.1\n");
        takenIn = program.waitForOutput("Player STEAM_0:0:11 connected with level", std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(takenIn);
      program.type("server zv_ban Ann 30 stopped\nvar sv_gravity\n");
      EXPECT_TRUE(program.waitForOutput("sv_gravity = ", std::chrono::seconds(60)));
    };
    const ProgramRun run =
        stopBySignal({ZV_SOURCE_SERVER_PATH, "--ini", "zelvarin.ini"}, folder.path(), "zelvarin.ini", banAnn, stop);
    EXPECT_EQ(run.signal, stop) << joined(run);
    EXPECT_TRUE(hasLine(run, "plugin: unloaded")) << joined(run);
    const std::vector<std::string> directory = linesContaining(run, "game directory /tmp/zv-srcds-");
    ASSERT_EQ(directory.size(), 1u) << joined(run);
    const std::filesystem::path scratch = std::filesystem::path(directory[0].substr(15)).parent_path();
    EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
    expectBanOfAnnDroppedAtUnload(folder.path());
  }
}

}  // namespace
