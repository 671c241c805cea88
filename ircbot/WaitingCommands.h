// The staff commands that wait for a WHOIS answer to confirm their sender's
// account, by nick, and the room they may take.
//
// Each command comes with its sender's standing, which decides room and
// order only:
//   - kStaff: the nick was last seen logged in to a staff account;
//   - kStaffName: no account is known for the nick, and the nick is a staff
//     member's account name (a staff member who joined and whose account
//     nobody has asked about yet);
//   - kOther: anybody else.
// Room: all waiting commands together take at most kMaxCommands places.
//   - A command of kOther gets a place only while its nick has fewer than
//     kMaxPerNick waiting and, when its nick waits for nothing yet, fewer
//     than kMaxNicks such nicks wait; otherwise it is dropped.
//   - A command of kStaff or kStaffName is never dropped for lack of room
//     while others' commands wait: when every place is taken it takes the
//     place of the newest waiting command of kOther (which is dropped). A
//     kStaffName nick, whose name proves nothing, has at most kMaxPerNick
//     commands waiting; a kStaff command is dropped only when every place
//     holds a command of staff: that bound keeps the memory finite.
// The standing decides room (and the WHOIS order) only: every command still
// waits for the account the network confirms, and runs with it.
//
// Nothing here runs a command, sends or locks: the IRC client holds its lock
// around every call, runs what take() hands back without it, and counts the
// drops each call reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "StringEx.h"

class WaitingCommands {
 public:
  static constexpr std::size_t kMaxPerNick = 4;
  static constexpr std::size_t kMaxNicks = 64;
  static constexpr std::size_t kMaxCommands = kMaxPerNick * kMaxNicks;

  using Callback = std::function<void(const StringEx& account)>;

  enum class Standing { kOther, kStaffName, kStaff };

  struct Added {
    bool admitted = false;      // false: dropped for lack of room
    bool firstOfNick = false;   // the nick waited for nothing before (its WHOIS is to be asked)
    std::size_t displaced = 0;  // commands of others dropped to make room for it
  };
  // A command of the nick that waits until deadlineMs at the latest.
  Added add(const StringEx& nick, Standing standing, std::int64_t deadlineMs, Callback then);

  // The nick's commands, in the order they came; they wait no more.
  std::vector<Callback> take(const StringEx& nick);
  // Drops every command whose deadline is before nowMs; how many.
  std::size_t dropOverdue(std::int64_t nowMs);
  // Drops the nick's commands; how many.
  std::size_t drop(const StringEx& nick);
  // Drops every command; how many.
  std::size_t clear();

  std::size_t size() const { return size_; }
  std::size_t waitingFor(const StringEx& nick) const;
  // True when a command of the nick that may be a staff member's
  // (kStaff, kStaffName) waits.
  bool staffWaitsFor(const StringEx& nick) const;

 private:
  struct Command {
    std::uint64_t order;  // when it came, for "newest"
    bool staff;           // kStaff or kStaffName
    std::int64_t deadlineMs;
    Callback then;
  };
  // Drops the newest command of a nick not known as staff; false when none waits.
  bool displaceNewestOfOthers();

  std::unordered_map<StringEx, std::vector<Command>, StringHasher> byNick_;
  std::size_t size_ = 0;
  std::uint64_t nextOrder_ = 0;
};
