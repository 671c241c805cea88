#include "IrcSendQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "ByNick.h"
#include "IrcText.h"

std::int64_t IrcClock::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void IrcClock::sleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

IrcClock& IrcClock::system() {
  static IrcClock clock;
  return clock;
}

// ---- SendPacer ----------------------------------------------------------------

std::int64_t SendPacer::waitMs(std::int64_t now, int keepFree) const {
  if (!started_) return 0;
  const std::int64_t allowedFrom = due_ - (kBurst - 1 - keepFree) * kIntervalMs;
  return std::max<std::int64_t>(0, allowedFrom - now);
}

bool SendPacer::take(std::int64_t now, int keepFree) {
  if (waitMs(now, keepFree) > 0) return false;
  due_ = (started_ ? std::max(due_, now) : now) + kIntervalMs;
  started_ = true;
  return true;
}

// ---- SendLane -------------------------------------------------------------------

void SendLane::push(OutgoingLine line) {
  std::deque<Waiting>& lines = byRecipient_[line.to];
  if (lines.empty()) turns_.push_back(line.to);
  lines.push_back({nextOrder_++, std::move(line)});
  ++size_;
}

OutgoingLine SendLane::pop() {
  const StringEx to = std::move(turns_.front());
  turns_.pop_front();
  const auto it = byRecipient_.find(to);
  OutgoingLine line = std::move(it->second.front().line);
  it->second.pop_front();
  if (it->second.empty()) {
    byRecipient_.erase(it);
  } else {
    turns_.push_back(to);  // its next line waits for the others' turns
  }
  --size_;
  return line;
}

bool SendLane::dropNewest() {
  auto newest = byRecipient_.end();
  for (auto it = byRecipient_.begin(); it != byRecipient_.end(); ++it) {
    if (newest == byRecipient_.end() || it->second.back().order > newest->second.back().order) newest = it;
  }
  if (newest == byRecipient_.end()) return false;
  newest->second.pop_back();
  if (newest->second.empty()) {
    turns_.erase(std::find(turns_.begin(), turns_.end(), newest->first));
    byRecipient_.erase(newest);
  }
  --size_;
  return true;
}

size_t SendLane::drop(const StringEx& to) {
  const auto it = byRecipient_.find(to);
  if (it == byRecipient_.end()) return 0;
  const size_t dropped = it->second.size();
  byRecipient_.erase(it);
  turns_.erase(std::find(turns_.begin(), turns_.end(), to));
  size_ -= dropped;
  return dropped;
}

void SendLane::rename(const StringEx& from, const StringEx& to) {
  const bool toWaits = byRecipient_.count(to) > 0;
  std::deque<Waiting>* into = moveToNick(byRecipient_, from, to);
  if (into == nullptr) return;
  for (Waiting& w : *into) w.line.to = to;
  const auto turn = std::find(turns_.begin(), turns_.end(), from);
  if (toWaits) {
    turns_.erase(turn);
  } else {
    *turn = to;  // the new nick takes the old one's turn
  }
}

size_t SendLane::clear() {
  const size_t dropped = size_;
  byRecipient_.clear();
  turns_.clear();
  size_ = 0;
  return dropped;
}

// ---- IrcSendQueue ---------------------------------------------------------------

namespace {

// Per lane: the most places its lines take (0: as many as the queue has),
// and how a line of it that is dropped is counted.
const struct {
  size_t share;
  LossReport::Kind lost;
} kLaneRoom[] = {
    {0, LossReport::kLinesDropped},                                    // own
    {0, LossReport::kLinesDropped},                                    // staff
    {IrcSendQueue::kMemberCapacity, LossReport::kMemberLinesDropped},  // members
    {IrcSendQueue::kAutomaticCapacity, LossReport::kRepliesDropped},   // automatic replies
};

}  // namespace

IrcSendQueue::IrcSendQueue(IrcClock& clock, WhoisThread& whois, Sink sink, Tick tick, Expand expand,
                           LossReport* report)
    : clock_(clock),
      whois_(whois),
      sink_(std::move(sink)),
      tick_(std::move(tick)),
      expand_(std::move(expand)),
      report_(report != nullptr ? report : &ownReport_) {
  report_->start(clock.nowMs());
}

