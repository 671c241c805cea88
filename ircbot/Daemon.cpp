#include "Daemon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <string>

#include "Branding.h"
#include "DaemonConfig.h"
#include "DaemonConsole.h"

Daemon::Daemon(IDaemonBot& bot, std::istream& console, DaemonClock& clock)
    : bot_(bot), console_(console), clock_(clock), reconnector_(bot, clock) {}

Daemon::~Daemon() {
  if (reloadThread_) reloadThread_->stop();
}

void Daemon::printBanner() {
  ZV_ConsolePrint("Zelvarin IRCBot - game server administration from IRC");
  ZV_ConsolePrint("Home: %s", zv::kWebAddress);
  ZV_ConsolePrint("Community forum: %s", zv::kForumAddress);
}

void Daemon::checkConfigFile() {
  std::FILE* file = std::fopen(configFile_.c_str(), "r");
  if (file == nullptr) {
    const int error = errno;
    ZV_ConsolePrint("Zelvarin IRCBot: Could not read %s (%s); every setting counts as missing.",
                    daemonconfig::fullPath(configFile_).c_str(), std::strerror(error));
    return;
  }
  std::fclose(file);
  daemonconfig::warnAboutPasswords(configFile_);
}

int Daemon::run() {
  if (!startUp()) return kExitFatal;
  if (!runConsole()) {
    // No console any more: keep the links up until someone asks us to quit.
    std::unique_lock<std::mutex> lock(commandMutex_);
    quitCondition_.wait(lock, [this] { return quitDone_; });
    return kExitQuit;
  }
  quit();
  return kExitQuit;
}

bool Daemon::startUp() {
  bot_.setConfigFile(configFile_);
  bot_.loadConfig();
  bot_.loadServers();
  bot_.loadStaff();
  if (!bot_.connectIrc()) {
    ZV_ConsolePrint("Zelvarin IRCBot: Fatal Error. Couldn't connect to the network.");
    // Which file gave which address: the operator sees at once whether the
    // daemon read the file meant (from the directory it was started in).
    const StringEx host = bot_.ircServerHost();
    ZV_ConsolePrint("Zelvarin IRCBot: %s %s; tried the IRC server \"%s\" port %i.",
                    std::ifstream(configFile_.c_str()).is_open() ? "Read" : "Could not read",
                    daemonconfig::fullPath(configFile_).c_str(), host.c_str(), bot_.ircServerPort());
    // The game-server links opened a moment ago do not outlive the daemon.
    bot_.shutdown();
    return false;
  }
  // Under the command lock: a quit asked from another thread meanwhile sees
  // either no reload thread or one fully started (its handle written), and a
  // quit that came first leaves nothing to start.
  std::lock_guard<std::mutex> lock(commandMutex_);
  if (quitDone_) return true;
  reloadThread_ = std::make_unique<ReloadThread>(bot_, reconnector_, clock_);
  reloadThread_->start();
  return true;
}

bool Daemon::runConsole() {
  std::string raw;
  while (std::getline(console_, raw)) {
    StringEx line(raw);
    line.trim();
    if (line.compareCase("reload") == 0) {
      reload();
    } else if (line.compareCase("quittiuq") == 0) {
      return true;
    }
  }
  return false;
}

void Daemon::reload() {
  std::lock_guard<std::mutex> lock(commandMutex_);
  if (quitDone_) return;
  // A failed connect is repaired by the reload thread at its next minute.
  reconnector_.reconnect(nullptr);
  bot_.reconnectServers();
  bot_.reloadStaff();
  ZV_ConsolePrint("Zelvarin IRCBot: Resetting Admin Userlist and Connections to All Servers.");
}

void Daemon::quit() {
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    if (quitDone_) return;
    if (reloadThread_) {
      reloadThread_->signalStop();
      reconnector_.fence();
    }
    bot_.shutdown();
    if (reloadThread_) reloadThread_->stop();
    quitDone_ = true;
  }
  quitCondition_.notify_all();
}

void Daemon::requestQuit() { quit(); }
