// The IRC client's outgoing lines: one bounded queue, drained by one thread
// at the pace an IRC server accepts from a client (a burst of kBurst lines,
// then one line per kIntervalMs), so that automatic replies, flood notices
// and help lines can never get the bot disconnected for flooding. The same
// thread is the WHOIS worker: it takes the next WHOIS question from the
// WhoisThread when that lane's turn comes, so every choice of the next line
// is made in one place, under one lock, on whatever clock runs.
//
// What staff need leaves first. Each time the pace lets a line out, it is
// the first of these that has one:
//   1. the bot's own lines (registration, JOIN, capabilities), in order;
//   2. staff: lines to the channel (each answers a staff command, or is
//      limited to one per 30 s for the whole channel, or an hour: members
//      cannot multiply them), lines to nicks known as staff, and the WHOIS
//      questions for commands of staff (WhoisThread). Lines and questions
//      take turns, and the lines go one per recipient in turn (the channel
//      and each staff member), so one staff member's long output delays
//      another's answer or question by a few lines at most. The questions'
//      turn goes, in turn with the staff questions, to the questions for
//      commands of other nicks (which may be a staff member's the bot does
//      not know yet: she just joined, changed nick or logged in after
//      joining), one every kNewQuestionTurnMs at most: the staff's own
//      traffic never takes every turn, and a crowd takes a quarter of the
//      staff's turns at most;
//   3. the other WHOIS questions, at most one line per WHOIS interval;
//   4. lines to members not known as staff (help lines, flood notices), one
//      per member in turn;
//   5. automatic replies, one per sender in turn.
// Lanes 3 to 5 leave only while the pace keeps kUrgentReserve lines of its
// burst free besides them: however busy they keep the pace, the first
// kUrgentReserve staff lines (or questions) that come leave at once.
// One WHOIS line asks about as many nicks as the server allows (WhoisThread);
// while the WHOIS worker does not know how the server takes lists, a PING
// follows the first such line at once, outside the pace (one line a
// connection), and its answer marks the end of the WHOIS line's answer.
//
// Lines follow the person: a line for a nick (and an automatic reply, which
// is expanded for its sender's nick when it leaves) goes to the nick its
// person has when it leaves (renamed), and is dropped when the nick leaves
// the channel (left): nobody follows it any more, and whoever takes the nick
// next is somebody else. While the client handles a block of lines it has
// received (held), only the bot's own lines leave: a NICK among them moves
// the others first, so no line leaves for a nick whose change or departure
// is in that block or one handled before (blocks read but not handled yet
// hold nothing), and the questions they bring (a names list) leave together.
//
// Room: the queue holds kCapacity lines. Lines to members take at most
// kMemberCapacity places and automatic replies kAutomaticCapacity; a line
// beyond its share is dropped, so neither can fill the queue. When the queue
// is full all the same, a new line takes the place of the newest automatic
// reply; a staff line or one of the bot's own, failing that, the place of
// the newest line to a member; one of the bot's own, failing that, the place
// of the newest staff line, and is never dropped (its lines are few: a JOIN
// after a kick must not be the line lost). Only a queue full of staff lines
// and the bot's own drops a staff line (the bound that keeps the memory
// finite). Every drop, a line given after the queue stopped, and the lines
// still queued when the queue stops, is counted in a LossReport, which
// the queue's thread says on the console in one line a minute at most, and
// once more when the queue stops.
//
// The same thread runs the client's watch over a quiet link (a tick at least
// every kTickMs), since it is awake for the whole connection anyway.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "IrcClock.h"
#include "LossReport.h"
#include "StringEx.h"
#include "Thread.h"
#include "WhoisThread.h"

// The pace of a line sender: a line may leave when the sender is no more
// than kBurst lines ahead of one line per interval. A line that is to keep
// some lines of the burst free for others (keepFree) leaves only while more
// than that many would still be left.
class SendPacer {
 public:
  static constexpr int kBurst = 5;
  static constexpr std::int64_t kIntervalMs = 1000;

  // Milliseconds until the next line may leave at time now (0: at once).
  std::int64_t waitMs(std::int64_t now, int keepFree = 0) const;
  // Takes the right to send one line at time now; false when it must wait.
  bool take(std::int64_t now, int keepFree = 0);
  // When the turn of a line that keeps keepFree lines free opened (at or
  // before now when it may leave now).
  std::int64_t openedAt(std::int64_t now, int keepFree = 0) const {
    return started_ ? due_ - (kBurst - 1 - keepFree) * kIntervalMs : now;
  }

 private:
  bool started_ = false;
  std::int64_t due_ = 0;  // when the sender is exactly on pace
};

// One outgoing line as it waits: whom it follows and what it says. It is
// made into the line sent when it leaves, for the nick it follows then.
struct OutgoingLine {
  enum class Form {
    kLine,     // text is the whole line; it follows nobody
    kPrivmsg,  // "PRIVMSG <to> :<text>"
    kNotice,   // "NOTICE <to> :<text>"
    kReply,    // text is an automatic reply's template, expanded for the sender <to>
  };
  Form form = Form::kLine;
  StringEx to;
  StringEx text;
};

