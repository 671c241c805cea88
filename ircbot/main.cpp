// ZelvarinIrcBot: the IRC daemon. Takes no arguments; reads "config.ini" from
// the directory it is started in. Exit status: 0 after "quittiuq", 1 when
// the IRC network cannot be reached at start-up.
#include <csignal>
#include <iostream>

#include "Daemon.h"
#include "DaemonConfig.h"
#include "ZelvarinBot.h"

int main() {
  // A peer that closes its end must fail our send, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Every read of the configuration file goes through the daemon's file reader.
  daemonconfig::installFileReader();
  // The bot lives as long as the process: threads of links that are still
  // closing may touch it until the very end.
  auto* bot = new ZelvarinBot();
  Daemon daemon(*bot, std::cin);
  // A configuration file that cannot be read is the first thing said: every
  // later complaint (no game server, no database) follows from it.
  daemon.checkConfigFile();
  Daemon::printBanner();
  return daemon.run();
}
