// The simulated Half-Life 1 server as a console program: loads the plug-in,
// reads commands from standard input and prints what the engine sees.
//
//   zv_hl1_server [--null-engine-slots LIST] [--ids-for-free-slots]
//                 [plug-in library] [game directory]
//
// --null-engine-slots: Metamod's copy of the engine's table leaves these
// slots null; LIST is slot numbers or names separated by commas, or "newer"
// for every slot from pfnGetPlayerAuthId (143) on, as a Metamod that cannot
// place the engine hands them. --ids-for-free-slots: the engine answers a
// user id and an auth id for client slots nobody occupies.
//
// Commands (one per line): map NAME [MAXCLIENTS] | end | frames N | run SECONDS
// | join SLOT NAME STEAMID | connect SLOT NAME | validate SLOT STEAMID | put SLOT
// | leave SLOT | cmd SLOT TEXT | info SLOT KEY VALUE | team SLOT KEY
// | console TEXT | attach | detach | quit
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "HlServer.h"

namespace {

// One record, one printed line: a text that leaves its line open (a console
// print such as "Vote entered for option #1" has no line feed) is ended
// here, so that the next record starts a line of its own.
void printRecord(const std::string& label, const std::string& text) {
  std::cout << label << text;
  if (text.empty() || text.back() != '\n') std::cout << "\n";
}

// Prints what was recorded since the last call, then forgets it.
void flush(hlsim::HlServer& server) {
  for (const std::string& line : server.log()) printRecord("log: ", line);
  for (const hlsim::MetaLogLine& line : server.metaLog()) {
    std::cout << (line.error ? "metamod error: " : "metamod: ") << line.text << "\n";
  }
  for (const std::string& command : server.executed()) std::cout << "server: " << command << "\n";
  for (int slot = 1; slot <= hlsim::kMaxClients; ++slot) {
    for (const std::string& text : server.consoleOf(slot)) printRecord("console " + std::to_string(slot) + ": ", text);
    for (const std::string& text : server.clientCommandsOf(slot)) {
      printRecord("client " + std::to_string(slot) + " runs: ", text);
    }
  }
  for (const hlsim::Message& m : server.messages()) {
    std::cout << "message " << m.name << " to";
    if (m.destination == MSG_ONE) {
      std::cout << " " << m.target;
    } else {
      std::cout << " all";
    }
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
  server.clearRecords();
}

// Slots of a --null-engine-slots list; false for a word that names none.
bool readSlots(const std::string& list, std::vector<std::size_t>& slots) {
  std::istringstream in(list);
  std::string word;
  while (std::getline(in, word, ',')) {
    if (word == "newer") {
      const std::vector<std::size_t> newer = hlsim::newerEngineSlots();
      slots.insert(slots.end(), newer.begin(), newer.end());
      continue;
    }
    // A number of more than four digits names no slot (and would not fit).
    const bool number =
        !word.empty() && word.size() <= 4 && word.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t slot = number ? static_cast<std::size_t>(std::stoul(word)) : hlsim::engineSlotOf(word);
    if (slot >= kEngineFunctionCount) return false;
    slots.push_back(slot);
  }
  return true;
}

std::string rest(std::istringstream& in) {
  std::string text;
  std::getline(in, text);
  const size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

int main(int argc, char** argv) {
  hlsim::HlServer::Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ids-for-free-slots") {
      options.idsForFreeSlots = true;
    } else if (arg == "--null-engine-slots" && i + 1 < argc) {
      if (!readSlots(argv[++i], options.nullEngineSlots)) {
        std::cerr << "no such engine slot in " << argv[i] << "\n";
        return 2;
      }
    } else {
      positional.push_back(arg);
    }
  }
  const std::string library = !positional.empty() ? positional[0] : ZV_HL1_PLUGIN_PATH;
  if (positional.size() > 1) options.gameDir = positional[1];
  hlsim::HlServer server(library, options);
  server.setFailureHandler([](const std::string& what) { std::cout << "ENGINE FAILURE: " << what << "\n"; });
  if (!server.load()) {
    flush(server);
    std::cerr << "the plug-in refused to load\n";
    return 1;
  }
  flush(server);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty() || command[0] == '#') continue;
    int slot = 0;
    if (command == "quit") break;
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
      server.clientCommand(slot, rest(in));
    } else if (command == "info") {
      std::string key;
      in >> slot >> key;
      server.setInfo(slot, key, rest(in));
    } else if (command == "team") {
      int key = 0;
      in >> slot >> key;
      server.gameJoinTeam(slot, key);
    } else if (command == "console") {
      server.console(rest(in));
    } else if (command == "attach") {
      server.attach();
    } else if (command == "detach") {
      server.detach();
    } else {
      std::cout << "unknown command: " << command << "\n";
    }
    flush(server);
  }
  if (server.attached()) server.detach();
  flush(server);
  return 0;
}
