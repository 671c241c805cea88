// The IRC client's outgoing lines: one bounded queue, drained by one thread
// at the pace an IRC server accepts from a client (a burst of kBurst lines,
// then one line per kIntervalMs), so that automatic replies, flood notices
// and help lines can never get the bot disconnected for flooding.
//
// What staff need leaves first. Lines wait in four lanes and leave lane by
// lane, each lane in order:
//   1. staff: the bot's own lines (registration, JOIN, capabilities), lines
//      to the channel, lines to nicks known as staff, and the WHOIS for a
//      command that may be a staff member's. Lines to the channel go here
//      because every one of them answers a staff command (kick, gag, ban) or
//      is limited to one per 30 s for the whole channel (info, servers, maps)
//      or an hour (the advert): members cannot multiply them.
//   2. the other WHOIS questions (routine ones, commands of other members);
//   3. lines to members not known as staff (help lines, flood notices);
//   4. automatic replies, which anybody in the channel can draw.
// Lanes 2 to 4 leave only while the pace keeps kUrgentReserve lines of its
// burst free besides them, so a staff line never waits for the pace behind
// them: it leaves at once.
//
// Room: the queue holds kCapacity lines. Lines to members (lane 3) take at
// most kMemberCapacity places and automatic replies kAutomaticCapacity; a
// line beyond its share is dropped, so neither can fill the queue. When the
// queue is full all the same (staff lines fill the rest), a new line takes
// the place of the newest automatic reply; a staff line (lane 1), failing
// that, the place of the newest line to a member. Only a queue full of staff
// lines drops a staff line (the bound that keeps the memory finite). Every
// drop, and the lines still queued when the queue stops, is counted in a
// LossReport, which the queue's thread says on the console in one line a
// minute at most, and once more when the queue stops.
//
// WHOIS lines are marked as such: the WHOIS worker hands over its next one
// only when it would leave at once (readyForWhois): no WHOIS waits here, no
// line of its lane or one before it waits, and the pace has room for it
// (beside kUrgentReserve for one that is not urgent). So its questions never
// pile up, and whether a question is still of use is decided at the moment
// it goes out.
//
// The same thread runs the client's watch over a quiet link (a tick at least
// every kTickMs), since it is awake for the whole connection anyway.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "IrcClock.h"
#include "LossReport.h"
#include "StringEx.h"
#include "Thread.h"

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
  // How many lines may leave at once at time now (0 to kBurst).
  int room(std::int64_t now) const;
  // Takes the right to send one line at time now; false when it must wait.
  bool take(std::int64_t now, int keepFree = 0);

 private:
  bool started_ = false;
  std::int64_t due_ = 0;  // when the sender is exactly on pace
};

class IrcSendQueue : public Thread {
 public:
  static constexpr size_t kCapacity = 200;
  static constexpr size_t kMemberCapacity = 100;
  static constexpr size_t kAutomaticCapacity = 20;
  static constexpr int kTickMs = 200;
  // Lines of the pace's burst that lines after the staff lane leave free.
  static constexpr int kUrgentReserve = 2;

  enum class Kind {
    kStaff,       // lane 1
    kStaffWhois,  // lane 1, a WHOIS
    kWhois,       // lane 2
    kMember,      // lane 3
    kAutomatic,   // lane 4
  };

  using Sink = std::function<void(const StringEx& line)>;
  using Tick = std::function<void()>;

  // The losses are counted in report (which must outlive the queue), or in
  // a report of the queue's own when it is null.
  IrcSendQueue(IrcClock& clock, Sink sink, Tick tick, LossReport* report = nullptr);
  ~IrcSendQueue() override { stop(); }

  // Appends a whole line (its "\r\n" included); false when it was dropped.
  bool add(const StringEx& line, Kind kind = Kind::kStaff);
  size_t queued() const;
  // True when a WHOIS handed over now would leave at once: none waits, no
  // line of its lane or one before it waits, and the pace has room for it
  // (and kUrgentReserve more for one that is not urgent).
  bool readyForWhois(bool urgent) const;

  void signalStop() override;
  bool startQueue() { return start(&IrcSendQueue::ThreadFunc, this); }
  static void ThreadFunc(void* argument);

 private:
  enum Lane { kStaffLane, kWhoisLane, kMemberLane, kAutomaticLane, kLanes };
  struct Entry {
    StringEx line;
    bool whois;
  };
  void run();
  // After the loop: the lines left are counted, and the final line said.
  void finish();
  static Lane laneOf(Kind kind);
  // Under mutex_: the places taken, and the newest line of the lane dropped
  // (and counted).
  size_t sizeLocked() const;
  void dropNewestLocked(Lane lane);
  // Under mutex_: the first lane that holds a line, kLanes when none does.
  int firstLaneLocked() const;
  // What a lane keeps free of the pace's burst for the staff lane.
  static int keepFreeFor(int lane) { return lane == kStaffLane ? 0 : kUrgentReserve; }

  IrcClock& clock_;
  Sink sink_;
  Tick tick_;
  LossReport ownReport_;
  LossReport* report_;
  SendPacer pacer_;             // under mutex_
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<Entry> lanes_[kLanes];  // under mutex_
  size_t whoisQueued_ = 0;           // under mutex_; WHOIS lines in the lanes
  bool stop_ = false;                // under mutex_
};
