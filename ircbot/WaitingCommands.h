// The staff commands that wait for a WHOIS answer to confirm their sender's
// account, by nick, and the room they may take.
//
// Each command comes with its sender's standing, which decides room and
// order only, lowest first:
//   - kAnswered: the network answered about the nick since it joined or took
//     its nick, and the account it named holds no right for the command (or
//     it named none): its further commands come last, whatever its name;
//   - kNew: nothing is known of the nick yet;
//   - kStaffName: no account is known for the nick, the network has not been
//     asked about it yet, and the nick is the account name of a staff member
//     who holds the right (a staff member who just joined, or an impostor:
//     the name proves nothing);
//   - kStaff: the nick was last seen logged in to an account that holds the
//     right for the command.
// Room: all waiting commands together take at most kMaxCommands places, and
// a nick that is not kStaff has at most kMaxPerNick waiting. When every place
// is taken, a command takes the place of the newest waiting command of the
// lowest standing below its own; failing that, a nick's first command takes
// the place of the newest command of the nick of its own standing that has
// the most waiting (two or more): no nick's burst keeps another nick from
// its first place. Otherwise the command is dropped: a nick never asked
// about takes the place of one answered "no account", never the reverse,
// and a kStaff command is dropped only when every place holds a command of
// staff (the bound that keeps the memory finite).
// The standing decides room (and the WHOIS order) only: every command still
// waits for the account the network confirms, and runs with it.
//
// Nothing here runs a command, sends or locks: the WHOIS worker holds its
// lock around every call, hands what take() gives back to the IRC client,
// which runs it without any lock, and counts the drops each call reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "StringEx.h"

class WaitingCommands {
 public:
  static constexpr std::size_t kMaxPerNick = 4;
  static constexpr std::size_t kMaxCommands = 256;

  // Runs the command with its sender's nick as it is when the account is
  // confirmed (she may have changed nick while it waited) and the account.
  using Callback = std::function<void(const StringEx& nick, const StringEx& account)>;

  enum class Standing { kAnswered, kNew, kStaffName, kStaff };
  // A count per standing (indexed by the enum's value).
  using Counts = std::array<std::size_t, 4>;

  struct Added {
    bool admitted = false;       // false: dropped for lack of room
    std::size_t displaced = 0;   // commands of others dropped to make room for it
    StringEx displacedNick;      // whose command that was
    Standing displacedStanding = Standing::kAnswered;  // and its standing
  };
  // A command of the nick that waits until deadlineMs at the latest.
  Added add(const StringEx& nick, Standing standing, std::int64_t deadlineMs, Callback then);

  // The nick's commands, in the order they came; they wait no more.
  std::vector<Callback> take(const StringEx& nick);
  // Drops every command whose deadline is before nowMs; how many, by standing.
  Counts dropOverdue(std::int64_t nowMs);
  // The nick's question went out at nowMs: its commands wait for the answer
  // until graceMs from now at least, so one asked in time is not lost to
  // the answer's way back.
  void asked(const StringEx& nick, std::int64_t nowMs, std::int64_t graceMs);
  // Drops the nick's commands; how many.
  std::size_t drop(const StringEx& nick);
  // Drops every command; how many.
  std::size_t clear();
  // The nick's commands now wait for the new nick (the same person).
  void rename(const StringEx& oldNick, const StringEx& newNick);

  std::size_t size() const { return size_; }
  std::size_t waitingFor(const StringEx& nick) const;
  // The highest standing among the nick's waiting commands; false when none waits.
  bool highestStanding(const StringEx& nick, Standing& out) const;
  // The earliest deadline among the nick's waiting commands; false when none waits.
  bool earliestDeadline(const StringEx& nick, std::int64_t& out) const;

 private:
  struct Command {
    std::uint64_t order;  // when it came, for "newest"
    Standing standing;
    std::int64_t deadlineMs;
    Callback then;
  };
  // Drops the newest command whose standing is below the given one; false
  // when none waits. The nick it belonged to goes to nick.
  bool displaceNewestBelow(Standing standing, StringEx& nick, Standing& displaced);
  // Drops the newest command of the nick whose commands, all of the given
  // standing, are the most (two or more); false when no nick has two.
  bool displaceNewestOfBusiestAt(Standing standing, StringEx& nick);

  std::unordered_map<StringEx, std::vector<Command>, StringHasher> byNick_;
  std::size_t size_ = 0;
  std::uint64_t nextOrder_ = 0;
};
