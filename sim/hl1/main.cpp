// The simulated Half-Life 1 server as a console program: loads the plug-in,
// reads commands from standard input and prints what the engine sees. Its
// options and console commands are listed by --help (kHelp below).
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "HlServer.h"
#include "SimConsole.h"

namespace {

// Usage text that follows the program's name, both in --help and in every message passed to
// simconsole::badArguments.
constexpr const char* kArguments = "[--null-engine-slots LIST] [--ids-for-free-slots] [PLUGIN [GAMEDIR]]";

// What --help prints after the usage line.
constexpr const char* kHelp =
    "\n"
    "The simulated Half-Life 1 dedicated server with Metamod. It loads the\n"
    "plug-in PLUGIN (default: the built zelvarin_mm) with GAMEDIR (default\n"
    "cstrike, a folder below the working folder, where the plug-in finds\n"
    "addons/zelvarin/zelvarin.ini) as the game directory, reads console commands\n"
    "from standard input, one a line, and prints what the engine sees after each.\n"
    "\n"
    "Options:\n"
    "  --null-engine-slots LIST   Metamod's copy of the engine's table leaves\n"
    "                             these slots null: slot numbers or names\n"
    "                             separated by commas, or \"newer\" for every slot\n"
    "                             from pfnGetPlayerAuthId (143) on\n"
    "  --ids-for-free-slots       the engine answers a user id and an auth id for\n"
    "                             client slots nobody occupies\n"
    "\n"
    "Console commands:\n"
    "  map NAME [MAXCLIENTS]      start a map (32 slots, or the last number given)\n"
    "  end                        the map ends\n"
    "  frames N                   N frames of 0.01 s engine time\n"
    "  run SECONDS                frames of 0.05 s for that much engine time\n"
    "  join SLOT NAME STEAMID     a client connects in SLOT (1 to MAXCLIENTS),\n"
    "                             validates and is put in the server\n"
    "  connect SLOT NAME          a client connects in SLOT\n"
    "  validate SLOT STEAMID      its steam id validates\n"
    "  put SLOT                   it is put in the server\n"
    "  leave SLOT                 it disconnects\n"
    "  cmd SLOT TEXT              the client's console command (say TEXT, ...)\n"
    "  info SLOT KEY VALUE        the client changes its user info\n"
    "  team SLOT KEY              its key in the game's team menu: 1 or 2 that\n"
    "                             team, 5 the team with fewer players, 6 spectators\n"
    "  console TEXT               a server console command\n"
    "  attach / detach            Metamod loads or unloads the plug-in mid-map\n"
    "  quit                       unload the plug-in and end\n"
    "Lines starting with # are skipped. The end of the input ends the program as\n"
    "quit does; so do SIGTERM and SIGINT, after the command under way, and the\n"
    "program then ends by that signal. Exit status 0; 1 when the plug-in refuses\n"
    "to load; 2 for wrong arguments. A call the engine would punish is printed as\n"
    "\"ENGINE FAILURE: ...\".\n";

// One record, one printed line: a text that leaves its line open (a console
// print such as "Vote entered for option #1" has no line feed) is ended
// here, so that the next record starts a line of its own.
void printRecord(const std::string& label, const std::string& text) {
  // A record prints whole. An empty text prints only the label and a line feed. "Vote entered for
  // option #1" gets a line feed added. "x\n" is printed as it is.
  std::cout << label << text;
  if (text.empty() || text.back() != '\n') std::cout << "\n";
}

// Prints what was recorded since the last call, then forgets it.
void flush(hlsim::HlServer& server) {
  // Records come out grouped by kind, not by the order they happened in: log lines, Metamod lines,
  // executed server commands, per-slot console prints and client commands, user messages, then
  // game chat.
  for (const std::string& line : server.log()) printRecord("log: ", line);
  for (const hlsim::MetaLogLine& line : server.metaLog()) {
    std::cout << (line.error ? "metamod error: " : "metamod: ") << line.text << "\n";
  }
  for (const std::string& command : server.executed()) std::cout << "server: " << command << "\n";
  // Every slot from 1 to hlsim::kMaxClients is asked, whatever maximum the current map was started
  // with; slot 0 is never asked.
  for (int slot = 1; slot <= hlsim::kMaxClients; ++slot) {
    for (const std::string& text : server.consoleOf(slot)) printRecord("console " + std::to_string(slot) + ": ", text);
    for (const std::string& text : server.clientCommandsOf(slot)) {
      printRecord("client " + std::to_string(slot) + " runs: ", text);
    }
  }
  for (const hlsim::Message& m : server.messages()) {
    std::cout << "message " << m.name << " to";
    // Only a MSG_ONE message names its target slot; every other destination prints as " all".
    if (m.destination == MSG_ONE) {
      std::cout << " " << m.target;
    } else {
      std::cout << " all";
    }
    // Each field prints by its kind: strings quoted, angle and coord fields as their real value,
    // every other kind as its integer value. A byte 3 followed by the string hi prints as ` 3
    // "hi"`.
    for (const hlsim::Field& f : m.fields) {
      if (f.kind == hlsim::FieldKind::String) {
        std::cout << " \"" << f.text << "\"";
      } else if (f.kind == hlsim::FieldKind::Angle || f.kind == hlsim::FieldKind::Coord) {
        std::cout << " " << f.real;
      } else {
        std::cout << " " << f.value;
      }
    }
    std::cout << "\n";
  }
  for (const std::string& chat : server.gameChat()) std::cout << "chat: " << chat << "\n";
  // Without this each flush would print again everything printed by earlier flushes.
  server.clearRecords();
  // Whoever reads the console through a pipe sees each command's records
  // before the next command.
  std::cout.flush();
}

// Slots of a --null-engine-slots list; false for a word that names none.
bool readSlots(const std::string& list, std::vector<std::size_t>& slots) {
  // The list is split at commas, and each word is either "newer", a number or a slot name. An
  // empty word, as in "1,,2", is not a number and so goes to engineSlotOf as a name.
  std::istringstream in(list);
  std::string word;
  while (std::getline(in, word, ',')) {
    // The slots of "newer" are appended as they come; nothing removes duplicates, so a slot named
    // twice is listed twice.
    if (word == "newer") {
      const std::vector<std::size_t> newer = hlsim::newerEngineSlots();
      slots.insert(slots.end(), newer.begin(), newer.end());
      continue;
    }
    // A number of more than four digits names no slot (and would not fit).
    const bool number =
        !word.empty() && word.size() <= 4 && word.find_first_not_of("0123456789") == std::string::npos;
    // The four-digit limit keeps stoul in range. Whatever engineSlotOf answers for a name meets
    // the same bound check below as a number does.
    const std::size_t slot = number ? static_cast<std::size_t>(std::stoul(word)) : hlsim::engineSlotOf(word);
    // One bad word rejects the whole list. Slots pushed before it stay in the vector, but main
    // then ends with the usage status.
    if (slot >= kEngineFunctionCount) return false;
    slots.push_back(slot);
  }
  return true;
}

// Runs one console line; false for "quit".
bool runLine(hlsim::HlServer& server, const std::string& line) {
  // Arguments are read with >>, so a value that is absent keeps the default set before it.
  // "frames" alone runs 1 frame, "run" alone runs 1.0 second, and "map de_dust" hands activate a
  // maximum of 0.
  std::istringstream in(line);
  std::string command;
  in >> command;
  // Blank lines and lines whose first word starts with # return true, so reading goes on; "#x" is
  // skipped as well as "# x".
  if (command.empty() || command[0] == '#') return true;
  // A slot that is missing or not a number reaches the server as 0.
  int slot = 0;
  if (command == "quit") return false;
  if (command == "map") {
    std::string map;
    int maxClients = 0;
    in >> map >> maxClients;
    server.activate(map, maxClients);
  } else if (command == "end") {
    server.deactivate();
  } else if (command == "frames") {
    int n = 1;
    in >> n;
    server.frames(n);
  } else if (command == "run") {
    float seconds = 1.0f;
    in >> seconds;
    server.runFor(seconds);
  } else if (command == "join") {
    std::string name, steamId;
    in >> slot >> name >> steamId;
    server.join(slot, name, steamId);
  } else if (command == "connect") {
    std::string name;
    in >> slot >> name;
    server.connect(slot, name);
  } else if (command == "validate") {
    std::string steamId;
    in >> slot >> steamId;
    server.validate(slot, steamId);
  } else if (command == "put") {
    in >> slot;
    server.putInServer(slot);
  } else if (command == "leave") {
    in >> slot;
    server.disconnect(slot);
  } else if (command == "cmd") {
    in >> slot;
    // The client's text is whatever simconsole::rest leaves of the line after the slot.
    server.clientCommand(slot, simconsole::rest(in));
  } else if (command == "info") {
    std::string key;
    in >> slot >> key;
    server.setInfo(slot, key, simconsole::rest(in));
  } else if (command == "team") {
    int key = 0;
    in >> slot >> key;
    server.gameJoinTeam(slot, key);
  } else if (command == "console") {
    server.console(simconsole::rest(in));
  } else if (command == "attach") {
    server.attach();
  } else if (command == "detach") {
    server.detach();
  } else {
    // An unknown command is reported and still returns true, so the next line is read.
    std::cout << "unknown command: " << command << "\n";
  }
  return true;
}

}  // namespace

