// The WHOIS worker of the IRC client: whom the network is to be asked about,
// why and in which order, and the staff commands that wait for the answers.
//
// It has no thread of its own: the IRC send queue's thread is the worker.
// When the pace lets a line out and the WHOIS lanes' turn comes, that thread
// takes the next question here, under the send queue's lock (IrcSendQueue),
// so the order of the lanes holds on any clock and no question waits for a
// poll. The receive worker queues questions and commands and hands in the
// answers and the nick changes. One lock guards everything here, and nothing
// here calls out while holding it (but to count a loss).
//
// A nick waits at most once, and one answer serves every reason it waits for:
//   - a routine question: the channel list wants the nick's account (names
//     list, JOIN, mode change);
//   - its waiting commands (WaitingCommands): the question waits from the
//     first of them until it goes out; commands that come while it is out
//     wait for the same answer.
// Order:
//   1. staff: commands that hold the standing kStaff (the nick was last seen
//      logged in to an account that holds the right). These do not wait for
//      the interval: the send queue lets them out in turn with the staff's
//      lines.
//   Then, one question per interval (a second), the first of:
//   2. commands of nicks the network has not been asked about since they
//      joined or took their nick, the newest nick first: a crowd that came
//      before, whatever names it bears, cannot keep a staff member who joins
//      after it waiting for all of its questions. (A staff account's name,
//      kStaffName, counts for room only.) These may be a staff member's too:
//      the send queue lets them take the staff questions' turn when none
//      waits (newOnly);
//   3. routine questions, in the order they came;
//   4. commands of nicks answered since then, the one answered longest ago
//      first, and none sooner than kReaskAfterMs after its last answer: a
//      crowd that keeps sending commands is asked about in turn, behind
//      everyone new, at the ordinary pace, whatever its names, and one nick
//      that keeps sending them draws one question per kReaskAfterMs at most
//      (its commands wait for it, within their time).
// A nick that joins or takes a nick is new again (whoever holds it now may be
// somebody else); a command of a nick answered since then holds kAnswered,
// whatever its name, unless it holds kStaff.
//
// Pruned and bounded: a nick that leaves takes its question and its commands
// with it; a nick change carries them to the new nick, where the question is
// asked again (an answer about the old nick says nothing of its new holder);
// a question whose commands are all gone (overdue, displaced) and that is no
// routine one is dropped. At most kMaxRoutine routine questions wait; what
// was answered is remembered for kMaxAnswered nicks (the oldest answer is
// forgotten first). Every command and question dropped is counted in the
// LossReport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "LossReport.h"
#include "StringEx.h"
#include "WaitingCommands.h"

class WhoisThread {
 public:
  using Standing = WaitingCommands::Standing;
  using Callback = WaitingCommands::Callback;

  static constexpr int kDefaultIntervalMs = 1000;
  static constexpr std::size_t kMaxRoutine = 1024;
  static constexpr std::size_t kMaxAnswered = 4096;
  static constexpr std::int64_t kReaskAfterMs = 10000;

  explicit WhoisThread(LossReport& losses) : losses_(losses) {}

  // The least time between two questions that are not staff's.
  void setInterval(int milliseconds);

  // A routine question about the nick (names list, mode change), at nowMs.
  void queueRoutine(const StringEx& nick, std::int64_t nowMs);
  // The nick joined the channel: it is new, and asked about routinely unless
  // the JOIN named its account (ask false).
  void joined(const StringEx& nick, bool ask, std::int64_t nowMs);
  // A command of the nick waits for its account until deadlineMs; standing
  // is what the bot knows of the nick (kNew, kStaffName or kStaff). False
  // when it found no room (counted).
  bool addCommand(const StringEx& nick, Standing standing, std::int64_t nowMs, std::int64_t deadlineMs,
                  Callback then);
  // The network's answer about the nick ended at nowMs: the commands that
  // waited for it, in the order they came.
  std::vector<Callback> answered(const StringEx& nick, std::int64_t nowMs);
  // The nick's question and commands follow it to its new nick, at nowMs.
  void renamed(const StringEx& oldNick, const StringEx& newNick, std::int64_t nowMs);
  // The nick left: its question and commands go (counted).
  void left(const StringEx& nick);
  // Everything goes: the commands are counted as why.
  void clear(LossReport::Kind why);
  // Drops the commands whose time ran out by nowMs (counted).
  void dropOverdue(std::int64_t nowMs);
  std::size_t waitingCommands() const;

  // The send queue's thread, under its lock.
  // True when a staff question waits.
  bool staffQuestionWaits(std::int64_t nowMs);
  // Takes the first staff question; false when none waits.
  bool takeStaffQuestion(std::int64_t nowMs, StringEx& nick);
  // When the next other question may go: -1 when none waits, nowMs or
  // later when one does (the interval since the last one). newOnly: only
  // the commands of nicks never asked about (order 2 above).
  std::int64_t nextQuestionAt(std::int64_t nowMs, bool newOnly = false);
  // Takes the first other question at nowMs, in a turn of the pace that
  // opened at slotMs; false when none may go. The interval to the next one
  // runs from when this one could have gone first (its turn, its interval,
  // its coming), not from when the thread got to it: a thread that is a few
  // milliseconds late never lets the next turn go to a line behind it.
  bool takeQuestion(std::int64_t nowMs, std::int64_t slotMs, StringEx& nick, bool newOnly = false);

 private:
  struct Nick {
    bool routine = false;    // a routine question waits
    bool out = false;        // the question for its commands went out
    std::uint64_t order = 0; // when its question was queued
    std::int64_t since = 0;  // since when its question waits
  };
  // Under lock_.
  void dropOverdueLocked(std::int64_t nowMs);
  // The nick's entry goes when nothing waits for it any more; a command
  // question that was never asked is counted.
  void pruneLocked(const StringEx& nick);
  bool commandQuestionLocked(const StringEx& nick, const Nick& n) const;
  bool isStaffQuestionLocked(const StringEx& nick, const Nick& n) const;
  // Which questions firstLocked looks at: the staff's, the others', or only
  // the others' for commands of nicks never asked about.
  enum class Questions { kStaff, kOthers, kNew };
  // The first of those questions that may go at nowMs; end when none. When
  // later is given, it gets the earliest time a question held back by
  // kReaskAfterMs may go (-1 when there is none).
  std::unordered_map<StringEx, Nick, StringHasher>::iterator firstLocked(Questions which, std::int64_t nowMs,
                                                                          std::int64_t* later = nullptr);
  // Takes the question; when it waited since.
  std::int64_t takeLocked(std::unordered_map<StringEx, Nick, StringHasher>::iterator it, StringEx& nick);
  void queueRoutineLocked(const StringEx& nick, std::int64_t nowMs);
  void noteAnsweredLocked(const StringEx& nick, std::int64_t nowMs);

  LossReport& losses_;
  mutable std::mutex lock_;
  int intervalMs_ = kDefaultIntervalMs;  // under lock_
  bool asked_ = false;                   // under lock_; a question of the others went out
  std::int64_t lastAskedMs_ = 0;         // under lock_; when it could have gone first
  std::uint64_t nextOrder_ = 0;          // under lock_
  std::size_t routine_ = 0;              // under lock_; routine questions waiting
  std::unordered_map<StringEx, Nick, StringHasher> nicks_;                  // under lock_
  std::unordered_map<StringEx, std::int64_t, StringHasher> answeredAt_;    // under lock_
  WaitingCommands commands_;                                               // under lock_
};
