// zv_source_server: the simulated Source dedicated server at a console.
// Its options and console commands are listed by --help (kUsage below).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "SourceServer.h"

#ifndef ZV_PLUGIN_PATH
#define ZV_PLUGIN_PATH "zelvarin_source.so"
#endif

namespace {

// What --help prints; %s is the program's name.
constexpr const char* kUsage =
    "usage: %s [--plugin PATH] [--game NAME] [--ini FILE] [SCRIPT]\n"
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
    "Lines starting with # are skipped. Exit status 0, or 2 when the plug-in\n"
    "did what a real engine punishes (printed as it happened).\n";

std::string rest(std::istringstream& in) {
  std::string text;
  std::getline(in, text);
  const size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

void runFrames(zvsim::SourceServer& server, int count, float seconds) {
  for (int i = 0; i < count; ++i) server.runFor(seconds, seconds);
}

// One console line; false when the program should end.
// The slot a client got (0: none) and the engine's user id for it.
void printSlot(const zvsim::SourceServer& server, int slot) {
  std::printf("slot %d (user id %d)\n", slot, server.userId(slot));
}

bool runLine(zvsim::SourceServer& server, const std::string& line, std::string& pluginPath) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word[0] == '#') return true;
  if (word == "quit" || word == "exit") return false;
  if (word == "map") {
    std::string map;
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
    printSlot(server, server.connect(name, address));
  } else if (word == "validate") {
    int slot = 0;
    std::string id;
    in >> slot >> id;
    server.validate(slot, id);
  } else if (word == "join") {
    std::string name, id, address = "10.0.0.1:27005";
    in >> name >> id >> address;
    printSlot(server, server.join(name, id, address));
  } else if (word == "disconnect") {
    int slot = 0;
    in >> slot;
    server.disconnect(slot);
  } else if (word == "rename") {
    int slot = 0;
    in >> slot;
    server.rename(slot, rest(in));
  } else if (word == "say") {
    int slot = 0;
    in >> slot;
    server.clientCommand(slot, "say " + rest(in));
  } else if (word == "client") {
    int slot = 0;
    in >> slot;
    server.clientCommand(slot, rest(in));
  } else if (word == "server" || word == "rcon") {
    server.serverCommand(rest(in));
  } else if (word == "event") {
    std::string name;
    in >> name;
    server.fireEvent(name, {});
  } else if (word == "frames") {
    int count = 1;
    float seconds = 0.05f;
    in >> count >> seconds;
    runFrames(server, count, seconds);
  } else if (word == "wait") {
    float seconds = 1.0f;
    in >> seconds;
    server.runFor(seconds);
  } else if (word == "var") {
    std::string name;
    in >> name;
    std::printf("%s = \"%s\"\n", name.c_str(), server.var(name).c_str());
  } else if (word == "load") {
    std::string path;
    in >> path;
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

}  // namespace

int main(int argc, char** argv) {
  std::string pluginPath = ZV_PLUGIN_PATH;
  std::string game = "cstrike";
  std::string script;
  std::string ini;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin" && i + 1 < argc) {
      pluginPath = argv[++i];
    } else if (arg == "--ini" && i + 1 < argc) {
      ini = argv[++i];
    } else if (arg == "--game" && i + 1 < argc) {
      game = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, argv[0]);
      return 0;
    } else {
      script = arg;
    }
  }

  zvsim::SourceServer server(game);
  server.setRecordObserver([](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    if (line.empty() || line.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  // Engine errors are printed, and the console goes on.
  server.setFailureCallback([](const std::string&) {});
  std::printf("game directory %s\n", server.gameDir().c_str());
  if (!ini.empty()) {
    std::ifstream in(ini, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", ini.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    server.writeGameFile("addons/zelvarin/zelvarin.ini", text.str());
  }
  std::string why;
  if (!server.load(pluginPath, &why)) std::printf("load failed: %s\n", why.c_str());

  std::ifstream file;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", script.c_str());
      return 1;
    }
  }
  std::istream& input = script.empty() ? std::cin : file;
  std::string line;
  while (std::getline(input, line)) {
    if (!script.empty()) std::printf("> %s\n", line.c_str());
    if (!runLine(server, line, pluginPath)) break;
  }
  server.unload(true);
  return server.violations().empty() ? 0 : 2;
}
