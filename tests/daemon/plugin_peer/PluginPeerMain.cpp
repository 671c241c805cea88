// daemon_plugin_peer: a game server for the daemon's tests, in a process of
// its own. The plug-in core runs on the in-memory test engine with its own
// link listener (ContentSession per connection) on a loopback port; the
// daemon under test connects to it like to a real game server. The two
// flavours of the common library never meet in one process this way.
//
// Usage: daemon_plugin_peer <key> <challenge> <map> [database]
// With "database" the core gets a fresh database on the tests' private
// MariaDB server (its rows can be read there; the name is printed first as
// "DATABASE <name>").
// Players in the game: slot 1 "Bob" STEAM_0:0:5 (user id 5), slot 2
// "Al!ce/x" STEAM_0:0:6 (user id 6), slot 3 "Carl" STEAM_0:0:7 (user id 7),
// slot 4 "NONE" STEAM_0:0:8 (user id 8), and names in other scripts: slot 5
// Chinese (UTF-8) STEAM_0:0:9 (user id 9), slot 6 Cyrillic (UTF-8)
// STEAM_0:0:10 (user id 10), slot 7 "M\xFCller" in latin1 STEAM_0:0:11 (user
// id 11).
// Standard output, one line each: "PORT <n>" once listening, then "NAMED
// SLOT HEX" for every rename done, "CMD <server command>" for every server
// command the engine ran, "LOG <line>" for every server log line, and
// "VIOLATION <what>" for every engine violation. Reads standard input, one
// command a line: "name SLOT HEX" renames the player in the slot to the
// bytes the hexadecimal digits spell (any bytes: line breaks, control
// bytes), as a player renames himself; "quit", or the end of the input,
// ends it (exit status 0).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "LinkTestPeer.h"
#include "ListenServer.h"
#include "Lifecycle.h"
#include "TestDatabase.h"

namespace {

// The bytes that pairs of hexadecimal digits spell ("0d41" is "\rA").
std::string FromHex(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

void Emit(const std::string& kind, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::printf("%s %s\n", kind.c_str(), text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "database") == 0)) {
    std::fprintf(stderr, "usage: %s <key> <challenge> <map> [database]\n", argv[0]);
    return 2;
  }
  CoreHarness harness;
  TestEngine& eng = harness.eng();
  std::unique_ptr<TestDatabase> db;
  if (argc == 5) {
    std::string why;
    db = harness.openDatabase(why);
    if (db == nullptr) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 2;
    }
    Emit("DATABASE", db->name());
  }
  eng.setFailureCallback([](const std::string& what) { Emit("VIOLATION", what); });
  eng.setCvar("zelvarin_serverid", "1");
  eng.setCvar("zelvarin_ircbot_bangagtime", "30");
  eng.mapStart(argv[3]);
  eng.join(1, "Bob", "STEAM_0:0:5", 5);
  eng.join(2, "Al!ce/x", "STEAM_0:0:6", 6);
  eng.join(3, "Carl", "STEAM_0:0:7", 7);
  eng.join(4, "NONE", "STEAM_0:0:8", 8);
  eng.join(5, "\xE5\xBC\xA0\xE4\xBC\x9F\xE7\x8E\x8B\xE8\x8A\xB3", "STEAM_0:0:9", 9);
  eng.join(6, "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9", "STEAM_0:0:10", 10);
  eng.join(7, "M\xFCller", "STEAM_0:0:11", 11);
  eng.frame();
  eng.clearRecords();

  ListenServer* listener = nullptr;
  {
    zv::CoreLock lock;
    listener = ls;
  }
  if (listener == nullptr) return 1;
  listener->setIP("127.0.0.1");
  listener->setKey(argv[1]);
  listener->setChallenge(argv[2]);
  int port = 0;
  for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
    const int candidate = linktest::FreePort();
    listener->setPort(candidate);
    if (listener->connectServer()) port = candidate;
  }
  if (port == 0) return 1;
  Emit("PORT", std::to_string(port));

  std::size_t reported = 0;
  std::size_t logged = 0;
  std::string input;
  for (;;) {
    pollfd p{};
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    if (::poll(&p, 1, 5) > 0) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
    }
    bool quit = false;
    for (std::size_t eol; !quit && (eol = input.find('\n')) != std::string::npos;) {
      const std::string line = input.substr(0, eol);
      input.erase(0, eol + 1);
      int slot = 0;
      char hex[512] = {};
      if (std::sscanf(line.c_str(), "name %d %511s", &slot, hex) == 2) {
        eng.setName(slot, FromHex(hex));
        Emit("NAMED", line.substr(5));
      } else {
        quit = line == "quit";
      }
    }
    if (quit) break;
    // The link commands queue their engine calls for the engine thread.
    eng.frame();
    const std::vector<std::string> commands = eng.serverCommands();
    for (; reported < commands.size(); ++reported) Emit("CMD", commands[reported]);
    const std::vector<std::string> logs = eng.logLines();
    for (; logged < logs.size(); ++logged) Emit("LOG", logs[logged]);
  }
  return 0;
}
