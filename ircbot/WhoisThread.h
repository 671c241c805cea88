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
// no number), and no more than fit, with the server's name and the bot's
// nick, into the one end line a server may answer the whole list with. How
// the server really takes a list is learnt from its answers (WhoisBatches):
// while it is not known, the first line of several nicks is followed by a
// PING whose answer marks the end of that line's answer, and until it is
// known only staff questions go, one nick a line; a nick a line's answer
// left out is asked again, alone and before the others; a server that
// answers only part of a list or takes it as one name is asked one nick a
// line from then on. Order, the first that wait filling each line (a line
// of the others' questions takes the staff questions that wait too, and a
// line of the commands' turn takes the commands' first):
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
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "LossReport.h"
#include "StringEx.h"
#include "WaitingCommands.h"
#include "WhoisBatches.h"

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
  // most bytes they take (with their commas) in the line's 512 ("WHOIS ",
  // the list, the line end).
  static constexpr std::size_t kMaxTargets = 20;
  static constexpr std::size_t kMaxTargetBytes = 512 - 6 - 2;
  // What a server's end line naming a list holds besides the server's name,
  // the bot's nick and the list: ":", " 318 ", " ", " :", an end text (most
  // say "End of /WHOIS list.", 19 bytes; room for 32) and the line end.
  static constexpr std::size_t kEndLineBytes = 1 + 5 + 1 + 2 + 32 + 2;
  // The longest server name and nick assumed until they are known.
  static constexpr std::size_t kUnknownServerBytes = 63;
  static constexpr std::size_t kUnknownNickBytes = 30;
  // The bytes a line's list of nicks (with its commas) may take, so that
  // both the WHOIS line and an end line naming the list fit in 512 bytes.
  static std::size_t listRoom(std::size_t serverBytes, std::size_t nickBytes);

  explicit WhoisThread(LossReport& losses) : losses_(losses) {}

  // The least time between two lines of questions that are not staff's.
  void setInterval(int milliseconds);
  // How many nicks one WHOIS line may name (the server's limit; 1 until it
  // says otherwise, at most kMaxTargets).
  void setMaxTargets(std::size_t targets);
  // The lengths of the server's name and the bot's nick as its replies give
  // them (0: not known).
  void setReplyNames(std::size_t serverBytes, std::size_t nickBytes);
  // The bytes the list of one line may take now.
  std::size_t listBytes() const;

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

  // The server's answers about lines of several nicks (WhoisBatches).
  // A line of the answer about one nick (311, 330, 401) came.
  void answerPart(const StringEx& nick, std::int64_t nowMs);
  // An end line that names a list came: the nicks its line's answer told
  // about (answered() is then due for each); those it left out are asked
  // again.
  std::vector<StringEx> listEnded(const StringEx& list, std::int64_t nowMs);
  // The server answered a marker PING: the nicks its line's answer left out
  // are asked again.
  void markerAnswered(const StringEx& token, std::int64_t nowMs);
  // True once, when the server first showed that it does not split lists.
  bool takeTurnedOneNick();
  // For the send queue, right after it took a line: the token of the PING
  // to send behind it; false when none is to follow.
  bool takeMarker(StringEx& token);

  // A new connection: everything goes (the commands counted as why), and
  // how the server takes lists is learnt again (but one that did not split
  // them is still asked one nick a line).
  void newConnection(LossReport::Kind why);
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
    bool again = false;             // a line's answer left it out: asked again, alone and first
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
  // Fills one line from the staff's questions and the commands' (in that
  // order, or the commands' first), then the routine ones; when the first
  // question of the line waited since goes to since. A line of several
  // nicks is remembered (WhoisBatches), with a marker while the server's way
  // with lists is not known.
  void fillLocked(Waiting& waiting, bool commandsFirst, std::int64_t nowMs, std::vector<StringEx>& nicks,
                  std::int64_t& since);
  // Adds the commands' questions to a line (add: false once it is full);
  // false when the line is full.
  bool fillCommandsLocked(Waiting& waiting, const std::function<bool(Nicks::iterator)>& add);
  // The nicks a line's answer left out are asked again.
  void settleLocked(const WhoisBatches::Settled& settled, std::int64_t nowMs);
  // Takes the nick's question.
  void takeLocked(Nicks::iterator it, std::int64_t nowMs);
  void queueRoutineLocked(const StringEx& nick, std::int64_t nowMs);
  void noteAnsweredLocked(const StringEx& nick, std::int64_t nowMs);

  LossReport& losses_;
  mutable std::mutex lock_;
  int intervalMs_ = kDefaultIntervalMs;  // under lock_
  std::size_t maxTargets_ = 1;           // under lock_
  std::size_t listBytes_ = listRoom(kUnknownServerBytes, kUnknownNickBytes);  // under lock_
  WhoisBatches batches_;                 // under lock_
  std::uint64_t nextMarker_ = 0;         // under lock_
  StringEx marker_;                      // under lock_; the PING token due behind the line just taken
  bool asked_ = false;                   // under lock_; a line of others' questions went out
  std::int64_t lastAskedMs_ = 0;         // under lock_; when it could have gone first
  bool newestNext_ = true;               // under lock_; the newest nick has the commands' next turn
  std::uint64_t nextOrder_ = 0;          // under lock_
  std::size_t routine_ = 0;              // under lock_; routine questions waiting
  Nicks nicks_;                                                           // under lock_
  std::unordered_map<StringEx, std::int64_t, StringHasher> answeredAt_;  // under lock_
  WaitingCommands commands_;                                              // under lock_
};
