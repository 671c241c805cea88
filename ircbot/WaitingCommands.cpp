/*
 * Holds the waiting commands in a map from nick to a vector kept in arrival order. size_ counts
 * all of them, and nextOrder_ stamps each with a rising number. add enforces the per-nick and
 * total bounds, making room by dropping one other command through one of two displacement helpers.
 * take, drop, clear and dropOverdue remove commands and keep size_ equal to the sum of the
 * vectors. Every removal path here erases a nick whose vector becomes empty.
 */
#include "WaitingCommands.h"

#include <algorithm>
#include <iterator>

#include "ByNick.h"

WaitingCommands::Added WaitingCommands::add(const StringEx& nick, Standing standing, std::int64_t deadlineMs,
                                            Callback then) {
  Added added;
  // kStaff senders skip the per-nick bound: the fifth command of a kNew nick is refused here,
  // while a kStaff nick's is not.
  if (standing != Standing::kStaff && waitingFor(nick) >= kMaxPerNick) return added;
  if (size_ >= kMaxCommands) {
    // Read before any displacement, which may remove one of this nick's own lower-standing
    // commands; the second rule is open only to a nick that had nothing waiting.
    const bool firstOfNick = waitingFor(nick) == 0;
    if (displaceNewestBelow(standing, added.displacedNick, added.displacedStanding)) {
      added.displaced = 1;
    } else if (firstOfNick && displaceNewestOfBusiestAt(standing, added.displacedNick)) {
      added.displaced = 1;
      added.displacedStanding = standing;
    } else {
      return added;
    }
  }
  added.admitted = true;
  // The order stamp rises with each admission, so the back() of each vector is its newest command.
  byNick_[nick].push_back({nextOrder_++, standing, deadlineMs, std::move(then)});
  ++size_;
  return added;
}

bool WaitingCommands::displaceNewestBelow(Standing standing, StringEx& nick, Standing& displaced) {
  // The lowest standing first, the newest command within it.
  auto victimNick = byNick_.end();
  std::vector<Command>::iterator victim;
  for (auto entry = byNick_.begin(); entry != byNick_.end(); ++entry) {
    for (auto c = entry->second.begin(); c != entry->second.end(); ++c) {
      // Comparisons follow the enum's declaration order, with kAnswered lowest, so a command of
      // equal or higher standing is never displaced here.
      if (c->standing >= standing) continue;
      // Example: with kAnswered orders 3 and 9 and kNew order 12 waiting, a kStaffName newcomer
      // displaces order 9.
      const bool better = victimNick == byNick_.end() || c->standing < victim->standing ||
                          (c->standing == victim->standing && c->order > victim->order);
      if (!better) continue;
      victimNick = entry;
      victim = c;
    }
  }
  if (victimNick == byNick_.end()) return false;
  nick = victimNick->first;
  displaced = victim->standing;
  victimNick->second.erase(victim);
  // Erasing the emptied nick makes waitingFor return 0 for it, so that nick's next command counts
  // as its first.
  if (victimNick->second.empty()) byNick_.erase(victimNick);
  --size_;
  return true;
}

bool WaitingCommands::displaceNewestOfBusiestAt(Standing standing, StringEx& nick) {
  // The nick of that standing with the most commands waiting (more than
  // one; of two as busy, the one with the newer command), the newest of its
  // commands.
  auto busiest = byNick_.end();
  for (auto entry = byNick_.begin(); entry != byNick_.end(); ++entry) {
    const std::vector<Command>& commands = entry->second;
    const bool all = std::all_of(commands.begin(), commands.end(),
                                 [standing](const Command& c) { return c.standing == standing; });
    // Example at kNew: with A holding orders 1, 5 and B holding 2, 8, 9, B (three) loses 9. With A
    // at 1, 7 and B at 2, 6, both hold two and A loses 7.
    if (!all || commands.size() < 2) continue;  // a nick of mixed standings is left alone
    if (busiest != byNick_.end()) {
      const std::vector<Command>& best = busiest->second;
      if (commands.size() < best.size() ||
          (commands.size() == best.size() && commands.back().order < best.back().order)) {
        continue;
      }
    }
    busiest = entry;
  }
  if (busiest == byNick_.end()) return false;
  nick = busiest->first;
  // Vectors keep arrival order, so pop_back removes the newest. The nick keeps at least one
  // command, so its entry stays.
  busiest->second.pop_back();
  --size_;
  return true;
}

std::vector<WaitingCommands::Callback> WaitingCommands::take(const StringEx& nick) {
  std::vector<Callback> ready;
  const auto it = byNick_.find(nick);
  if (it == byNick_.end()) return ready;
  for (Command& c : it->second) ready.push_back(std::move(c.then));
  size_ -= it->second.size();
  byNick_.erase(it);
  return ready;
}

WaitingCommands::Counts WaitingCommands::dropOverdue(std::int64_t nowMs) {
  Counts dropped{};
  for (auto it = byNick_.begin(); it != byNick_.end();) {
    std::vector<Command>& commands = it->second;
    const auto overdue = std::remove_if(commands.begin(), commands.end(), [&](const Command& c) {
      // A deadline equal to nowMs still waits; only earlier ones are dropped.
      if (c.deadlineMs >= nowMs) return false;
      // The count is indexed by the enum value, so Counts has one slot per Standing member.
      ++dropped[static_cast<std::size_t>(c.standing)];
      --size_;
      return true;
    });
    commands.erase(overdue, commands.end());
    it = commands.empty() ? byNick_.erase(it) : std::next(it);
  }
  return dropped;
}

void WaitingCommands::asked(const StringEx& nick, std::int64_t nowMs, std::int64_t graceMs) {
  const auto it = byNick_.find(nick);
  if (it == byNick_.end()) return;
  // Only ever extends: a deadline of 1000 with now 900 and grace 500 becomes 1400, while a
  // deadline already past 1400 stays.
  for (Command& c : it->second) c.deadlineMs = std::max(c.deadlineMs, nowMs + graceMs);
}

std::size_t WaitingCommands::drop(const StringEx& nick) {
  const auto it = byNick_.find(nick);
  if (it == byNick_.end()) return 0;
  const std::size_t dropped = it->second.size();
  byNick_.erase(it);
  size_ -= dropped;
  return dropped;
}

std::size_t WaitingCommands::clear() {
  const std::size_t dropped = size_;
  byNick_.clear();
  size_ = 0;
  return dropped;
}

void WaitingCommands::rename(const StringEx& oldNick, const StringEx& newNick) {
  moveToNick(byNick_, oldNick, newNick);
}

std::size_t WaitingCommands::waitingFor(const StringEx& nick) const {
  const auto it = byNick_.find(nick);
  return it == byNick_.end() ? 0 : it->second.size();
}

bool WaitingCommands::earliestDeadline(const StringEx& nick, std::int64_t& out) const {
  const auto it = byNick_.find(nick);
  if (it == byNick_.end() || it->second.empty()) return false;
  out = std::min_element(it->second.begin(), it->second.end(), [](const Command& a, const Command& b) {
          return a.deadlineMs < b.deadlineMs;
        })->deadlineMs;
  return true;
}

bool WaitingCommands::highestStanding(const StringEx& nick, Standing& out) const {
  const auto it = byNick_.find(nick);
  if (it == byNick_.end() || it->second.empty()) return false;
  out = std::max_element(it->second.begin(), it->second.end(), [](const Command& a, const Command& b) {
          return a.standing < b.standing;
        })->standing;
  return true;
}
