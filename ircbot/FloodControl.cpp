/*
 * Keeps an expiry second per command, server and key, and decides from it whether a command may
 * run; it also keeps a per-nick record of flood notices, and both read the replaceable clock
 * through now(). init must run first, because check lets through any command or server whose table
 * it did not create.
 */
#include "FloodControl.h"

#include <iterator>

namespace {
constexpr int kFirstCommand = 3;
constexpr int kLastCommand = 10;
constexpr int kUnlimitedCommand = 11;
}  // namespace

FloodControl::FloodControl() : clock_([] { return std::time(nullptr); }) {}

void FloodControl::init(int n) {
  for (int command = kFirstCommand; command <= kLastCommand; ++command) {
    ServerTable& servers = commands_[command];
    // operator[] creates an empty key table for each server.
    for (int server = 1; server <= n; ++server) servers[server];
  }
}

bool FloodControl::check(const StringEx& key, int command, int serverId, int expiry, int* until) {
  if (command == kUnlimitedCommand) return true;
  const auto servers = commands_.find(command);
  if (servers == commands_.end()) return true;
  const auto keys = servers->second.find(serverId);
  if (keys == servers->second.end()) return true;
  const auto entry = keys->second.find(key);
  if (entry != keys->second.end()) {
    // Example: with an expiry of 100, the command is refused at second 100 and let through at 101,
    // which stores the new expiry.
    if (entry->second.expiry >= now()) {
      if (until != nullptr) *until = entry->second.expiry;
      return false;
    }
    entry->second.expiry = expiry;
    return true;
  }
  FloodEntry fresh;
  fresh.set(key, command, serverId, expiry);
  keys->second.emplace(key, fresh);
  return true;
}

bool FloodControl::claimNotice(const StringEx& nick, int until) {
  const int current = now();
  // Notices of waits that are over are forgotten, so the map stays small.
  for (auto it = noticeUntil_.begin(); it != noticeUntil_.end();) {
    it = it->second < current ? noticeUntil_.erase(it) : std::next(it);
  }
  const auto it = noticeUntil_.find(nick);
  if (it != noticeUntil_.end() && it->second >= current) return false;
  noticeUntil_[nick] = until;
  return true;
}