IrcSendQueue::Lane IrcSendQueue::laneOf(Kind kind) {
  switch (kind) {
    case Kind::kStaff:
      return kStaffLane;
    case Kind::kMember:
      return kMemberLane;
    case Kind::kAutomatic:
      return kAutomaticLane;
    default:
      return kOwnLane;
  }
}

size_t IrcSendQueue::sizeLocked() const {
  size_t size = 0;
  for (const SendLane& lane : lanes_) size += lane.size();
  return size;
}

bool IrcSendQueue::add(const StringEx& text) {
  OutgoingLine line;
  line.text = text;
  return add(line, Kind::kOwn);
}

bool IrcSendQueue::add(const OutgoingLine& line, Kind kind) {
  const Lane lane = laneOf(kind);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) {
      report_->count(LossReport::kLinesNotConnected);
      return false;
    }
    const size_t share = kLaneRoom[lane].share;
    bool room = share == 0 || lanes_[lane].size() < share;
    if (room && sizeLocked() >= kCapacity) {
      // A line takes the place of the newest one of a lane after its own:
      // an automatic reply, for a staff line a line to a member, and for
      // one of the bot's own any other: the bot's own lines (its JOIN after
      // a kick) are never dropped.
      room = false;
      for (int after = kLanes - 1; after > lane && !room; --after) {
        room = lanes_[after].dropNewest();
        if (room) report_->count(kLaneRoom[after].lost);
      }
      room = room || lane == kOwnLane;
    }
    if (!room) {
      report_->count(kLaneRoom[lane].lost);
      return false;
    }
    lanes_[lane].push(line);
  }
  condition_.notify_one();
  return true;
}

void IrcSendQueue::renamed(const StringEx& oldNick, const StringEx& newNick) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (SendLane& lane : lanes_) lane.rename(oldNick, newNick);
}

void IrcSendQueue::left(const StringEx& nick) {
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (SendLane& lane : lanes_) dropped += lane.drop(nick);
  }
  report_->count(LossReport::kLinesNickGone, dropped);
}

void IrcSendQueue::leftAll() {
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Lines to the channel and the bot's own lines stay: the bot joins again.
    for (int lane = kStaffLane; lane < kLanes; ++lane) {
      SendLane kept;
      while (!lanes_[lane].empty()) {
        OutgoingLine line = lanes_[lane].pop();
        const bool followsNick = line.form == OutgoingLine::Form::kReply ||
                                 (line.form != OutgoingLine::Form::kLine && !irc::isChannelName(line.to));
        if (followsNick) {
          ++dropped;
        } else {
          kept.push(std::move(line));
        }
      }
      lanes_[lane] = std::move(kept);
    }
  }
  report_->count(LossReport::kLinesNickGone, dropped);
}

void IrcSendQueue::wake() {
  {
    // Taken and let go: the thread has either seen what is new or waits.
    std::lock_guard<std::mutex> guard(mutex_);
  }
  condition_.notify_one();
}

StringEx IrcSendQueue::render(const OutgoingLine& line) const {
  switch (line.form) {
    case OutgoingLine::Form::kPrivmsg:
      return irc::ircLine("PRIVMSG " + line.to + " :" + line.text);
    case OutgoingLine::Form::kNotice:
      return irc::ircLine("NOTICE " + line.to + " :" + line.text);
    case OutgoingLine::Form::kReply:
      return irc::ircLine(expand_ ? expand_(line.text, line.to) : line.text);
    default:
      return irc::ircLine(line.text);
  }
}

StringEx IrcSendQueue::whoisLine(const std::vector<StringEx>& nicks) {
  StringEx line("WHOIS ");
  for (size_t i = 0; i < nicks.size(); ++i) {
    if (i > 0) line += ",";
    line += nicks[i];
  }
  return irc::ircLine(line);
}

StringEx IrcSendQueue::questionLineLocked(const std::vector<StringEx>& nicks) {
  // The marker that ends the answer to a line of several nicks goes right
  // behind it (run() sends it), outside the pace: it is one line a
  // connection, and no question may wait a turn for it.
  StringEx token;
  if (whois_.takeMarker(token)) marker_ = irc::ircLine("PING :" + token);
  return whoisLine(nicks);
}

