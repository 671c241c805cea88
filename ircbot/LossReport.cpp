/*
 * Counts losses by kind under one lock and turns the counts not yet said into one console line.
 * count adds to running totals, start sets when the first interval began, and report compares the
 * totals with the part already said. kPhrases needs one phrase per Kind, in the enum's order.
 */
#include "LossReport.h"

#include <string>

#include "DaemonConsole.h"

namespace {

// What each kind is called in the console line.
const char* const kPhrases[LossReport::kKinds] = {
    "automatic replies held back by their limits",
    "automatic replies dropped from the full send queue",
    "lines to members dropped: no room for them in the send queue",
    "other lines dropped from the full send queue",
    "lines still queued when the connection closed",
    "lines not sent: no connection to the IRC server at the time",
    "lines dropped: the nick they were for left the channel",
    "answers of game servers dropped: the nick they were for is logged in to no account the bot knows",
    "WHOIS questions not asked: their nick left, or no command waits for the answer any more",
    "staff commands dropped: no room to wait for their WHOIS answer",
    "commands of nicks named like staff accounts dropped: no room to wait for their WHOIS answer",
    "commands dropped: no room to wait for their WHOIS answer",
    "staff commands dropped: no WHOIS answer in time",
    "commands of nicks named like staff accounts dropped: no WHOIS answer in time",
    "commands dropped: no WHOIS answer in time",
    "commands dropped: their sender left the channel before the WHOIS answer",
    "commands dropped: the bot left the channel or lost the connection before the WHOIS answer",
    "commands from nicks outside the channel ignored (or sent before the bot had the channel's names)",
};

}  // namespace

void LossReport::count(Kind kind, std::size_t n) {
  // A zero count returns before taking the lock.
  if (n == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  totals_.n[kind] += n;
}

void LossReport::start(std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  lastReportMs_ = nowMs;
}

void LossReport::report(std::int64_t nowMs, bool final) {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A call that is not final, made within a minute of the last line, does nothing; a final call
    // ignores the interval.
    if (!final && nowMs - lastReportMs_ < kIntervalMs) return;
    // Whole seconds since the last line, rounded down: 61500 ms gives 61.
    const long long seconds = static_cast<long long>((nowMs - lastReportMs_) / 1000);
    lastReportMs_ = nowMs;
    for (int kind = 0; kind < kKinds; ++kind) {
      // Totals only grow, so the difference is what came since the last line: a total of 7 with 4
      // reported gives 3.
      const std::size_t news = totals_.n[kind] - reported_.n[kind];
      if (news == 0) continue;
      line += line.empty() ? "" : "; ";
      line += std::to_string(news) + " " + kPhrases[kind];
    }
    // The counts are marked said and the interval restarts even when nothing is printed, so a
    // quiet minute gives no line.
    reported_ = totals_;
    if (line.empty()) return;
    line = "Zelvarin IRCBot: Not sent or not carried out in the last " + std::to_string(seconds) + " s: " + line + ".";
  }
  // Printed after the lock is released, so counting on other threads never waits on the console.
  ZV_ConsolePrint("%s", line.c_str());
}