// The lines of one lane, served one per recipient in turn: the recipients
// take turns in the order they first had lines waiting, each its lines in
// the order they came.
class SendLane {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void push(OutgoingLine line);
  // The next line in turn (the lane must not be empty).
  OutgoingLine pop();
  // Drops the newest line; false when the lane is empty.
  bool dropNewest();
  // Drops the recipient's lines; how many.
  size_t drop(const StringEx& to);
  // The recipient's lines now follow the new nick.
  void rename(const StringEx& from, const StringEx& to);
  size_t clear();

 private:
  struct Waiting {
    std::uint64_t order;
    OutgoingLine line;
  };
  std::unordered_map<StringEx, std::deque<Waiting>, StringHasher> byRecipient_;
  std::deque<StringEx> turns_;  // recipients with lines, in turn order
  size_t size_ = 0;
  std::uint64_t nextOrder_ = 0;
};

class IrcSendQueue : public Thread {
 public:
  static constexpr size_t kCapacity = 200;
  static constexpr size_t kMemberCapacity = 100;
  static constexpr size_t kAutomaticCapacity = 20;
  static constexpr int kTickMs = 200;
  // Lines of the pace's burst that lines after the staff's leave free.
  static constexpr int kUrgentReserve = 2;
  // How often a question for commands of a nick not known as staff may take
  // the staff questions' turn while staff lines or questions wait.
  static constexpr std::int64_t kNewQuestionTurnMs = 3000;

  enum class Kind {
    kOwn,        // the bot's own lines
    kStaff,      // the channel and nicks known as staff
    kMember,     // other members
    kAutomatic,  // automatic replies
  };

  using Sink = std::function<void(const StringEx& line)>;
  using Tick = std::function<void()>;
  // Expands an automatic reply's template for the sender's nick now.
  using Expand = std::function<StringEx(const StringEx& text, const StringEx& sender)>;
  // True while lines to people are to wait (the client handles received lines).
  using Held = std::function<bool()>;

  // The WHOIS questions come from whois (which must outlive the queue); the
  // losses are counted in report (which must outlive the queue), or in a
  // report of the queue's own when it is null.
  IrcSendQueue(IrcClock& clock, WhoisThread& whois, Sink sink, Tick tick, Expand expand = nullptr,
               LossReport* report = nullptr);
  ~IrcSendQueue() override { stop(); }

  // Appends a line of the bot's own (its text, without line end).
  bool add(const StringEx& text);
  // Appends a line of the kind; false when it was dropped.
  bool add(const OutgoingLine& line, Kind kind);
  // Lines for the nick follow it to its new nick.
  void renamed(const StringEx& oldNick, const StringEx& newNick);
  // The nick left the channel: its lines are dropped (counted).
  void left(const StringEx& nick);
  // The bot left the channel: every line that follows a nick is dropped.
  void leftAll();
  // The WHOIS worker has something new, or the hold ended: a line may go now.
  void wake();
  // Set before the queue starts.
  void setHeld(Held held) { held_ = std::move(held); }

  void signalStop() override;
  bool startQueue() { return start(&IrcSendQueue::ThreadFunc, this); }
  static void ThreadFunc(void* argument);

 private:
  enum Lane { kOwnLane, kStaffLane, kMemberLane, kAutomaticLane, kLanes };
  void run();
  // After the loop: the lines left are counted, and the final line said.
  void finish();
  static Lane laneOf(Kind kind);
  // Under mutex_: the places taken.
  size_t sizeLocked() const;
  // Under mutex_: the next line when the pace lets it out at now (true), or
  // false and how long to wait before looking again.
  bool nextLocked(std::int64_t now, StringEx& out, std::int64_t& waitMs);
  // Under mutex_: a turn of the staff's lane (lines and questions in turn).
  bool staffTurnLocked(std::int64_t now, bool staffLines, bool staffQuestion, StringEx& out);
  StringEx render(const OutgoingLine& line) const;
  static StringEx whoisLine(const std::vector<StringEx>& nicks);
  // Under mutex_: the WHOIS line of questions just taken; the PING that
  // marks the end of its answer, when the WHOIS worker asks for one, goes to
  // marker_.
  StringEx questionLineLocked(const std::vector<StringEx>& nicks);

  IrcClock& clock_;
  WhoisThread& whois_;
  Sink sink_;
  Tick tick_;
  Expand expand_;
  Held held_;
  LossReport ownReport_;
  LossReport* report_;
  SendPacer pacer_;  // under mutex_
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  SendLane lanes_[kLanes];          // under mutex_
  std::int64_t lastCommandTurnMs_ = INT64_MIN / 2;  // under mutex_; when other commands' questions last took it
  bool questionNext_ = true;         // under mutex_; questions have the staff lane's next turn
  bool commandQuestionNext_ = false;  // under mutex_; other commands' questions have the questions' next turn
  bool stop_ = false;               // under mutex_
  StringEx marker_;                 // under mutex_; sent right behind the line just taken
};
