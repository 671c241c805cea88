// A walk through one evening on a game server, driven by the in-memory engine
// the core's tests use: the map starts and reloads staff, filters, restricted
// tags, advertisements and bans from the database; players join (one with a
// banned clan tag), chat (filtered, flooding), a staff member bans a player,
// and an IRC daemon stand-in talks to the server over the encrypted link.
//
// Everything the engine would show (server commands, chat, console lines,
// server log) and the database rows written are printed as they happen, and
// the kicks and bans are carried out (the player leaves) as a server does.
// The engine keeps running frames while the database worker reads or
// writes, as a server does: the map's lists are in before the players join,
// and the rows are written before they are shown. Each step is checked once
// it has played; a step that did not happen ends the demo with exit status 1
// and a line naming it and what was missing.
//
// Needs the private MariaDB server (scripts/demo.sh starts one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Aes.h"
#include "CoreHarness.h"
#include "CoreThreading.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "ListenServer.h"
#include "MessageSplitter.h"
#include "TestDatabase.h"
#include "TestEngine.h"
#include "md5.h"

namespace {

// Key texts without blanks: the INI reader drops blanks inside values.
const char* const kLinkKey = "demo-link-key";
const char* const kChallenge = "demo-challenge";

// Prints what the engine recorded since the last call.
class Transcript {
 public:
  explicit Transcript(TestEngine& eng) : eng_(eng) {}

  void step(const std::string& title) {
    flush();
    std::cout << "\n== " << title << "\n";
  }

  void flush() {
    eng_.frame();
    printNew(eng_.logLines(), logSeen_, "log     ");
    printNew(eng_.serverCommands(), commandSeen_, "server  ");
    const std::vector<TestEngine::Print> prints = eng_.prints();
    for (; printSeen_ < prints.size(); ++printSeen_) {
      const TestEngine::Print& p = prints[printSeen_];
      const std::string who = p.slot == TestEngine::kAll ? "all" : "slot " + std::to_string(p.slot);
      show(p.type == kPrintCenter ? "centre  " : "chat    ", who + ": " + p.text);
    }
    const std::vector<TestEngine::ConsolePrint> console = eng_.consolePrints();
    for (; consoleSeen_ < console.size(); ++consoleSeen_) {
      show("console ", "slot " + std::to_string(console[consoleSeen_].slot) + ": " + console[consoleSeen_].text);
    }
    const std::vector<TestEngine::ClientCommand> client = eng_.clientCommands();
    for (; clientSeen_ < client.size(); ++clientSeen_) {
      show("client  ", "slot " + std::to_string(client[clientSeen_].slot) + ": " + client[clientSeen_].text);
    }
    const std::vector<TestEngine::HudMessage> hud = eng_.hudMessages();
    for (; hudSeen_ < hud.size(); ++hudSeen_) show("hud     ", hud[hudSeen_].text);
  }

 private:
  static void show(const char* kind, std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::cout << "  " << kind << " " << text << "\n";
  }
  static void printNew(const std::vector<std::string>& lines, size_t& seen, const char* kind) {
    for (; seen < lines.size(); ++seen) show(kind, lines[seen]);
  }

