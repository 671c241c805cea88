#include "WaitingCommands.h"

#include <algorithm>
#include <iterator>

namespace {

template <class Commands>
std::size_t othersIn(const Commands& commands) {
  return static_cast<std::size_t>(
      std::count_if(commands.begin(), commands.end(), [](const auto& c) { return !c.staff; }));
}

template <class Commands>
bool holdsOthers(const Commands& commands) {
  return std::any_of(commands.begin(), commands.end(), [](const auto& c) { return !c.staff; });
}

}  // namespace

WaitingCommands::Added WaitingCommands::add(const StringEx& nick, Standing standing, std::int64_t deadlineMs,
                                            Callback then) {
  Added added;
  const auto it = byNick_.find(nick);
  const bool waits = it != byNick_.end();  // a nick's entry goes with its last command
  const std::size_t own = waits ? it->second.size() : 0;
  const bool staff = standing != Standing::kOther;
  if (staff) {
    if (standing == Standing::kStaffName && own >= kMaxPerNick) return added;
    if (size_ >= kMaxCommands) {
      if (!displaceNewestOfOthers()) return added;
      added.displaced = 1;
    }
  } else {
    if (size_ >= kMaxCommands) return added;
    const std::size_t ownOthers = waits ? othersIn(it->second) : 0;
    if (ownOthers >= kMaxPerNick) return added;
    if (ownOthers == 0) {
      const auto otherNicks = std::count_if(byNick_.begin(), byNick_.end(),
                                            [](const auto& entry) { return holdsOthers(entry.second); });
      if (static_cast<std::size_t>(otherNicks) >= kMaxNicks) return added;
    }
  }
  added.admitted = true;
  // The nick's WHOIS is asked for its first command only: when the place
  // taken was the nick's own last one, its question is out already and its
  // answer serves this command too.
  added.firstOfNick = !waits;
  // The displaced command may have been the nick's last: look it up again.
  byNick_[nick].push_back({nextOrder_++, staff, deadlineMs, std::move(then)});
  ++size_;
  return added;
}

bool WaitingCommands::displaceNewestOfOthers() {
  auto newestNick = byNick_.end();
  std::vector<Command>::iterator newest;
  for (auto entry = byNick_.begin(); entry != byNick_.end(); ++entry) {
    for (auto c = entry->second.begin(); c != entry->second.end(); ++c) {
      if (c->staff || (newestNick != byNick_.end() && c->order < newest->order)) continue;
      newestNick = entry;
      newest = c;
    }
  }
  if (newestNick == byNick_.end()) return false;
  newestNick->second.erase(newest);
  if (newestNick->second.empty()) byNick_.erase(newestNick);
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

std::size_t WaitingCommands::dropOverdue(std::int64_t nowMs) {
  std::size_t dropped = 0;
  for (auto it = byNick_.begin(); it != byNick_.end();) {
    std::vector<Command>& commands = it->second;
    const auto overdue = std::remove_if(commands.begin(), commands.end(),
                                        [nowMs](const Command& c) { return c.deadlineMs < nowMs; });
    dropped += static_cast<std::size_t>(std::distance(overdue, commands.end()));
    commands.erase(overdue, commands.end());
    it = commands.empty() ? byNick_.erase(it) : std::next(it);
  }
  size_ -= dropped;
  return dropped;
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

std::size_t WaitingCommands::waitingFor(const StringEx& nick) const {
  const auto it = byNick_.find(nick);
  return it == byNick_.end() ? 0 : it->second.size();
}

bool WaitingCommands::staffWaitsFor(const StringEx& nick) const {
  const auto it = byNick_.find(nick);
  return it != byNick_.end() &&
         std::any_of(it->second.begin(), it->second.end(), [](const Command& c) { return c.staff; });
}
