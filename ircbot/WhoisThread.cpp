#include "WhoisThread.h"

#include <algorithm>
#include <tuple>

namespace {

// Where a question stands among the others: the lower goes first.
struct Place {
  int tier;           // 1 new, 2 routine, 3 answered before
  std::int64_t since; // tier 3: when the nick was last answered
  std::uint64_t order;  // tiers 0 and 1: the newest first; 2 and 3: the oldest
  bool operator<(const Place& other) const {
    return std::tie(tier, since, order) < std::tie(other.tier, other.since, other.order);
  }
};

}  // namespace

void WhoisThread::setInterval(int milliseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  intervalMs_ = milliseconds;
}

void WhoisThread::queueRoutine(const StringEx& nick, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  queueRoutineLocked(nick, nowMs);
}

void WhoisThread::queueRoutineLocked(const StringEx& nick, std::int64_t nowMs) {
  if (nick.empty()) return;
  const auto it = nicks_.find(nick);
  // A question already waits, or one is out: its answer serves this one too.
  if (it != nicks_.end() && (it->second.routine || it->second.out)) return;
  if (routine_ >= kMaxRoutine) {
    losses_.count(LossReport::kWhoisNotAsked);
    return;
  }
  Nick& n = nicks_[nick];
  // A nick whose commands wait keeps its place; otherwise it queues now.
  if (!commandQuestionLocked(nick, n)) {
    n.order = nextOrder_++;
    n.since = nowMs;
  }
  n.routine = true;
  ++routine_;
}

void WhoisThread::joined(const StringEx& nick, bool ask, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  answeredAt_.erase(nick);
  if (ask) queueRoutineLocked(nick, nowMs);
}

bool WhoisThread::addCommand(const StringEx& nick, Standing standing, std::int64_t nowMs, std::int64_t deadlineMs,
                             Callback then) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  // Once the network has answered about the nick, its name stands for
  // nothing: only an account that holds the right lifts it.
  if (standing != Standing::kStaff && answeredAt_.count(nick) > 0) standing = Standing::kAnswered;
  const WaitingCommands::Added added = commands_.add(nick, standing, deadlineMs, std::move(then));
  losses_.count(LossReport::kCommandsNoRoom, (added.admitted ? 0 : 1) + added.displaced);
  if (added.displaced > 0) pruneLocked(added.displacedNick);
  if (!added.admitted) return false;
  if (nicks_.find(nick) == nicks_.end()) {
    Nick& n = nicks_[nick];
    n.order = nextOrder_++;
    n.since = nowMs;
  }
  return true;
}

std::vector<WhoisThread::Callback> WhoisThread::answered(const StringEx& nick, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  std::vector<Callback> ready = commands_.take(nick);
  // The answer serves its routine question too.
  const auto it = nicks_.find(nick);
  if (it != nicks_.end()) {
    if (it->second.routine) --routine_;
    nicks_.erase(it);
  }
  noteAnsweredLocked(nick, nowMs);
  return ready;
}

void WhoisThread::noteAnsweredLocked(const StringEx& nick, std::int64_t nowMs) {
  answeredAt_[nick] = nowMs;
  if (answeredAt_.size() <= kMaxAnswered) return;
  const auto oldest = std::min_element(answeredAt_.begin(), answeredAt_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
  answeredAt_.erase(oldest);
}

void WhoisThread::renamed(const StringEx& oldNick, const StringEx& newNick, std::int64_t nowMs) {
  if (oldNick == newNick || newNick.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  commands_.rename(oldNick, newNick);
  // Whoever holds either nick now has not been answered about under it.
  answeredAt_.erase(oldNick);
  answeredAt_.erase(newNick);
  const auto from = nicks_.find(oldNick);
  const bool moved = from != nicks_.end();
  const Nick was = moved ? from->second : Nick();
  if (moved) nicks_.erase(from);
  if (!moved && commands_.waitingFor(newNick) == 0) return;
  const bool existed = nicks_.count(newNick) > 0;
  Nick& n = nicks_[newNick];
  if (!existed) n.order = moved ? was.order : nextOrder_++;
  if (was.routine) {
    if (n.routine) --routine_;
    n.routine = true;
  }
  // An answer still out is about the old nick: the new one is asked anew.
  if (!existed) n.since = moved && !was.out ? was.since : nowMs;
  n.out = false;
}

void WhoisThread::left(const StringEx& nick) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::size_t dropped = commands_.drop(nick);
  losses_.count(LossReport::kCommandsNickGone, dropped);
  const auto it = nicks_.find(nick);
  if (it != nicks_.end()) {
    if (it->second.routine || (!it->second.out && dropped > 0)) losses_.count(LossReport::kWhoisNotAsked);
    if (it->second.routine) --routine_;
    nicks_.erase(it);
  }
  answeredAt_.erase(nick);
}

void WhoisThread::clear(LossReport::Kind why) {
  std::lock_guard<std::mutex> guard(lock_);
  losses_.count(why, commands_.clear());
  nicks_.clear();
  answeredAt_.clear();
  routine_ = 0;
  asked_ = false;
}

void WhoisThread::dropOverdue(std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
}

void WhoisThread::dropOverdueLocked(std::int64_t nowMs) {
  const std::size_t dropped = commands_.dropOverdue(nowMs);
  if (dropped == 0) return;
  losses_.count(LossReport::kCommandsOverdue, dropped);
  std::vector<StringEx> idle;
  for (const auto& entry : nicks_) {
    if (!entry.second.routine && commands_.waitingFor(entry.first) == 0) idle.push_back(entry.first);
  }
  for (const StringEx& nick : idle) pruneLocked(nick);
}

void WhoisThread::pruneLocked(const StringEx& nick) {
  const auto it = nicks_.find(nick);
  if (it == nicks_.end() || it->second.routine || commands_.waitingFor(nick) > 0) return;
  if (!it->second.out) losses_.count(LossReport::kWhoisNotAsked);
  nicks_.erase(it);
}

std::size_t WhoisThread::waitingCommands() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_.size();
}