// Arguments are read left to right, and the first one that is wrong ends the program. "--bogus
// --help" therefore fails with the usage status, while "--help --bogus" prints the help.
int main(int argc, char** argv) {
  hlsim::HlServer::Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: " << argv[0] << " " << kArguments << "\n" << kHelp;
      return 0;
    }
    if (arg == "--ids-for-free-slots") {
      options.idsForFreeSlots = true;
    } else if (arg == "--null-engine-slots") {
      // --null-engine-slots as the last argument has no LIST to read.
      if (i + 1 == argc) return simconsole::badArguments(argv[0], arg + " needs a LIST", kArguments);
      // ++i consumes the list, so it is not taken as PLUGIN.
      if (!readSlots(argv[++i], options.nullEngineSlots)) {
        std::cerr << "no such engine slot in " << argv[i] << "\n";
        return simconsole::kUsageStatus;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return simconsole::badArguments(argv[0], "unknown option " + arg, kArguments);
    } else if (positional.size() == 2) {
      return simconsole::badArguments(argv[0], "one argument too many: " + arg, kArguments);
    } else {
      positional.push_back(arg);
    }
  }
  // Without GAMEDIR, options.gameDir keeps whatever default HlServer::Options gives it.
  const std::string library = !positional.empty() ? positional[0] : ZV_HL1_PLUGIN_PATH;
  if (positional.size() > 1) options.gameDir = positional[1];
  // The stop signals are taken before the server exists, so a signal during loading is covered
  // too.
  simconsole::takeStopSignals();
  {
    // The block scope destroys the server before finish runs.
    hlsim::HlServer server(library, options);
    // Failures go to standard output, so they appear among the records they happened between
    // rather than on a separate stream.
    server.setFailureHandler([](const std::string& what) { std::cout << "ENGINE FAILURE: " << what << "\n"; });
    // The records made while loading are printed first, so the reason for the refusal shows.
    if (!server.load()) {
      flush(server);
      std::cerr << "the plug-in refused to load\n";
      return 1;
    }
    flush(server);
    simconsole::ConsoleLines lines(STDIN_FILENO);
    std::string line;
    // Each line is followed by a flush. The loop ends on quit or when lines.next returns false.
    while (lines.next(line)) {
      if (!runLine(server, line)) break;
      flush(server);
    }
    // A plug-in still attached is detached here, so its unload is recorded and printed by the last
    // flush.
    if (server.attached()) server.detach();
    flush(server);
  }
  return simconsole::finish(0);
}
