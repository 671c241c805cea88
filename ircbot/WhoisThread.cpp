#include "WhoisThread.h"

#include <algorithm>

void WhoisThread::setInterval(int milliseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  intervalMs_ = milliseconds;
}

void WhoisThread::setMaxTargets(std::size_t targets) {
  std::lock_guard<std::mutex> guard(lock_);
  maxTargets_ = std::clamp<std::size_t>(targets, 1, kMaxTargets);
}

std::size_t WhoisThread::listRoom(std::size_t serverBytes, std::size_t nickBytes) {
  const std::size_t taken = serverBytes + nickBytes + kEndLineBytes;
  return taken >= 512 ? 0 : std::min(kMaxTargetBytes, 512 - taken);
}

void WhoisThread::setReplyNames(std::size_t serverBytes, std::size_t nickBytes) {
  std::lock_guard<std::mutex> guard(lock_);
  listBytes_ = listRoom(serverBytes > 0 ? serverBytes : kUnknownServerBytes,
                        nickBytes > 0 ? nickBytes : kUnknownNickBytes);
}

std::size_t WhoisThread::listBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listBytes_;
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
  const bool first = commands_.waitingFor(nick) == 0;
  const WaitingCommands::Added added = commands_.add(nick, standing, deadlineMs, std::move(then));
  WaitingCommands::Counts dropped{};
  if (!added.admitted) ++dropped[static_cast<std::size_t>(standing)];
  if (added.displaced > 0) ++dropped[static_cast<std::size_t>(added.displacedStanding)];
  countDropped(dropped, LossReport::kStaffCommandsNoRoom, LossReport::kStaffNameCommandsNoRoom,
               LossReport::kCommandsNoRoom);
  if (added.displaced > 0) pruneLocked(added.displacedNick);
  if (!added.admitted) return false;
  const auto it = nicks_.find(nick);
  if (it == nicks_.end()) {
    Nick& n = nicks_[nick];
    n.order = nextOrder_++;
    n.since = nowMs;
    n.commandsSince = nowMs;
  } else if (first) {
    it->second.commandsSince = nowMs;
  }
  return true;
}

void WhoisThread::countDropped(const WaitingCommands::Counts& dropped, LossReport::Kind staff,
                               LossReport::Kind staffName, LossReport::Kind others) {
  losses_.count(staff, dropped[static_cast<std::size_t>(Standing::kStaff)]);
  losses_.count(staffName, dropped[static_cast<std::size_t>(Standing::kStaffName)]);
  losses_.count(others, dropped[static_cast<std::size_t>(Standing::kNew)] +
                            dropped[static_cast<std::size_t>(Standing::kAnswered)]);
}

