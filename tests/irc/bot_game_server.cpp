// A game server for the bot's network test, in a process of its own (the
// core and the daemon each carry their own link classes and their own flavour
// of the common library, so they never share a process): the core on the
// in-memory test engine, with a fresh database on the private MariaDB server,
// its link listener on 127.0.0.1, a staff member "Admin" (slot 1, ban right)
// and the players "bob" (slot 2, user id 12) and "Player5" (slot 3, user id 5).
//
//   bot_game_server PORT KEY CHALLENGE SERVERID
//
// Standard output: "listening" once the listener is up, then one line
// "command: <text>" per engine server command, in order.
// Standard input: "ban" makes Admin type "zv_ban bob 30 spam"; "quit" or the
// end of the input ends the program.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CoreHarness.h"
#include "CoreThreading.h"
#include "Database.h"
#include "FunctionManager.h"
#include "ListenServer.h"
#include "PlayerManager.h"
#include "TestDatabase.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void loadStaffFromDatabase() {
  zv::CoreLock lock;
  MYSQL* connection = nullptr;
  if (!UTIL_OpenSQL(connection)) {
    say("error: no database");
    return;
  }
  pm->populateUsers(connection);
  mysql_close(connection);
}

bool typeAsAdmin(TestEngine& eng, const std::string& name, const std::string& args) {
  zv::CoreLock lock;
  int argc = 1;
  bool inWord = false;
  for (char c : args) {
    if (c != ' ' && !inWord) ++argc;
    inWord = c != ' ';
  }
  return fm->dispatchClientCommand(eng.player(1), StringEx(name.c_str()), argc, StringEx(args.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT KEY CHALLENGE SERVERID\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int serverId = std::atoi(argv[4]);

  CoreHarness harness;
  std::string why;
  std::unique_ptr<TestDatabase> db = harness.openDatabase(why);
  if (!db) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  TestEngine& eng = harness.eng();
  eng.setCvar("zelvarin_serverid", argv[4]);
  const int serverBit = 1 << (serverId - 1);
  db->exec("INSERT INTO staff (id, playername, ircauth) VALUES (1, 'Admin', 'adminacct')");
  db->exec("INSERT INTO steamids (staffid, steamid) VALUES (1, 'STEAM_0:0:1')");
  db->exec("INSERT INTO usergroups (id, userlevel) VALUES (1, 16)");
  db->exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (1, 1, " + std::to_string(serverBit) + ")");
  loadStaffFromDatabase();
  eng.join(1, "Admin", "STEAM_0:0:1", 11);
  eng.join(2, "bob", "STEAM_0:1:2", 12);
  eng.join(3, "Player5", "STEAM_0:1:5", 5);
  eng.clearRecords();

  ListenServer* listener = nullptr;
  {
    zv::CoreLock lock;
    listener = ls;
  }
  listener->setIP("127.0.0.1");
  listener->setPort(port);
  listener->setKey(argv[2]);
  listener->setChallenge(argv[3]);
  if (!listener->connectServer()) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 2;
  }
  say("listening");

  size_t printed = 0;
  std::string input;
  for (;;) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 20) > 0) {
      char buffer[256];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) break;
      input.append(buffer, static_cast<size_t>(n));
    }
    size_t end;
    bool quit = false;
    while ((end = input.find('\n')) != std::string::npos) {
      const std::string line = input.substr(0, end);
      input.erase(0, end + 1);
      if (line == "quit") quit = true;
      if (line == "ban" && !typeAsAdmin(eng, "zv_ban", "bob 30 spam")) say("error: ban refused");
    }
    if (quit) break;
    eng.frame();
    const std::vector<std::string> commands = eng.serverCommands();
    for (; printed < commands.size(); ++printed) {
      std::string text = commands[printed];
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      say("command: " + text);
    }
  }
  listener->closeServer();
  return 0;
}