bool IrcSendQueue::staffTurnLocked(std::int64_t now, bool staffLines, bool staffQuestion, StringEx& out) {
  std::vector<StringEx> nicks;
  if (questionNext_ || !staffLines) {
    // The questions' turn: a staff question, or now and then (and in turn
    // with the staff's) a question for commands of other nicks, which may be
    // a staff member's the bot does not know yet.
    const bool commandsMay = now - lastCommandTurnMs_ >= kNewQuestionTurnMs;
    const bool commandsFirst = commandQuestionNext_ || !staffQuestion;
    for (int pass = 0; pass < 2; ++pass) {
      if (commandsFirst == (pass == 0)) {
        if (commandsMay && whois_.takeQuestions(now, pacer_.openedAt(now), nicks, true)) {
          lastCommandTurnMs_ = now;
          commandQuestionNext_ = false;
          break;
        }
      } else if (staffQuestion && whois_.takeStaffQuestions(now, nicks)) {
        commandQuestionNext_ = true;
        break;
      }
    }
    if (!nicks.empty()) {
      out = questionLineLocked(nicks);
      questionNext_ = false;
      return true;
    }
  }
  if (!staffLines) return false;
  out = render(lanes_[kStaffLane].pop());
  questionNext_ = true;
  return true;
}

bool IrcSendQueue::nextLocked(std::int64_t now, StringEx& out, std::int64_t& waitMs) {
  // While the client handles lines it received, only its own lines leave:
  // one of those lines may be a NICK, PART or QUIT that changes where the
  // others go, and the questions they bring go together.
  const bool held = held_ && held_();
  // 1. The bot's own lines, then 2. the staff's, which need no reserve.
  const bool own = !lanes_[kOwnLane].empty();
  const bool staffLines = !held && !lanes_[kStaffLane].empty();
  const bool staffQuestion = !own && !held && whois_.staffQuestionWaits(now);
  if (own || staffLines || staffQuestion) {
    waitMs = pacer_.waitMs(now);
    if (waitMs > 0) return false;
    if (own) {
      out = render(lanes_[kOwnLane].pop());
    } else if (!staffTurnLocked(now, staffLines, staffQuestion, out)) {
      waitMs = 1;  // the question went meanwhile (its nick left): look again
      return false;
    }
    pacer_.take(now);
    return true;
  }
  // 3. to 5. keep the reserve free.
  const std::int64_t questionAt = held ? -1 : whois_.nextQuestionAt(now);
  const bool question = questionAt >= 0 && questionAt <= now;
  const bool lines = !held && (!lanes_[kMemberLane].empty() || !lanes_[kAutomaticLane].empty());
  if (!question && !lines) {
    waitMs = questionAt >= 0 ? questionAt - now : kTickMs;
    return false;
  }
  waitMs = pacer_.waitMs(now, kUrgentReserve);
  if (waitMs > 0) return false;
  std::vector<StringEx> nicks;
  if (question && whois_.takeQuestions(now, pacer_.openedAt(now, kUrgentReserve), nicks)) {
    out = questionLineLocked(nicks);
  } else if (lines && !lanes_[kMemberLane].empty()) {
    out = render(lanes_[kMemberLane].pop());
  } else if (lines) {
    out = render(lanes_[kAutomaticLane].pop());
  } else {
    waitMs = 1;  // the question went meanwhile (a nick left): look again
    return false;
  }
  pacer_.take(now, kUrgentReserve);
  return true;
}

void IrcSendQueue::signalStop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  condition_.notify_all();
}

void IrcSendQueue::ThreadFunc(void* argument) {
  auto* queue = static_cast<IrcSendQueue*>(argument);
  queue->run();
  queue->finish();
}

void IrcSendQueue::finish() {
  size_t left = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (SendLane& lane : lanes_) left += lane.clear();
  }
  report_->count(LossReport::kLinesUnsent, left);
  report_->report(clock_.nowMs(), true);
}

void IrcSendQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return;
    lock.unlock();
    if (tick_) tick_();
    report_->report(clock_.nowMs(), false);
    lock.lock();
    if (stop_) return;
    StringEx line;
    std::int64_t waitMs = 0;
    if (nextLocked(clock_.nowMs(), line, waitMs)) {
      StringEx marker;
      marker.swap(marker_);
      lock.unlock();
      sink_(line);
      if (!marker.empty()) sink_(marker);
      lock.lock();
      continue;
    }
    // Short steps, so that the tick keeps running and a clock that is moved
    // by hand is seen soon; a new line or question ends the step.
    condition_.wait_for(lock, std::chrono::milliseconds(std::clamp<std::int64_t>(waitMs, 1, kTickMs / 2)));
  }
}
