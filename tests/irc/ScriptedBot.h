// The bot as the tests run it on a scripted IRC server: made on the test
// clocks, every WHOIS asked at once, its configuration read, its game
// servers linked, its staff loaded, connected and in its channel (#chan
// unless the configuration names another).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BotTestClock.h"
#include "IrcTestSupport.h"
#include "ZelvarinBot.h"

namespace irctest {

// Null when the bot did not connect or join; then the server is told the
// channel's names (the NAMES reply's text, e.g. "Zelbot @ann dan"). On an IRC
// clock that stands still until the test moves it, nudge moves it on while
// the registration lines wait for the pace. Bot is ZelvarinBot or a test's
// class derived from it.
template <class Bot = ZelvarinBot>
std::unique_ptr<Bot> startScriptedBot(MinuteGateClock& clock, IrcClock& ircClock, const std::string& configPath,
                                      ScriptedIrcServer& irc, const std::string& names,
                                      const std::function<void()>& nudge = nullptr,
                                      const std::string& channel = "#chan") {
  auto bot = std::make_unique<Bot>(clock);
  bot->setClock(&ircClock);
  bot->setWhoisInterval(0);
  bot->setConfigFile(configPath.c_str());
  bot->loadConfig();
  bot->loadServers();
  bot->loadStaff();
  const auto joined = [&] {
    if (!nudge) return irc.waitFor("JOIN " + channel);
    for (int step = 0; step < 20; ++step) {
      nudge();
      if (irc.waitFor("JOIN " + channel, 1, Ms(250))) return true;
    }
    return false;
  };
  if (!bot->connectIrc() || !joined()) {
    bot->shutdown();
    return nullptr;
  }
  irc.send(":irc.test 353 Zelbot = " + channel + " :" + names);
  irc.send(":irc.test 366 Zelbot " + channel + " :End of /NAMES list.");
  return bot;
}

}  // namespace irctest
