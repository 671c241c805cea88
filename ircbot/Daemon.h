// The daemon's own steps: start-up, the operator console and the quit.
//
//   start-up   setConfigFile("config.ini"), loadConfig, loadServers,
//              loadStaff, connect to IRC (a failure is fatal: the two lines
//              are printed, then which file was read and which host and port
//              were tried; the game-server links already opened are closed
//              and the exit status is 1), then the reload thread.
//   console    one command per line of standard input, trimmed, compared
//              ignoring case: "reload" (IRC reconnect, every game-server link
//              reopened, staff rights read afresh), "quittiuq" (quit). Other
//              lines are ignored. At the end of the input the daemon goes on
//              without a console until requestQuit().
//   quit       the reload thread is told to stop (no reconnect or advert
//              after that), the bot shuts its links down, the reload thread
//              is waited for; the exit status is 0.
//
// Lines go to the daemon's console (ZV_ConsolePrint). main() builds the bot
// and a Daemon on standard input and the real clock, has it check the
// configuration file, prints the banner and runs it; tests run one on their
// own input and clock.
#pragma once

#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>

#include "DaemonClock.h"
#include "IDaemonBot.h"
#include "ReloadThread.h"
#include "StringEx.h"

class Daemon {
 public:
  static constexpr int kExitQuit = 0;
  static constexpr int kExitFatal = 1;

  Daemon(IDaemonBot& bot, std::istream& console, DaemonClock& clock = systemClock());
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  static void printBanner();

  void setConfigFile(const StringEx& path) { configFile_ = path; }

  // What the operator would otherwise learn only from its effects, said
  // before anything else is read: a configuration file that cannot be read
  // (its full path and why; every setting then counts as missing), and the
  // passwords that are not read as written. main() calls it once, first.
  void checkConfigFile();

  // Start-up, console and quit; returns the exit status.
  int run();

  // Quits from another thread (the daemon without a console); run() then
  // returns kExitQuit. Safe to call at any time and more than once.
  void requestQuit();

 private:
  bool startUp();
  // True when the console ended with "quittiuq", false at the end of input.
  bool runConsole();
  void reload();
  void quit();

  IDaemonBot& bot_;
  std::istream& console_;
  DaemonClock& clock_;
  StringEx configFile_ = "config.ini";
  IrcReconnector reconnector_;
  std::unique_ptr<ReloadThread> reloadThread_;

  std::mutex commandMutex_;  // one console command or quit at a time
  bool quitDone_ = false;    // under commandMutex_
  std::condition_variable quitCondition_;
};
