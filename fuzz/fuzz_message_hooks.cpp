// Fuzz target of the Half-Life 1 plug-in's user-message hooks and parsers.
//
// The plug-in is linked in and attached to the simulated Metamod server (as
// its unit tests run it), on a Counter-Strike map with four players in the
// game and a spawn point of each side. Each input starts the map again and
// is then read as lines; each line is one message the game sends, or a
// change of the game's own state:
//
//   all TeamInfo b1 tCT                    a message to everybody
//   one2 ShowMenu s3 c-1 b0 t#Team_Select  a message to the client in slot 2
//   bc DeathMsg b1 b2 b0 tak47             a broadcast (MSG_BROADCAST)
//   bal 1 / cz 1                           zelvarin_teambalance, zelvarin_czbot_control
//   team 3 2 6                             the game's team and model of slot 3
//   proxy 4                                slot 4 is a relay spectator
//   menu 1 2                               slot 1 answers the menu he sees with key 2
//   czero                                  (first line only) a Condition Zero server
//
// A field is a kind letter and its value: b byte, c char, s short, l long,
// e entity (a number), a angle, o coordinate (a real), t text (the rest of
// the word, possibly empty). A message of a name the game does not have, to
// a slot without a client, or over the engine's 192 bytes, is not sent: a
// real engine refuses those from any game.
//
// Checked after each input: nothing crashed or read out of bounds (address
// and undefined-behaviour sanitizers), the simulated engine saw nothing a
// real engine punishes (a message begun inside another, a call through a
// slot it does not serve, a message to a client who is not there, ...: each
// aborts), and every tracked team is one the plug-in knows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CoreThreading.h"
#include "Exports.h"
#include "HlServer.h"
#include "PlayerTable.h"

namespace {

constexpr int kPlayers = 4;
constexpr size_t kMostLines = 64;

// The game directory: a path where no plug-in INI file can be, so that the
// plug-in opens no database and no link.
std::string gameDirOf(const char* game) { return std::string("/nonexistent-zelvarin-fuzz/") + game; }

hlsim::HlServer& server() {
  static hlsim::HlServer* instance = [] {
    hlsim::HlServer::EntryPoints entries;
    entries.give = GiveFnptrsToDll;
    entries.query = Meta_Query;
    entries.attach = Meta_Attach;
    entries.detach = Meta_Detach;
    hlsim::HlServer::Options options;
    options.gameDir = gameDirOf("cstrike");
    auto* s = new hlsim::HlServer(entries, options);
    if (!s->load()) std::abort();
    s->activate("de_dust", 32);
    for (int slot = 1; slot <= kPlayers; ++slot) {
      s->join(slot, "Player" + std::to_string(slot), "STEAM_0:0:" + std::to_string(slot));
    }
    return s;
  }();
  return *instance;
}

// Bytes a field takes in the message, as the engine counts them.
size_t fieldBytes(const hlsim::Field& f) {
  switch (f.kind) {
    case hlsim::FieldKind::Byte:
    case hlsim::FieldKind::Char:
    case hlsim::FieldKind::Angle: return 1;
    case hlsim::FieldKind::Short:
    case hlsim::FieldKind::Coord:
    case hlsim::FieldKind::Entity: return 2;
    case hlsim::FieldKind::Long: return 4;
    case hlsim::FieldKind::String: return f.text.size() + 1;
  }
  return 0;
}

int numberOf(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

bool fieldOf(const std::string& word, hlsim::Field& out) {
  if (word.empty()) return false;
  const std::string rest = word.substr(1);
  switch (word[0]) {
    case 'b': out = {hlsim::FieldKind::Byte, numberOf(rest)}; return true;
    case 'c': out = {hlsim::FieldKind::Char, numberOf(rest)}; return true;
    case 's': out = {hlsim::FieldKind::Short, numberOf(rest)}; return true;
    case 'l': out = {hlsim::FieldKind::Long, numberOf(rest)}; return true;
    case 'e': out = {hlsim::FieldKind::Entity, numberOf(rest)}; return true;
    case 'a': out = {hlsim::FieldKind::Angle, 0, static_cast<float>(std::atof(rest.c_str()))}; return true;
    case 'o': out = {hlsim::FieldKind::Coord, 0, static_cast<float>(std::atof(rest.c_str()))}; return true;
    case 't': out = {hlsim::FieldKind::String, 0, 0.0f, rest}; return true;
    default: return false;
  }
}

bool slotInGame(int slot) { return slot >= 1 && slot <= kPlayers; }

void runLine(hlsim::HlServer& s, const std::string& line) {
  std::istringstream in(line);
  std::string where;
  if (!(in >> where)) return;
  std::string a;
  std::string b;
  if (where == "bal" || where == "cz") {
    if (in >> a) s.setCvar(where == "bal" ? "zelvarin_teambalance" : "zelvarin_czbot_control", a);
    return;
  }
  if (where == "team") {
    std::string c;
    if (in >> a >> b >> c && slotInGame(numberOf(a))) s.setPrivateTeamAndModel(numberOf(a), numberOf(b), numberOf(c));
    return;
  }
  if (where == "menu") {
    // The player's menu answer: the plug-in's command hook, then the game's
    // own team or class choice with the messages it sends.
    if (in >> a >> b && slotInGame(numberOf(a))) s.clientCommand(numberOf(a), "menuselect " + std::to_string(numberOf(b)));
    return;
  }
  if (where == "proxy") {
    if (in >> a && slotInGame(numberOf(a))) s.setFlags(numberOf(a), FL_CLIENT | FL_PROXY);
    return;
  }
  int destination = 0;
  int target = 0;
  if (where == "all") {
    destination = MSG_ALL;
  } else if (where == "bc") {
    destination = MSG_BROADCAST;
  } else if (where.compare(0, 3, "one") == 0) {
    destination = MSG_ONE;
    target = numberOf(where.substr(3));
    if (!slotInGame(target)) return;
  } else {
    return;
  }
  std::string name;
  if (!(in >> name) || s.userMessageId(name) == 0) return;
  std::vector<hlsim::Field> fields;
  size_t bytes = 0;
  std::string word;
  hlsim::Field f;
  while (in >> word) {
    if (!fieldOf(word, f)) continue;
    bytes += fieldBytes(f);
    if (bytes > static_cast<size_t>(kMaxUserMessagePayload)) break;
    fields.push_back(f);
  }
  s.gameMessage(destination, name, target, fields);
}

bool knownTeam(int team) { return team == 0 || (team >= 1 && team <= 4) || team == 600; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hlsim::HlServer& s = server();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::istringstream in(input);
  for (std::string line; lines.size() < kMostLines && std::getline(in, line);) lines.push_back(line);

  // The map starts again: every input begins from the same state.
  s.setCvar("zelvarin_teambalance", "0");
  s.setCvar("zelvarin_czbot_control", "0");
  s.setGameDir(gameDirOf(!lines.empty() && lines[0] == "czero" ? "czero" : "cstrike"));
  s.changeLevel("de_dust");
  s.addEntity("info_player_deathmatch", 800, 0, 0);
  s.addEntity("info_player_start", -800, 0, 0);
  s.clearRecords();

  for (const std::string& line : lines) runLine(s, line);

  {
    zv::CoreLock lock;
    for (int slot = 1; slot <= kPlayers; ++slot) {
      if (!knownTeam(players[slot].team)) {
        std::fprintf(stderr, "slot %d tracks team %d\n", slot, players[slot].team);
        std::abort();
      }
    }
  }
  for (int slot = 1; slot <= kPlayers; ++slot) s.setFlags(slot, FL_CLIENT);
  s.clearRecords();
  return 0;
}
