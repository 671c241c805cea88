// The bot as the link nodes see it, recording every line they send, and a
// capture of the daemon's console lines.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "IZelvarinBot.h"

namespace daemontest {

struct BotLine {
  std::string kind;  // "channel", "privmsg" or "notice"
  std::string target;
  std::string text;
  bool operator==(const BotLine& o) const { return kind == o.kind && target == o.target && text == o.text; }
};
// How a failed comparison shows a line.
inline void PrintTo(const BotLine& line, std::ostream* out) {
  *out << line.kind << " " << line.target << " :" << line.text;
}

class RecordingBot : public IZelvarinBot {
 public:
  bool sendChannel(StringEx text) override;
  bool sendPrivmsg(StringEx nick, StringEx text) override;
  bool sendNotice(StringEx nick, StringEx text) override;
  // An answer is recorded as a private message to its tag.
  bool sendReply(StringEx tag, StringEx text) override { return sendPrivmsg(tag, text); }

  std::vector<BotLine> lines() const;
  bool waitForCount(std::size_t count) const;
  // Waits for a line whose text contains the piece; true when one came.
  bool waitForText(const std::string& piece) const;
  void clear();

 private:
  void record(const char* kind, const StringEx& target, const StringEx& text);
  mutable std::mutex mutex_;
  std::vector<BotLine> lines_;
};

// Routes the daemon's console lines into a list while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::vector<std::string> lines() const;
  std::size_t count(const std::string& piece) const;
  bool waitFor(const std::string& piece, std::size_t times = 1) const;
};

}  // namespace daemontest
