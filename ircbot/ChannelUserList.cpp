/*
 * Keeps two maps keyed by exact nick, one for levels and one for accounts. Every method holds
 * lock_ for its whole body. add and setAccount insert only missing entries, while setLevel and
 * recordAccount overwrite. rename moves both entries to the new nick, and forget and clear drop
 * both.
 */
#include "ChannelUserList.h"

int ChannelUserList::getLevel(const StringEx& nick) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = levels_.find(nick);
  // An absent nick reads as 0, the "not in the list" level.
  return it == levels_.end() ? 0 : it->second;
}

void ChannelUserList::add(const StringEx& nick, int level) {
  // A level of 0 would mean "not in the list", so it is never stored. emplace leaves an existing
  // level as it is.
  if (nick.empty() || level == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  levels_.emplace(nick, level);
}

void ChannelUserList::remove(const StringEx& nick) {
  std::lock_guard<std::mutex> guard(lock_);
  levels_.erase(nick);
}

void ChannelUserList::setLevel(const StringEx& nick, int level) {
  if (nick.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Level 0 erases the nick, so 0 is never stored as a value.
  if (level == 0) {
    levels_.erase(nick);
  } else {
    levels_[nick] = level;
  }
}

StringEx ChannelUserList::getAccount(const StringEx& nick) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = accounts_.find(nick);
  return it == accounts_.end() ? StringEx() : it->second;
}

void ChannelUserList::setAccount(const StringEx& nick, const StringEx& account) {
  if (nick.empty() || account.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  accounts_.emplace(nick, account);
}

bool ChannelUserList::recordAccount(const StringEx& nick, const StringEx& account) {
  std::lock_guard<std::mutex> guard(lock_);
  // A nick without a level is not in the channel, so its late WHOIS answer changes nothing.
  if (levels_.find(nick) == levels_.end()) return false;
  // An empty answer erases any earlier account.
  if (account.empty()) {
    accounts_.erase(nick);
    return false;
  }
  accounts_[nick] = account;
  return true;
}

void ChannelUserList::removeAccount(const StringEx& nick) {
  std::lock_guard<std::mutex> guard(lock_);
  accounts_.erase(nick);
}

void ChannelUserList::forget(const StringEx& nick) {
  std::lock_guard<std::mutex> guard(lock_);
  levels_.erase(nick);
  accounts_.erase(nick);
}

void ChannelUserList::rename(const StringEx& oldNick, const StringEx& newNick) {
  std::lock_guard<std::mutex> guard(lock_);
  // Returning here keeps a same-nick change from erasing the nick's own entries.
  if (oldNick == newNick) return;
  const auto level = levels_.find(oldNick);
  if (level != levels_.end()) {
    const int value = level->second;
    levels_.erase(level);
    // An empty new nick just drops the level.
    if (!newNick.empty()) levels_[newNick] = value;
  }
  const auto account = accounts_.find(oldNick);
  if (account == accounts_.end()) {
    // The new nick must not keep an account left over from whoever held it before.
    accounts_.erase(newNick);
    return;
  }
  StringEx value = account->second;
  accounts_.erase(account);
  if (!newNick.empty()) accounts_[newNick] = std::move(value);
}

void ChannelUserList::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  levels_.clear();
  accounts_.clear();
}

size_t ChannelUserList::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Only levels are counted; an account without a level adds nothing.
  return levels_.size();
}