  TestEngine& eng_;
  size_t logSeen_ = 0, commandSeen_ = 0, printSeen_ = 0, consoleSeen_ = 0, clientSeen_ = 0, hudSeen_ = 0;
};

// A daemon stand-in: one link connection speaking the wire format with the
// common library's own cipher and message splitter.
class DaemonStandIn {
 public:
  bool connect(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~DaemonStandIn() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send(const std::string& packet) {
    unsigned char cipher[1025];
    int length = 0;
    if (AES_Encrypt(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<int>(packet.size()),
                    kLinkKey, cipher, length) != 1) {
      return;
    }
    std::cout << "  daemon   -> " << packet << "\n";
    ::send(fd_, cipher, static_cast<size_t>(length), MSG_NOSIGNAL);
  }

  // Waits for count answers (or two seconds) while the engine keeps running
  // its frames, and prints them; answers() keeps every one.
  void expect(TestEngine& eng, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (received_.size() < count && std::chrono::steady_clock::now() < deadline) {
      eng.frame();
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      unsigned char buffer[1024];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      splitter_.feed(buffer, static_cast<size_t>(n), received_);
    }
    for (const std::string& answer : received_) std::cout << "  daemon   <- " << answer << "\n";
    answers_.insert(answers_.end(), received_.begin(), received_.end());
    received_.clear();
  }

  const std::vector<std::string>& answers() const { return answers_; }

 private:
  int fd_ = -1;
  MessageSplitter splitter_{StringEx(kLinkKey)};
  std::vector<std::string> received_;
  std::vector<std::string> answers_;
};

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the Source say hook does with a chat line before the engine shows
// it. True when the engine shows the line.
bool say(TestEngine& eng, int slot, const std::string& line) {
  std::cout << "  (slot " << slot << " says \"" << line << "\")\n";
  zv::CoreLock lock;
  player_t* p = eng.player(slot);
  if (!flm->canSpeak(p) || p->isGagged) return false;
  if (flm->needsToFilter(p, StringEx(line))) return false;
  StringEx text(line);
  text.trim();
  if (text.size() > 6 && text.compare(0, 6, "admin:") == 0) {
    fm->sayadmin(p, StringEx(text.substr(6)));
    return false;
  }
  std::cout << "  chat     shown: " << line << "\n";
  return true;
}

// A client console command, as the Source client-command callback hands it over.
void command(TestEngine& eng, int slot, const std::string& line) {
  std::cout << "  (slot " << slot << " types \"" << line << "\")\n";
  std::istringstream words(line);
  std::string name;
  words >> name;
  std::string args;
  std::getline(words, args);
  if (!args.empty() && args[0] == ' ') args.erase(0, 1);
  int argc = 1;
  std::istringstream count(args);
  for (std::string w; count >> w;) ++argc;
  zv::CoreLock lock;
  if (FunctionManager::isCommandName(name.c_str())) {
    fm->dispatchClientCommand(eng.player(slot), StringEx(name), argc, StringEx(args));
  }
}

// What a server does with the kicks and bans the core asks for ("kickid
// UID", "banid MINUTES UID kick"): the player leaves. The in-memory engine
// only records server commands, so the demo carries them out between steps.
class Kicks {
 public:
  explicit Kicks(TestEngine& eng) : eng_(eng) {}

  void carryOut() {
    const std::vector<std::string> commands = eng_.serverCommands();
    for (; seen_ < commands.size(); ++seen_) {
      std::istringstream words(commands[seen_]);
      std::string verb, first, second, third;
      words >> verb >> first >> second >> third;
      std::string userId;
      if (verb == "kickid") userId = first;
      if (verb == "banid" && third == "kick") userId = second;
      if (userId.empty() || userId.find_first_not_of("0123456789") != std::string::npos) continue;
      for (int slot = 1; slot <= kMaxClients; ++slot) {
        const TestEngine::Client client = eng_.client(slot);
        if (!client.connected || std::to_string(client.userId) != userId) continue;
        std::cout << "  engine   " << client.name << " (" << userId << ") leaves the server\n";
        eng_.disconnect(slot);
      }
    }
  }

