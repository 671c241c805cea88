// zv_source_server at its console: --help lists the console commands it
// understands, and the engine's own commands and variables that server
// configuration files set are there, as on a real server.
#include <gtest/gtest.h>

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
    // Each command starts a line of the list, or is named as another's alias.
    const bool listed = text.find("\n  " + command + " ") != std::string::npos ||
                        text.find("\n  " + command + "\n") != std::string::npos ||
                        text.find("/ " + command) != std::string::npos ||
                        text.find("(also: " + command + ")") != std::string::npos;
    EXPECT_TRUE(listed) << command << " is not in --help:\n" << text;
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

}  // namespace
