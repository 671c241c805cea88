// Staff members by IRC account, with their user level per game server.
//
// A member's levels are keyed by server value: the server's bit, 2 to the
// power (server number - 1), as the plug-ins store rights. The list is filled
// from the shared database (load) and looked up by the account a WHOIS
// reported for a nick. Accounts are compared exactly; the empty account is
// nobody's: rows without an account are not loaded, and looking it up finds
// no member.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "DaemonConfig.h"
#include "StringEx.h"

class StaffMember {
 public:
  StringEx getAccount() const { return account_; }
  void setAccount(const StringEx& account) { account_ = account; }
  // The level recorded for the server value, 0 when none is.
  int getLevel(int serverValue) const;
  // Records the level for the value; a later row for the same value wins.
  void setLevel(int serverValue, int level) { levels_[serverValue] = level; }
  int getLastUpdate() const { return lastUpdate_; }
  void setLastUpdate(int time) { lastUpdate_ = time; }

 private:
  StringEx account_ = "NONE";
  std::unordered_map<int, int> levels_;
  int lastUpdate_ = 0;
};

class StaffList {
 public:
  using Clock = std::function<std::time_t()>;

  StaffList();
  ~StaffList();
  StaffList(const StaffList&) = delete;
  StaffList& operator=(const StaffList&) = delete;

  // The member of the account, null when there is none (always for "").
  // The pointer stays valid until the member is removed or the list cleared;
  // threads other than the loader use levelOf instead.
  StaffMember* find(const StringEx& account) const;
  // Creates a member for the account when there is none. False only for
  // the empty account, which can hold no rights.
  bool add(const StringEx& account);
  // True when a member was found; it is taken out and destroyed.
  bool remove(const StringEx& account);
  // Removes every member last updated more than 900 seconds ago.
  void expire();
  void clear();
  size_t size() const;

  // The account's level on the server with this number (1-based): the level
  // recorded for the bit 2^(serverId-1); 0 for an unknown account, an empty
  // account or a server number outside 1..31.
  int levelOf(const StringEx& account, int serverId) const;
  // True when the account holds every bit of required on that server. An
  // account without a member holds nothing, not even a mask of 0.
  bool holds(const StringEx& account, int serverId, int required) const;
  // True when the account is a staff member's (on any server).
  bool contains(const StringEx& account) const;
  // The staff account whose name is the nick, ignoring letter case as IRC
  // does for nicks (the exact spelling first); empty when there is none.
  StringEx accountNamed(const StringEx& nick) const;

  // Drops expired members, then reads the staff rows (one connection to the
  // database of section Mysql, closed afterwards) and adds or updates one
  // member per account. False when the database could not be reached or the
  // statement failed (error, when given, then holds the client's reason);
  // the members that were there stay.
  bool load(const daemonconfig::MysqlSettings& db, StringEx* error = nullptr);

  void setClock(Clock clock) { clock_ = std::move(clock); }

 private:
  void expireLocked(int now);

  mutable std::mutex lock_;
  std::unordered_map<StringEx, std::unique_ptr<StaffMember>, StringHasher> members_;
  Clock clock_;
};