std::vector<WhoisThread::Callback> WhoisThread::answered(const StringEx& nick, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  WhoisBatches::Settled settled;
  batches_.ended(nick, settled);
  settleLocked(settled, nowMs);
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
  if (!existed) {
    n.order = moved ? was.order : nextOrder_++;
    n.commandsSince = moved ? was.commandsSince : nowMs;
  }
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

void WhoisThread::answerPart(const StringEx& nick, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  WhoisBatches::Settled settled;
  batches_.part(nick, settled);
  settleLocked(settled, nowMs);
}

std::vector<StringEx> WhoisThread::listEnded(const StringEx& list, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  WhoisBatches::Settled settled;
  batches_.listEnded(list, settled);
  settleLocked(settled, nowMs);
  return settled.answered;
}

void WhoisThread::markerAnswered(const StringEx& token, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  WhoisBatches::Settled settled;
  batches_.markerAnswered(token, settled);
  settleLocked(settled, nowMs);
}

void WhoisThread::settleLocked(const WhoisBatches::Settled& settled, std::int64_t nowMs) {
  for (const StringEx& nick : settled.again) {
    auto it = nicks_.find(nick);
    if (it == nicks_.end()) {
      // Only a routine question was asked about it: asked again as one.
      queueRoutineLocked(nick, nowMs);
      it = nicks_.find(nick);
      if (it == nicks_.end()) continue;
    } else if (!it->second.out) {
      continue;  // asked again already (it changed nick, or joined anew)
    }
    it->second.out = false;
    it->second.again = true;
    it->second.since = nowMs;
  }
}

bool WhoisThread::takeTurnedOneNick() {
  std::lock_guard<std::mutex> guard(lock_);
  return batches_.takeTurnedOneNick();
}

bool WhoisThread::takeMarker(StringEx& token) {
  std::lock_guard<std::mutex> guard(lock_);
  if (marker_.empty()) return false;
  token = marker_;
  marker_.clear();
  return true;
}

void WhoisThread::newConnection(LossReport::Kind why) {
  clear(why);
  std::lock_guard<std::mutex> guard(lock_);
  batches_.newConnection();
}

void WhoisThread::clear(LossReport::Kind why) {
  std::lock_guard<std::mutex> guard(lock_);
  losses_.count(why, commands_.clear());
  nicks_.clear();
  answeredAt_.clear();
  batches_.clear();
  marker_.clear();
  routine_ = 0;
  asked_ = false;
}

void WhoisThread::dropOverdue(std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
}

void WhoisThread::dropOverdueLocked(std::int64_t nowMs) {
  WhoisBatches::Settled settled;
  batches_.expire(nowMs, settled);
  settleLocked(settled, nowMs);
  const WaitingCommands::Counts dropped = commands_.dropOverdue(nowMs);
  if (dropped == WaitingCommands::Counts{}) return;
  countDropped(dropped, LossReport::kStaffCommandsOverdue, LossReport::kStaffNameCommandsOverdue,
               LossReport::kCommandsOverdue);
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

namespace {

// True when the line's nicks already name the nick in some letter case:
// the server answers a nick once per line.
bool named(const std::vector<StringEx>& nicks, const StringEx& nick) {
  return std::any_of(nicks.begin(), nicks.end(), [&](const StringEx& n) { return n.compareCase(nick) == 0; });
}

}  // namespace

WhoisThread::Waiting WhoisThread::waitingLocked(std::int64_t nowMs) {
  Waiting waiting;
  for (auto it = nicks_.begin(); it != nicks_.end(); ++it) {
    const Nick& n = it->second;
    if (!commandQuestionLocked(it->first, n)) {
      if (n.routine) waiting.routine.push_back(it);
      continue;
    }
    if (isStaffQuestionLocked(it->first, n)) {
      waiting.staff.push_back(it);
      continue;
    }
    const auto answered = answeredAt_.find(it->first);
    if (answered != answeredAt_.end() && nowMs < answered->second + kReaskAfterMs) {
      // Too soon after its last answer: only its routine question may go.
      const std::int64_t allowed = answered->second + kReaskAfterMs;
      if (n.routine) {
        waiting.routine.push_back(it);
      } else if (waiting.later < 0 || allowed < waiting.later) {
        waiting.later = allowed;
      }
      continue;
    }
    waiting.commands.push_back(it);
  }
  // Oldest first, but a nick a line's answer left out before all.
  const auto oldest = [](Nicks::iterator a, Nicks::iterator b) {
    return a->second.again != b->second.again ? a->second.again : a->second.order < b->second.order;
  };
  std::sort(waiting.staff.begin(), waiting.staff.end(), oldest);
  std::sort(waiting.routine.begin(), waiting.routine.end(), oldest);
  return waiting;
}

void WhoisThread::fillLocked(Waiting& waiting, bool commandsFirst, std::int64_t nowMs, std::vector<StringEx>& nicks,
                             std::int64_t& since) {
  // While the server's way with lists is not known, one line of several
  // nicks asks (followed by its marker) and only staff questions go, alone,
  // before its answer; a server that does not split lists gets one a line.
  const bool oneNick = batches_.lists() == WhoisBatches::Lists::kOneNick || batches_.probing();
  const std::size_t most = oneNick ? 1 : maxTargets_;
  std::size_t bytes = 0;
  // Adds the nick's question to the line when it has room (a nick it names
  // already, or one to be asked alone, waits for the next line); false once
  // the line is full.
  const auto add = [&](Nicks::iterator it) {
    if (named(nicks, it->first)) return true;
    const bool alone = it->second.again;
    if (alone && !nicks.empty()) return true;
    const std::size_t more = it->first.size() + (nicks.empty() ? 0 : 1);
    if (!nicks.empty() && bytes + more > listBytes_) return false;
    if (nicks.empty()) since = it->second.since;
    bytes += more;
    nicks.push_back(it->first);
    takeLocked(it, nowMs);
    return !alone && nicks.size() < most;
  };
  const auto staff = [&] {
    for (Nicks::iterator it : waiting.staff) {
      if (!add(it)) return false;
    }
    return true;
  };
  const auto full = commandsFirst ? !fillCommandsLocked(waiting, add) || !staff()
                                  : !staff() || !fillCommandsLocked(waiting, add);
  if (!full) {
    for (Nicks::iterator it : waiting.routine) {
      if (!add(it)) break;
    }
  }
  if (nicks.size() < 2) return;
  // A line of several nicks: remembered until its answer is over, and
  // followed by a marker while the server's way with lists is not known.
  StringEx marker;
  if (batches_.lists() == WhoisBatches::Lists::kUnknown) {
    marker = "zvwhois";
    marker.appendInt(static_cast<int>(++nextMarker_ % 1000000000));
    marker_ = marker;
  }
  batches_.sent(nicks, marker, nowMs);
}

bool WhoisThread::fillCommandsLocked(Waiting& waiting, const std::function<bool(Nicks::iterator)>& add) {
  // The commands of others: those a line's answer left out first, then the
  // newest and the nearest its deadline in turn (by their places in
  // waiting.commands).
  const std::vector<Nicks::iterator>& commands = waiting.commands;
  std::vector<std::int64_t> deadline(commands.size(), 0);
  std::vector<std::size_t> byNewest(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    commands_.earliestDeadline(commands[i]->first, deadline[i]);
    byNewest[i] = i;
  }
  const auto nearer = [&](std::size_t a, std::size_t b) {
    return deadline[a] != deadline[b] ? deadline[a] < deadline[b]
                                      : commands[a]->second.order < commands[b]->second.order;
  };
  std::vector<bool> done(commands.size(), false);
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]->second.again) again.push_back(i);
  }
  std::sort(again.begin(), again.end(), nearer);
  for (std::size_t i : again) {
    done[i] = true;
    if (!add(commands[i])) return false;
  }
  std::vector<std::size_t> byDeadline = byNewest;
  // The newest: of the nicks never answered about first (a crowd the network
  // has answered about before, which keeps sending, keeps its turns by the
  // deadline), the one whose first waiting command came last.
  std::vector<bool> answeredBefore(commands.size(), false);
  for (std::size_t i = 0; i < commands.size(); ++i) answeredBefore[i] = answeredAt_.count(commands[i]->first) > 0;
  std::sort(byNewest.begin(), byNewest.end(), [&](std::size_t a, std::size_t b) {
    const Nick& x = commands[a]->second;
    const Nick& y = commands[b]->second;
    if (answeredBefore[a] != answeredBefore[b]) return static_cast<bool>(answeredBefore[b]);
    return x.commandsSince != y.commandsSince ? x.commandsSince > y.commandsSince : x.order > y.order;
  });
  std::sort(byDeadline.begin(), byDeadline.end(), nearer);
  std::size_t newest = 0;
  std::size_t nearest = 0;
  const std::size_t left = static_cast<std::size_t>(std::count(done.begin(), done.end(), false));
  for (std::size_t n = left; n > 0; --n) {
    std::vector<std::size_t>& order = newestNext_ ? byNewest : byDeadline;
    std::size_t& at = newestNext_ ? newest : nearest;
    while (done[order[at]]) ++at;
    done[order[at]] = true;
    newestNext_ = !newestNext_;
    if (!add(commands[order[at]])) return false;
  }
  return true;
}

