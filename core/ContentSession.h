// The plug-in's handler of one accepted link connection: it parses every
// received packet ("<tag>!<code>!<payload>"), refuses everything but the
// challenge proof until the daemon has authenticated, and carries out the
// link commands (keep-alive, map names, kick, gag, ban, player list, relayed
// ban, in-IRC flags).
#pragma once

#include <atomic>

#include "ICommunicate.h"
#include "ListenServer.h"
#include "StringEx.h"

class ContentSession : public ICommunicateSession {
 public:
  // Link command codes.
  static constexpr int kKeepAlive = 1;
  static constexpr int kKeepAliveAnswer = 2;
  static constexpr int kCurrentMap = 6;
  static constexpr int kNextMap = 7;
  static constexpr int kKick = 8;
  static constexpr int kGag = 9;
  static constexpr int kBan = 10;
  static constexpr int kPlayerList = 11;
  static constexpr int kAuthenticate = 12;
  static constexpr int kRelayedBan = 13;
  static constexpr int kInIrc = 14;

  ContentSession() = default;
  // Stops the session's threads before its own state goes away.
  ~ContentSession() override;

  void setChallenge(StringEx text) override;
  bool isAuthenticated() const override { return authed.load(); }

  // Called on the session's processing thread for every received text, in
  // order; an entry point of the core (takes the core mutex for the command).
  bool processMessage(StringEx text) override;
  // Carries out one command; false for an unknown code or a malformed
  // relayed ban.
  bool handleCommand(StringEx tag, int code, StringEx payload);
  // Queues the packet "<tag>!<code>!<payload>", trimmed; always true.
  bool createPacket(StringEx tag, int code, StringEx payload);

 private:
  bool sanction(const StringEx& tag, int code, const StringEx& payload);
  bool playerList(const StringEx& tag);
  bool relayedBan(const StringEx& payload);

  StringEx challenge;
  std::atomic<bool> authed{false};
  // Set when the peer sent a malformed packet: nothing more is handled.
  std::atomic<bool> closed{false};
};

// The listener's session factory of the plug-in: every accepted connection
// gets a ContentSession.
ListenServer::SessionFactory zv_ContentSessionFactory();
