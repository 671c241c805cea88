// zv_source_server: the simulated Source dedicated server at a console.
// Its options and console commands are listed by --help (kHelp below).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "SimConsole.h"
#include "SourceServer.h"

#ifndef ZV_PLUGIN_PATH
// A bare file name with no slash, so dlopen looks it up through the library search path and not
// relative to the working directory.
#define ZV_PLUGIN_PATH "zelvarin_source.so"
#endif

namespace {

// The usage arguments, shared by the --help text and every wrong-argument message from
// badArguments.
constexpr const char* kArguments = "[--plugin PATH] [--game NAME] [--ini FILE] [SCRIPT]";

// What --help prints after the usage line.
constexpr const char* kHelp =
    "\n"
    "The simulated Source dedicated server. It loads the plug-in (default: the\n"
    "built zelvarin_source) into a fresh temporary game directory (--game names\n"
    "its folder, default cstrike); --ini copies a plug-in INI file into it\n"
    "(addons/zelvarin/zelvarin.ini), so that the plug-in reaches a database and,\n"
    "with an Ircbot section, opens its link. It reads console commands from\n"
    "SCRIPT, or from standard input, one a line, and prints everything the\n"
    "server records as it happens.\n"
    "\n"
    "Console commands:\n"
    "  map NAME [MAXCLIENTS]          start a map (ends the running one; 32 slots)\n"
    "  connect NAME [ADDRESS]         a client connects; prints its slot and\n"
    "                                 user id\n"
    "  validate SLOT STEAMID          its steam id validates\n"
    "  join NAME STEAMID [ADDRESS]    connect, put in server, validate; prints\n"
    "                                 its slot and user id\n"
    "  disconnect SLOT\n"
    "  rename SLOT NAME               the player changes his name\n"
    "  say SLOT TEXT                  the client types \"say TEXT\"\n"
    "  client SLOT COMMAND...         any client console command\n"
    "  server COMMAND...              a server console command (also: rcon)\n"
    "  event NAME                     a game event (round_start, round_end)\n"
    "  frames N [SECONDS]             N frames of SECONDS engine time (0.05),\n"
    "                                 each in as much real time\n"
    "  wait SECONDS                   frames for that much engine time\n"
    "  var NAME                       prints a console variable\n"
    "  load [PATH] / unload           load or unload the plug-in\n"
    "  quit                           unload the plug-in and end (also: exit)\n"
    "A command for a SLOT without a client prints \"slot N is empty: nothing\n"
    "done\". Lines starting with # are skipped. The end of the input ends the\n"
    "program as quit does; so do SIGTERM and SIGINT, after the command under\n"
    "way, and the program then ends by that signal; each way the temporary game\n"
    "directory is removed. Exit status 0, or 2 when the plug-in did what a real\n"
    "engine punishes (printed as it happened); 1 when the INI file or SCRIPT\n"
    "cannot be read; 2 for wrong arguments.\n";

// runFor with the step equal to the whole span makes each call exactly one frame. For example,
// "frames 3 0.05" gives three frames of 0.05 engine seconds, each followed by as much real time at
// the pace set.
void runFrames(zvsim::SourceServer& server, int count, float seconds) {
  for (int i = 0; i < count; ++i) server.runFor(seconds, seconds);
}

// One console line; false when the program should end.
// The slot a client got (0: none) and the engine's user id for it.
void printSlot(const zvsim::SourceServer& server, int slot) {
  std::printf("slot %d (user id %d)\n", slot, server.userId(slot));
}

// True when a client is in the slot. An empty slot (or a word that is no
// slot) is said: the engine drops what is meant for it without a word.
bool clientIn(const zvsim::SourceServer& server, int slot) {
  // A slot word that is not a number leaves slot at its initial 0, which is never a client slot
  // (connect hands out 1..maxClients), so it ends up in the message below.
  if (server.connected(slot)) return true;
  std::printf("slot %d is empty: nothing done\n", slot);
  return false;
}

// The first word picks the command and its arguments are read with operator>>. Arguments missing
// at the end of the line keep the defaults set before the read. Only quit and exit return false. A
// load with a path stores it in pluginPath for later bare loads.
bool runLine(zvsim::SourceServer& server, const std::string& line, std::string& pluginPath) {
  std::istringstream in(line);
  std::string word;
  // A blank line fails the first extraction and is skipped, as is a comment line.
  if (!(in >> word) || word[0] == '#') return true;
  if (word == "quit" || word == "exit") return false;
  if (word == "map") {
    std::string map;
    // With only a name given, the read of max hits the end of the line and leaves 32.
    int max = 32;
    in >> map >> max;
    if (map.empty()) {
      std::printf("usage: map NAME [MAXCLIENTS]\n");
      return true;
    }
    server.changeLevel(map, max);
  } else if (word == "connect") {
    std::string name, address = "10.0.0.1:27005";
    in >> name >> address;
    // connect gives 0 when the server is full or the plug-in refused the client, and that 0 is
    // printed as the slot.
    printSlot(server, server.connect(name, address));
  } else if (word == "validate") {
    int slot = 0;
    std::string id;
    in >> slot >> id;
    if (clientIn(server, slot)) server.validate(slot, id);
  } else if (word == "join") {
    std::string name, id, address = "10.0.0.1:27005";
    in >> name >> id >> address;
    printSlot(server, server.join(name, id, address));
  } else if (word == "disconnect") {
    int slot = 0;
    in >> slot;
    if (clientIn(server, slot)) server.disconnect(slot);
  } else if (word == "rename") {
    int slot = 0;
    in >> slot;
    if (clientIn(server, slot)) server.rename(slot, simconsole::rest(in));
  } else if (word == "say") {
    int slot = 0;
    in >> slot;
    // Goes through clientCommand exactly as if the client had typed it, so the plug-in's hooks and
    // the engine's own say both see it.
    if (clientIn(server, slot)) server.clientCommand(slot, "say " + simconsole::rest(in));
  } else if (word == "client") {
    int slot = 0;
    in >> slot;
    if (clientIn(server, slot)) server.clientCommand(slot, simconsole::rest(in));
  } else if (word == "server" || word == "rcon") {
    // Runs at once, unlike queueServerCommand, whose text waits for the end of the next frame.
    server.serverCommand(simconsole::rest(in));
  } else if (word == "event") {
    std::string name;
    in >> name;
    // The console fires events with no keys, so a listener reading a key gets nothing from here.
    server.fireEvent(name, {});
  } else if (word == "frames") {
    int count = 1;
    float seconds = 0.05f;
    in >> count >> seconds;
    runFrames(server, count, seconds);
  } else if (word == "wait") {
    float seconds = 1.0f;
    in >> seconds;
    // Uses runFor's default step of 0.05, so "wait 1" runs twenty frames.
    server.runFor(seconds);
  } else if (word == "var") {
    std::string name;
    in >> name;
    // An unknown variable prints as "", the same as a variable set to empty.
    std::printf("%s = \"%s\"\n", name.c_str(), server.var(name).c_str());
  } else if (word == "load") {
    std::string path;
    in >> path;
    // A bare "load" reloads from the last path used.
    if (!path.empty()) pluginPath = path;
    std::string why;
    if (!server.load(pluginPath, &why)) std::printf("load failed: %s\n", why.c_str());
  } else if (word == "unload") {
    server.unload(true);
  } else {
    std::printf("unknown command \"%s\"\n", word.c_str());
  }
  return true;
}

// What the command line asks for.
struct Options {
  std::string pluginPath = ZV_PLUGIN_PATH;
  std::string game = "cstrike";
  std::string script;
  std::string ini;
};

// The console lines run until quit, the end of the input or a stop signal;
// the plug-in unloaded and the game directory removed. The exit status.
int serve(const Options& options) {
  // Commands come from standard input unless a SCRIPT was named.
  int script = STDIN_FILENO;
  if (!options.script.empty()) {
    // O_CLOEXEC keeps the descriptor out of any program this process starts.
    script = open(options.script.c_str(), O_RDONLY | O_CLOEXEC);
    if (script < 0) {
      std::fprintf(stderr, "cannot read %s\n", options.script.c_str());
      return 1;
    }
  }
  // Built only after the script opened, so a script that cannot be read exits with 1 before any
  // game directory is made.
  zvsim::SourceServer server(options.game);
  server.setRecordObserver([](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    // Adds the newline a record lacks, so each record ends on its own line. The flush makes it
    // visible at once through a pipe.
    if (line.empty() || line.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  // Engine errors are printed, and the console goes on.
  server.setFailureCallback([](const std::string&) {});
  std::printf("game directory %s\n", server.gameDir().c_str());
  if (!options.ini.empty()) {
    // Read in binary so the INI reaches the game directory byte for byte.
    std::ifstream in(options.ini, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", options.ini.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Written before load, so the file is already in place when the plug-in's Load runs.
    server.writeGameFile("addons/zelvarin/zelvarin.ini", text.str());
  }
  std::string pluginPath = options.pluginPath;
  std::string why;
  // A failed load is only printed. The console still runs, and a "load" command can try again.
  if (!server.load(pluginPath, &why)) std::printf("load failed: %s\n", why.c_str());

  simconsole::ConsoleLines lines(script);
  std::string line;
  while (lines.next(line)) {
    // Script lines are echoed so each answer follows its command. Typed lines are not echoed,
    // since the terminal already shows them.
    if (script != STDIN_FILENO) std::printf("> %s\n", line.c_str());
    if (!runLine(server, line, pluginPath)) break;
    // Whoever reads the console through a pipe sees each command's answer
    // before the next command.
    std::fflush(stdout);
  }
  if (script != STDIN_FILENO) close(script);
  // Unloads and closes the library even after quit or the end of the input.
  server.unload(true);
  // Because the failure callback above keeps the process alive, violations are counted only here,
  // and any of them makes the status 2.
  return server.violations().empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Points at the field filled by an option that takes a value; null for anything else.
    std::string* value = arg == "--plugin" ? &options.pluginPath
                         : arg == "--ini"  ? &options.ini
                         : arg == "--game" ? &options.game
                                           : nullptr;
    // Checked on every argument, so --help wins wherever it stands, unless it was taken as the
    // value of the option before it.
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s %s\n%s", argv[0], kArguments, kHelp);
      return 0;
    }
    if (value != nullptr) {
      if (i + 1 == argc) return simconsole::badArguments(argv[0], arg + " needs a value", kArguments);
      *value = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is not an option here and is taken as the SCRIPT name.
      return simconsole::badArguments(argv[0], "unknown option " + arg, kArguments);
    } else if (!options.script.empty()) {
      return simconsole::badArguments(argv[0], "one SCRIPT at most: " + arg, kArguments);
    } else {
      options.script = arg;
    }
  }
  // Installed before serve, so a stop signal arriving during the whole console session is taken.
  simconsole::takeStopSignals();
  return simconsole::finish(serve(options));
}