void WhoisThread::takeLocked(Nicks::iterator it, std::int64_t nowMs) {
  Nick& n = it->second;
  n.again = false;
  if (n.routine) {
    n.routine = false;
    --routine_;
  }
  // The answer serves every command of the nick that waits when it comes,
  // and those it is asked for wait for it a while at least.
  if (commands_.waitingFor(it->first) > 0) {
    n.out = true;
    commands_.asked(it->first, nowMs, kAnswerGraceMs);
  } else {
    nicks_.erase(it);
  }
}

bool WhoisThread::staffQuestionWaits(std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  return std::any_of(nicks_.begin(), nicks_.end(),
                     [this](const auto& entry) { return isStaffQuestionLocked(entry.first, entry.second); });
}

bool WhoisThread::takeStaffQuestions(std::int64_t nowMs, std::vector<StringEx>& nicks) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  nicks.clear();
  Waiting waiting = waitingLocked(nowMs);
  if (waiting.staff.empty()) return false;
  std::int64_t since = nowMs;
  fillLocked(waiting, false, nowMs, nicks, since);
  return true;
}

std::int64_t WhoisThread::nextQuestionAt(std::int64_t nowMs, bool commandsOnly) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  // While the answer to the first line of several nicks shows how the
  // server takes lists, the others' questions wait for it (staff questions
  // go alone meanwhile).
  if (batches_.probing()) return -1;
  const Waiting waiting = waitingLocked(nowMs);
  const std::int64_t readyAt = asked_ ? std::max(nowMs, lastAskedMs_ + intervalMs_) : nowMs;
  if (!waiting.commands.empty() || (!commandsOnly && !waiting.routine.empty())) return readyAt;
  return waiting.later < 0 ? -1 : std::max(readyAt, waiting.later);
}

bool WhoisThread::takeQuestions(std::int64_t nowMs, std::int64_t slotMs, std::vector<StringEx>& nicks,
                                bool commandsOnly) {
  std::lock_guard<std::mutex> guard(lock_);
  dropOverdueLocked(nowMs);
  nicks.clear();
  const std::int64_t readyAt = asked_ ? lastAskedMs_ + intervalMs_ : slotMs;
  if (nowMs < readyAt || batches_.probing()) return false;
  Waiting waiting = waitingLocked(nowMs);
  if (waiting.commands.empty() && (commandsOnly || waiting.routine.empty())) return false;
  std::int64_t since = nowMs;
  fillLocked(waiting, commandsOnly, nowMs, nicks, since);
  asked_ = true;
  lastAskedMs_ = std::min(nowMs, std::max({readyAt, slotMs, since}));
  return true;
}
