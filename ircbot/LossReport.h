// What the IRC client was asked to do and did not: lines it did not send,
// WHOIS questions it did not ask and staff commands it did not carry out.
// Each is counted by its kind as it happens and said on the console in one
// line a minute at most, and once more when the connection's send queue
// stops (the daemon's stop report), so nothing is lost without a word:
//
//   Zelvarin IRCBot: Not sent or not carried out in the last 60 s: 2 automatic
//   replies held back by their limits; 3 commands dropped: no room to wait for
//   their WHOIS answer.
//
// Only the kinds with a count appear. The counters are safe from any thread;
// one thread (the send queue's) says the lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class LossReport {
 public:
  enum Kind {
    kRepliesWithheld,     // automatic replies the client held back by their limits
    kRepliesDropped,      // automatic replies dropped from the full send queue
    kMemberLinesDropped,  // lines to members not known as staff dropped for want of room in the send queue
    kLinesDropped,        // other lines dropped from the full send queue
    kLinesUnsent,         // lines still queued when the send queue stopped
    kLinesNotConnected,   // lines given while no send queue ran (not connected, or closing)
    kLinesNickGone,       // lines and answers dropped because the nick they were for left the channel
    kAnswersNoAccount,    // game servers' answers for a nick whose account the bot no longer knows
    kWhoisNotAsked,       // WHOIS questions dropped because nobody needs their answer any more
    // Commands that found no room to wait for their WHOIS answer, and those
    // whose answer did not come in time, apart by what the bot knew of their
    // sender: a nick last seen logged in to a staff account that holds the
    // right, a nick named like such an account, or any other nick.
    kStaffCommandsNoRoom,
    kStaffNameCommandsNoRoom,
    kCommandsNoRoom,
    kStaffCommandsOverdue,
    kStaffNameCommandsOverdue,
    kCommandsOverdue,
    kCommandsNickGone, // commands whose sender left the channel first
    kCommandsClosed,   // commands waiting when the bot left the channel or the connection closed
    // Commands of nicks the bot does not follow (not in its channel, or sent
    // while it was still reading the channel's names), on a network that
    // does not name each sender's account: ignored.
    kCommandsOutsideChannel,
    kKinds
  };
  static constexpr std::int64_t kIntervalMs = 60000;

  struct Counts {
    std::size_t n[kKinds] = {};
  };

  void count(Kind kind, std::size_t n = 1);

  // Starts the first interval at the time (the next line is due a minute on).
  void start(std::int64_t nowMs);
  // Says what was lost since the last line, when anything was: at most once
  // per kIntervalMs, unless final.
  void report(std::int64_t nowMs, bool final);

 private:
  mutable std::mutex mutex_;
  Counts totals_;               // under mutex_
  Counts reported_;             // under mutex_; the part already said
  std::int64_t lastReportMs_ = 0;  // under mutex_
};
