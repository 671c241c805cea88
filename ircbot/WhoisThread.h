// The WHOIS worker of the IRC client: whom the network is to be asked about,
// why and in which order, and the staff commands that wait for the answers.
//
// It has no thread of its own: the IRC send queue's thread is the worker.
// When the pace lets a line out and a WHOIS turn comes, that thread takes
// the next questions here, under the send queue's lock (IrcSendQueue), so
// the order of the lanes holds on any clock and no question waits for a
// poll. The receive worker queues questions and commands and hands in the
// answers and the nick changes. One lock guards everything here, and nothing
// here calls out while holding it (but to count a loss).
//
// A nick waits at most once, and one answer serves every reason it waits for:
//   - a routine question: the channel list wants the nick's account (names
//     list, JOIN, mode change);
//   - its waiting commands (WaitingCommands): the question waits from the
//     first of them until it goes out; commands that come while it is out
//     wait for the same answer, and those it was asked for wait for it at
//     least kAnswerGraceMs (a question asked in time is not lost to the
//     answer's way back).
// One WHOIS line asks about up to maxTargets nicks ("WHOIS a,b,c"), as many
// as the server allows (ISUPPORT TARGMAX or MAXTARGETS; one where it names
// no number). Order, the first that wait filling each line:
//   1. staff: commands that hold the standing kStaff (the nick was last seen
//      logged in to an account that holds the right), the oldest first.
//      These do not wait for the interval: the send queue lets them out in
//      turn with the staff's lines.
//   2. the commands of every other nick, taking turns between the newest
//      (the nick whose first waiting command came last; of those the network
//      has not answered about since they joined or took their nick, if any)
//      and the one nearest its deadline: a crowd that came before, or that
//      the network answered about before and keeps sending, cannot keep a
//      nick that comes after it waiting, and a crowd that keeps coming after
//      cannot keep a nick that waits longer from being asked in time. A nick
//      the network answered about before is asked again no sooner than
//      kReaskAfterMs after that answer: one nick that keeps sending commands
//      draws one question per kReaskAfterMs at most (its commands wait for
//      it, within their time). These may be a staff member's the bot does
//      not know yet (she just joined, changed nick, or logged in after
//      joining): the send queue gives them turns beside the staff's lines.
//   3. routine questions, in the order they came: they only learn accounts
//      ahead of time.
// Lines that start with 2 or 3 go one per interval (a second) at most.
// A nick that joins or takes a nick is new again (whoever holds it now may be
// somebody else). The standing decides the room a command finds
// (WaitingCommands) and whether its question is a staff one; it grants
// nothing.
//
// Pruned and bounded: a nick that leaves takes its question and its commands
// with it; a nick change carries them to the new nick, where the question is
// asked again (an answer about the old nick says nothing of its new holder);
// a question whose commands are all gone (overdue, displaced) and that is no
// routine one is dropped. At most kMaxRoutine routine questions wait; what
// was answered is remembered for kMaxAnswered nicks (the oldest answer is
// forgotten first). Every command and question dropped is counted in the
// LossReport, a command's by what the bot knew of its sender (staff, a staff
// account's name, or neither).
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
  static constexpr std::int64_t kAnswerGraceMs = 5000;
  // The most nicks one line asks about, whatever the server allows, and the
  // most bytes they take (with their commas) in the line's 512.
  static constexpr std::size_t kMaxTargets = 20;
  static constexpr std::size_t kMaxTargetBytes = 480;

  explicit WhoisThread(LossReport& losses) : losses_(losses) {}

  // The least time between two lines of questions that are not staff's.
  void setInterval(int milliseconds);
  // How many nicks one WHOIS line may name (the server's limit; 1 until it
  // says otherwise, at most kMaxTargets).
  void setMaxTargets(std::size_t targets);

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
  // Takes the questions of one line that starts with the staff's; false
  // when no staff question waits.
  bool takeStaffQuestions(std::int64_t nowMs, std::vector<StringEx>& nicks);
  // When the next line of other questions may go: -1 when none waits, nowMs
  // or later when one does (the interval since the last such line).
  // commandsOnly: only lines that start with a command's question (order 2).
  std::int64_t nextQuestionAt(std::int64_t nowMs, bool commandsOnly = false);
  // Takes the questions of one line of others at nowMs, in a turn of the
  // pace that opened at slotMs; false when none may go. The interval to the
  // next such line runs from when this one could have gone first (its turn,
  // its interval, its first question's coming), not from when the thread
  // got to it: a thread that is a few milliseconds late never lets the next
  // turn go to a line behind it.
  bool takeQuestions(std::int64_t nowMs, std::int64_t slotMs, std::vector<StringEx>& nicks,
                     bool commandsOnly = false);

 private:
  struct Nick {
    bool routine = false;           // a routine question waits
    bool out = false;               // the question for its commands went out
    std::uint64_t order = 0;        // when its question was queued
    std::int64_t since = 0;         // since when its question waits
    std::int64_t commandsSince = 0; // when its first waiting command came
  };
  using Nicks = std::unordered_map<StringEx, Nick, StringHasher>;
  // The questions that may go at nowMs, by the order above.
  struct Waiting {
    std::vector<Nicks::iterator> staff;
    std::vector<Nicks::iterator> commands;
    std::vector<Nicks::iterator> routine;
    std::int64_t later = -1;  // when a command held back by kReaskAfterMs may go
  };
  // Under lock_.
  void dropOverdueLocked(std::int64_t nowMs);
  void countDropped(const WaitingCommands::Counts& dropped, LossReport::Kind staff, LossReport::Kind staffName,
                    LossReport::Kind others);
  // The nick's entry goes when nothing waits for it any more; a command
  // question that was never asked is counted.
  void pruneLocked(const StringEx& nick);
  bool commandQuestionLocked(const StringEx& nick, const Nick& n) const;
  bool isStaffQuestionLocked(const StringEx& nick, const Nick& n) const;
  Waiting waitingLocked(std::int64_t nowMs);
  // Fills one line from the staff's questions (when staff), the commands'
  // and the routine ones, in that order; when the first question of the
  // line waited since goes to since.
  void fillLocked(Waiting& waiting, bool staff, std::int64_t nowMs, std::vector<StringEx>& nicks,
                  std::int64_t& since);
  // Takes the nick's question.
  void takeLocked(Nicks::iterator it, std::int64_t nowMs);
  void queueRoutineLocked(const StringEx& nick, std::int64_t nowMs);
  void noteAnsweredLocked(const StringEx& nick, std::int64_t nowMs);

  LossReport& losses_;
  mutable std::mutex lock_;
  int intervalMs_ = kDefaultIntervalMs;  // under lock_
  std::size_t maxTargets_ = 1;           // under lock_
  bool asked_ = false;                   // under lock_; a line of others' questions went out
  std::int64_t lastAskedMs_ = 0;         // under lock_; when it could have gone first
  bool newestNext_ = true;               // under lock_; the newest nick has the commands' next turn
  std::uint64_t nextOrder_ = 0;          // under lock_
  std::size_t routine_ = 0;              // under lock_; routine questions waiting
  Nicks nicks_;                                                           // under lock_
  std::unordered_map<StringEx, std::int64_t, StringHasher> answeredAt_;  // under lock_
  WaitingCommands commands_;                                              // under lock_
};
