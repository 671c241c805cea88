// The bot as the tests run it on a scripted IRC server: made on the test
// clocks, every WHOIS asked at once, its configuration read, its game
// servers linked, its staff loaded, connected and in #chan.
#pragma once

#include <memory>
#include <string>

#include "BotTestClock.h"
#include "IrcTestSupport.h"
#include "ZelvarinBot.h"

namespace irctest {

// Null when the bot did not connect or join; then the server is told the
// channel's names (the NAMES reply's text, e.g. "Zelbot @ann dan").
inline std::unique_ptr<ZelvarinBot> startScriptedBot(MinuteGateClock& clock, IrcClock& ircClock,
                                                      const std::string& configPath, ScriptedIrcServer& irc,
                                                      const std::string& names) {
  auto bot = std::make_unique<ZelvarinBot>(clock);
  bot->setClock(&ircClock);
  bot->setWhoisInterval(0);
  bot->setConfigFile(configPath.c_str());
  bot->loadConfig();
  bot->loadServers();
  bot->loadStaff();
  if (!bot->connectIrc() || !irc.waitFor("JOIN #chan")) {
    bot->shutdown();
    return nullptr;
  }
  irc.send(":irc.test 353 Zelbot = #chan :" + names);
  return bot;
}

}  // namespace irctest