bool WhoisThread::commandQuestionLocked(const StringEx& nick, const Nick& n) const {
  return !n.out && commands_.waitingFor(nick) > 0;
}

bool WhoisThread::isStaffQuestionLocked(const StringEx& nick, const Nick& n) const {
  Standing highest = Standing::kAnswered;
  return commandQuestionLocked(nick, n) && commands_.highestStanding(nick, highest) && highest == Standing::kStaff;
}

std::unordered_map<StringEx, WhoisThread::Nick, StringHasher>::iterator WhoisThread::firstLocked(
    Questions which, std::int64_t nowMs, std::int64_t* later) {
  const bool staff = which == Questions::kStaff;
  auto first = nicks_.end();
  Place firstPlace{};
  if (later != nullptr) *later = -1;
  for (auto it = nicks_.begin(); it != nicks_.end(); ++it) {
    const Nick& n = it->second;
    const bool commands = commandQuestionLocked(it->first, n);
    if (!commands && !n.routine) continue;  // its question is out: nothing to ask
    if (isStaffQuestionLocked(it->first, n) != staff) continue;
    Place place{2, 0, n.order};
    if (!staff && commands) {
      const auto answered = answeredAt_.find(it->first);
      if (answered == answeredAt_.end()) {
        // Newest first: a crowd that came before cannot keep a staff
        // member who joins after it waiting for all of its questions
        // (whatever names the crowd bears).
        place.tier = 1;
        place.order = ~n.order;
      } else if (!n.routine) {
        place.tier = 3;
        place.since = answered->second;
        const std::int64_t allowed = answered->second + kReaskAfterMs;
        if (nowMs < allowed) {
          if (later != nullptr && (*later < 0 || allowed < *later)) *later = allowed;
          continue;
        }
      }
    }
    if (which == Questions::kNew && place.tier != 1) continue;
    if (first == nicks_.end() || place < firstPlace) {
      first = it;
      firstPlace = place;
    }
  }
  return first;
}

std::int64_t WhoisThread::takeLocked(std::unordered_map<StringEx, Nick, StringHasher>::iterator it, StringEx& nick) {
  nick = it->first;
  Nick& n = it->second;
  const std::int64_t since = n.since;
  if (n.routine) {
    n.routine = false;
    --routine_;
  }
  // The answer serves every command of the nick that waits when it comes.
  if (commands_.waitingFor(nick) > 0) {
    n.out = true;
  } else {
    nicks_.erase(it);
  }
  return since;
}

bool WhoisThread::staffQuestionWaits(std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  return firstLocked(Questions::kStaff, nowMs) != nicks_.end();
}

bool WhoisThread::takeStaffQuestion(std::int64_t nowMs, StringEx& nick) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  const auto it = firstLocked(Questions::kStaff, nowMs);
  if (it == nicks_.end()) return false;
  takeLocked(it, nick);
  return true;
}

std::int64_t WhoisThread::nextQuestionAt(std::int64_t nowMs, bool newOnly) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  std::int64_t later = -1;
  const std::int64_t readyAt = asked_ ? std::max(nowMs, lastAskedMs_ + intervalMs_) : nowMs;
  if (firstLocked(newOnly ? Questions::kNew : Questions::kOthers, nowMs, &later) != nicks_.end()) return readyAt;
  return later < 0 ? -1 : std::max(readyAt, later);
}

bool WhoisThread::takeQuestion(std::int64_t nowMs, std::int64_t slotMs, StringEx& nick, bool newOnly) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  const std::int64_t readyAt = asked_ ? lastAskedMs_ + intervalMs_ : slotMs;
  if (nowMs < readyAt) return false;
  const auto it = firstLocked(newOnly ? Questions::kNew : Questions::kOthers, nowMs);
  if (it == nicks_.end()) return false;
  const std::int64_t since = takeLocked(it, nick);
  asked_ = true;
  lastAskedMs_ = std::min(nowMs, std::max({readyAt, slotMs, since}));
  return true;
}
