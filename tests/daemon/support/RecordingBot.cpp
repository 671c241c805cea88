/*
 * Stands in for the bot by storing each line the daemon sends as a kind, target and text under a
 * mutex. While a ConsoleCapture lives, it also routes the daemon's console lines into one list
 * shared across the process. Readers get copies taken under the matching lock, and the wait
 * helpers poll those copies through linktest::WaitUntil, so tests can wait for lines that worker
 * threads produce.
 */
#include "RecordingBot.h"

#include "DaemonConsole.h"
#include "LinkTestPeer.h"

namespace daemontest {

namespace {
// collect is handed to ZV_SetConsoleSink as a bare function, so the lines it gathers live here at
// namespace scope rather than in a ConsoleCapture.
std::mutex g_consoleMutex;
std::vector<std::string> g_console;
void collect(const char* line) {
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  g_console.emplace_back(line);
}
}  // namespace

bool RecordingBot::sendChannel(StringEx text) {
  record("channel", "", text);
  return true;
}

bool RecordingBot::sendPrivmsg(StringEx nick, StringEx text) {
  record("privmsg", nick, text);
  return true;
}

bool RecordingBot::sendNotice(StringEx nick, StringEx text) {
  record("notice", nick, text);
  return true;
}

void RecordingBot::record(const char* kind, const StringEx& target, const StringEx& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({kind, target, text});
}

std::vector<BotLine> RecordingBot::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool RecordingBot::waitForCount(std::size_t count) const {
  return linktest::WaitUntil([&] { return lines().size() >= count; });
}

bool RecordingBot::waitForText(const std::string& piece) const {
  return linktest::WaitUntil([&] {
    for (const BotLine& l : lines()) {
      if (l.text.find(piece) != std::string::npos) return true;
    }
    return false;
  });
}

void RecordingBot::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

// Empties the list before installing the sink so that counts taken through this capture start at
// zero.
ConsoleCapture::ConsoleCapture() {
  {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_console.clear();
  }
  ZV_SetConsoleSink(&collect);
}

ConsoleCapture::~ConsoleCapture() { ZV_SetConsoleSink(nullptr); }

std::vector<std::string> ConsoleCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  return g_console;
}

std::size_t ConsoleCapture::count(const std::string& piece) const {
  std::size_t n = 0;
  for (const std::string& l : lines()) n += l.find(piece) != std::string::npos ? 1 : 0;
  return n;
}

bool ConsoleCapture::waitFor(const std::string& piece, std::size_t times) const {
  return linktest::WaitUntil([&] { return count(piece) >= times; });
}

}  // namespace daemontest
