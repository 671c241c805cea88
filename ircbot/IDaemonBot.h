// What the daemon's start-up, console and reload thread need of the bot.
// ZelvarinBot implements it; keeping the daemon's own steps behind this
// small face lets them be read (and driven) apart from the IRC and link code.
#pragma once

#include "StringEx.h"

class IDaemonBot {
 public:
  virtual ~IDaemonBot() = default;

  // Start-up, in this order.
  virtual void setConfigFile(const StringEx& path) = 0;
  virtual void loadConfig() = 0;    // the Irc and AutoReply sections
  virtual void loadServers() = 0;   // one game-server link per server section, opened and authenticated
  virtual void loadStaff() = 0;     // the staff rights from the database

  // The IRC link.
  virtual bool connectIrc() = 0;    // open and register; false when the server cannot be reached
  virtual void disconnectIrc() = 0;
  virtual bool ircConnected() = 0;
  // Where the IRC link connects to (what the configuration gave).
  virtual StringEx ircServerHost() = 0;
  virtual int ircServerPort() = 0;

  // Console reload: every game-server link reopened and authenticated again,
  // and the staff rights read afresh.
  virtual void reconnectServers() = 0;
  virtual void reloadStaff() = 0;

  virtual void sendAdvert() = 0;
  // Every game-server link closed, then the IRC link.
  virtual void shutdown() = 0;
};