 private:
  TestEngine& eng_;
  size_t seen_ = 0;
};

// True when one of the lines holds the text.
bool holds(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// What a step must have done: each missing thing is named.
class Checklist {
 public:
  Checklist& expect(bool happened, const std::string& what) {
    if (!happened) missing_ += (missing_.empty() ? "" : "; ") + what;
    return *this;
  }
  const std::string& missing() const { return missing_; }

 private:
  std::string missing_;
};

// One step of the scene: it plays, the database worker's work is done and
// handed to the engine, the transcript is printed, show() prints rows, and
// check() tells what did not happen ("" when all did).
struct Step {
  const char* name;   // named when the step fails
  const char* title;  // the transcript's heading
  std::function<void()> play;
  std::function<void()> show;
  std::function<std::string()> check;
};

void printRows(TestDatabase& db, const std::string& title, const std::string& sql) {
  std::cout << "  rows of " << title << ":\n";
  for (const TestDatabase::Row& row : db.query(sql)) {
    std::cout << "   ";
    for (const std::string& column : row) std::cout << " | " << column;
    std::cout << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!CoreHarness::databaseEnvironmentPresent(why)) {
    std::cerr << "zv_demo: " << why << "\n";
    return 1;
  }
  const std::string demoData = argc > 1 ? argv[1] : "db/demo_data.sql";
  const std::string data = readFile(demoData);
  if (data.empty()) {
    std::cerr << "zv_demo: cannot read " << demoData << "\n";
    return 1;
  }

  CoreHarness core;
  TestEngine& eng = core.eng();
  TestDatabase db;
  db.exec(data);
  const int port = freePort();
  db.writePluginIni(eng.gameDir(), "[Ircbot]\nIp = localhost\nPort = " + std::to_string(port) +
                                          "\nKey = " + kLinkKey + "\nChallenge = " + kChallenge +
                                          "\nEnabled = 1\n");
  eng.writeGameFile("mapcycle.txt", "de_dust2\ncs_office\nde_inferno\n");
  eng.setCvar("zelvarin_servercount", "2");
  eng.setCvar("zelvarin_csayrepeat", "120");

  Transcript out(eng);
  std::cout << "Zelvarin demo: database " << db.name() << ", link on 127.0.0.1:" << port << "\n";

  const auto rows = [&db](const std::string& sql) { return db.query(sql); };
  const auto serverDid = [&eng](const std::string& text) { return holds(eng.serverCommands(), text); };
  const auto logged = [&eng](const std::string& text) { return eng.containsLog(text); };
  std::map<std::string, bool> shown;  // chat lines the engine showed
  DaemonStandIn daemon;
  bool linked = false;

  Kicks kicks(eng);
  const std::vector<Step> scene = {
      {"map start", "Map de_dust2 starts; half a second later the core reloads everything from the database",
       [&] {
         eng.mapStart("de_dust2", 16);
         eng.runFor(2.0f);
       },
       [&] { std::cout << "  zelvarin.cfg:\n" << eng.readGameFile("cfg/zelvarin.cfg"); },
       [&] {
         return Checklist()
             .expect(eng.readGameFile("cfg/zelvarin.cfg").find("sv_gravity 800") != std::string::npos,
                     "the server's configuration lines in zelvarin.cfg")
             .expect(serverDid("exec zelvarin.cfg"), "exec zelvarin.cfg")
             .missing();
       }},
      {"players join", "Players join: Alice (staff), Bob, Carol, and [BAD]Mallory with a restricted clan tag",
       [&] {
         eng.join(1, "Alice", "STEAM_0:1:1001", 11);
         eng.join(2, "Bob", "STEAM_0:0:3003", 12);
         eng.join(3, "Carol", "STEAM_0:1:4004", 13);
         eng.join(4, "[BAD]Mallory", "STEAM_0:0:5005", 14);
       },
       nullptr,
       [&] {
         return Checklist()
             .expect(logged("Player STEAM_0:1:1001 connected with level 65534."), "Alice joins with her staff level")
             .expect(logged("[BAD]Mallory was banned for using a restricted tag") && serverDid("banid 0 14 kick"),
                     "[BAD]Mallory banned for the clan tag")
             .missing();
       }},
      {"chat filter", "Chat passes the filter: one line is dropped, one is replaced by the player's client",
       [&] {
         for (const char* line : {"carol is cheating", "what a noob"}) shown[line] = say(eng, 2, line);
         shown["good game"] = say(eng, 3, "good game");
       },
       nullptr,
       [&] {
         return Checklist()
             .expect(!shown["carol is cheating"] && !holds(eng.clientCommandsOf(2), "cheating"),
                     "\"carol is cheating\" dropped")
             .expect(!shown["what a noob"] && holds(eng.clientCommandsOf(2), "say I appreciate my opponents"),
                     "\"what a noob\" replaced")
             .expect(shown["good game"], "\"good game\" shown")
             .missing();
       }},
      {"flood", "Carol floods the chat: warned on lines 6 and 7, kicked on line 8",
       [&] {
         eng.advance(5.0f);  // a fresh flood window
         for (int i = 1; i <= 8; ++i) shown["spam " + std::to_string(i)] = say(eng, 3, "spam " + std::to_string(i));
       },
       nullptr,
       [&] {
         bool firstSeven = true;
         for (int i = 1; i <= 7; ++i) firstSeven = firstSeven && shown["spam " + std::to_string(i)];
         return Checklist()
             .expect(firstSeven && !shown["spam 8"], "lines 1 to 7 shown, line 8 not")
             .expect(eng.countLog("Carol has been warned for flooding the server.") == 2, "two warnings")
             .expect(logged("Carol was kicked for flooding the server.") && serverDid("kickid 13"), "Carol kicked")
             .missing();
       }},
      {"staff commands", "Carol comes back; Alice bans Bob for 30 minutes, his friend Carol asks for help",
       [&] {
         eng.join(3, "Carol", "STEAM_0:1:4004", 15);
         command(eng, 1, "zv_ban bob 30 spamming the chat");
         command(eng, 3, "zv_kick alice nope");  // no right: left to the engine, no answer
         say(eng, 3, "admin: bob got banned?");
       },
       [&] {
         printRows(db, "banned",
                   "SELECT id, steamid, name, time, status, server, action, reason FROM banned ORDER BY id");
         printRows(db, "logged", "SELECT action, admin_name, target_name, text FROM logged ORDER BY id");
       },
       [&] {
         using Rows = std::vector<TestDatabase::Row>;
         return Checklist()
             .expect(serverDid("banid 30 12 kick"), "Bob banned for 30 minutes (banid 30 12 kick)")
             .expect(rows("SELECT name, time, status, server, admin_steamid, reason FROM banned "
                          "WHERE steamid = 'STEAM_0:0:3003'") ==
                         Rows{{"Bob", "30", "12", "1", "STEAM_0:1:1001", "spamming the chat"}},
                     "Bob's banned row")
             .expect(rows("SELECT action, admin_name, target_name FROM logged WHERE target_steamid = "
                          "'STEAM_0:0:3003'") == Rows{{"1", "Alice", "Bob"}},
                     "the logged row of Alice's ban")
             .expect(!serverDid("kickid 11"), "Carol's zv_kick refused")
             .expect(holds(eng.chatTo(1), "(Message to Admin) from Carol"), "Carol's message reaching Alice")
             .missing();
       }},
      {"IRC daemon", "The IRC daemon connects over the encrypted link, authenticates and gives commands",
       [&] {
         linked = daemon.connect(port);
         if (!linked) return;
         char digest[33];
         MD5String(kChallenge, digest);
         daemon.send(std::string("1!12!") + digest);
         daemon.expect(eng, 1);
         daemon.send("#staff!6!NONE");
         daemon.send("#staff!7!NONE");
         daemon.send("#staff!11!NONE");
         daemon.expect(eng, 3);
         daemon.send("#staff!9!carol flooding the chat");
         daemon.expect(eng, 1);
       },
       nullptr,
       [&] {
         const std::vector<std::string>& answers = daemon.answers();
         return Checklist()
             .expect(linked, "the link listener reached")
             .expect(holds(answers, "1!12!~VALID~"), "the daemon authenticated")
             .expect(holds(answers, "#staff!6!de_dust2") && holds(answers, "#staff!7!cs_office"),
                     "the current and next map answered")
             .expect(std::find(answers.begin(), answers.end(), "#staff!11!Players: Alice (11), Carol (15)") !=
                         answers.end(),
                     "the player list without the players kicked or banned")
             .expect(holds(answers, "#staff!9!Carol") &&
                         !rows("SELECT id FROM gagged WHERE steamid = 'STEAM_0:1:4004'").empty(),
                     "Carol gagged from IRC, with her gagged row")
             .missing();
       }},
      {"next map", "Map end, and the next map: bans given tonight are applied by the synchronisation",
       [&] {
         eng.mapEnd();
         eng.mapStart("cs_office", 16);
         eng.runFor(2.0f);
       },
       [&] { printRows(db, "banned", "SELECT id, steamid, time, status, server, action FROM banned ORDER BY id"); },
       [&] {
         return Checklist()
             .expect(serverDid("banid 0 STEAM_0:0:666") &&
                         rows("SELECT action FROM banned WHERE steamid = 'STEAM_0:0:666'") ==
                             std::vector<TestDatabase::Row>{{"1"}},
                     "server 2's earlier ban applied here")
             .missing();
       }},
  };

  for (const Step& step : scene) {
    out.step(step.title);
    step.play();
    const bool settled = core.settleDatabase();
    out.flush();
    kicks.carryOut();
    if (step.show) step.show();
    const std::string missing = settled ? step.check() : "the database worker did not come to rest";
    if (!missing.empty()) {
      std::cout << std::flush;
      std::cerr << "\nzv_demo: step \"" << step.name << "\" did not happen: " << missing << "\n";
      return 1;
    }
  }

  std::cout << "\nDemo finished: every step happened.\n";
  return 0;
}
