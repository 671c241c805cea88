// Fuzz target of the link packet handler.
//
// The input is split at line feeds into at most 16 packets, which an
// authenticated ContentSession handles one after the other, in front of the
// in-memory test engine with a few players in the game (names holding the
// characters the answers escape). The database is out of reach: the engine's
// game directory has no plug-in INI file, so every action finds it missing at
// once (not counted as a database failure) and does its engine work alone.
//
// Checked after each input: nothing crashed, no engine call came from the
// wrong thread, every server command the engine received has one of the
// shapes the link commands produce, and no client command was run.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ContentSession.h"
#include "CoreThreading.h"
#include "Database.h"
#include "Helpers.h"
#include "PlayerTable.h"
#include "TestEngine.h"
#include "md5.h"

namespace {

constexpr const char* kChallenge = "fuzz challenge";
constexpr int kMaxPackets = 16;

// Reads a decimal integer (optional minus sign) at pos; false when none.
bool readInt(const std::string& s, size_t& pos) {
  const size_t start = pos;
  if (pos < s.size() && s[pos] == '-') ++pos;
  const size_t digits = pos;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) != 0) ++pos;
  return pos > digits && pos - start <= 11;
}

bool readSteamId(const std::string& s, size_t& pos) {
  const size_t start = pos;
  while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) != 0 || s[pos] == '_' || s[pos] == ':')) {
    ++pos;
  }
  return pos > start && pos - start <= 63;
}

bool literal(const std::string& s, size_t& pos, const char* text) {
  const std::string t(text);
  if (s.compare(pos, t.size(), t) != 0) return false;
  pos += t.size();
  return true;
}

// "kickid <int>\n", "banid <int> <int> kick\n" or "banid <int> <steam id> kick\n".
bool allowedServerCommand(const std::string& command) {
  size_t pos = 0;
  if (literal(command, pos, "kickid "))
    return readInt(command, pos) && literal(command, pos, "\n") && pos == command.size();
  pos = 0;
  if (!literal(command, pos, "banid ") || !readInt(command, pos) || !literal(command, pos, " ")) return false;
  return readSteamId(command, pos) && literal(command, pos, " kick\n") && pos == command.size();
}

TestEngine* setUp() {
  zv::dbLibraryInit();
  auto* engine = new TestEngine("cstrike");
  engine->setFailureCallback([](const std::string&) { std::abort(); });
  HLPR_SetErrorLogPath(engine->errorLogPath().c_str());
  HLPR_SetWarningSink(&TestEngine::warningSink);
  zv_CreateManagers();
  engine->setCvar("zelvarin_ircbot_bangagtime", "30");
  engine->join(1, "Bad!Guy/x", "STEAM_0:0:5", 5);
  engine->join(2, "Other Player", "STEAM_0:1:6", 6);
  engine->join(3, "7even", "STEAM_0:0:7", 77);
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TestEngine* engine = setUp();

  ContentSession session;
  session.setChallenge(kChallenge);
  char digest[33];
  MD5String(kChallenge, digest);
  session.processMessage(StringEx("1!12!") + digest);

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int n = 0; n < kMaxPackets && start <= input.size(); ++n) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    // Texts never hold a NUL byte: the transport cuts a message at its first.
    std::string packet = input.substr(start, end - start);
    packet = packet.substr(0, packet.find('\0'));
    session.processMessage(StringEx(packet));
    start = end + 1;
  }

  engine->frame();
  for (const std::string& command : engine->serverCommands()) {
    if (!allowedServerCommand(command)) std::abort();
  }
  if (!engine->clientCommands().empty() || !engine->violations().empty()) std::abort();
  engine->clearRecords();
  return 0;
}
