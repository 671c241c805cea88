// The scene of the crowd test (test_bot_crowd.cpp) and of bench_bot_flood,
// on a real IRC network: a game-server stand-in that echoes the marks of
// player-list requests, the staff member "sam<tag>" in the private MariaDB,
// the bot's configuration, sam himself and a crowd of members logged in to
// no account, who send the staff commands of kMemberCommands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BotTestDatabase.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"

namespace irctest {

class CrowdScene {
 public:
  // Four need rights (each waits for a WHOIS answer where the network does
  // not report accounts), two the bot answers in the channel once per 30 s.
  static constexpr const char* kMemberCommands[] = {"-users 1",   "-kick 1 5 x", "-gag 1 5 x",
                                                   "-ban 1 5 x", "-curmap 1",   "-info"};
  static constexpr size_t kCommandCount = sizeof(kMemberCommands) / sizeof(kMemberCommands[0]);

  CrowdScene(const TestNetwork& network, const std::string& tag, int members)
      : network_(network), tag_(tag), channel_("#zvcrowd" + tag), server_("crowd-link-key", "crowd-challenge"),
        sam_(network.host, network.port, "sam" + tag) {
    for (int i = 1; i <= members; ++i) {
      crowd_.push_back(std::make_unique<IrcUser>(network.host, network.port, "c" + std::to_string(i) + "x" + tag));
    }
  }

  // The stand-in listens, sam is staff with every right on server 1, and
  // the bot's configuration names them.
  bool prepare() {
    if (!server_.listen()) return false;
    server_.answer(11, "#5 Player5 $ARGS$");
    server_.answer(6, "de_dust2");
    db_.addStaff(sam_.nick(), {{1, 16}});
    config_ = std::make_unique<TempConfig>(networkBotConfig(network_, channel_, "zvCr" + tag_, server_.port(),
                                                            "crowd-link-key", "crowd-challenge", "",
                                                            db_.mysqlSection()));
    return true;
  }
  // sam registers his nick as his account, is logged in to it, and joins.
  bool samJoins() { return registerAndJoin(sam_, network_, "pw-" + tag_ + "-secret", channel_); }
  bool crowdJoins() {
    for (auto& m : crowd_) {
      if (!m->registered()) return false;
      m->send("JOIN " + channel_);
    }
    for (auto& m : crowd_) {
      if (!m->waitFor("JOIN :" + channel_)) return false;
    }
    return true;
  }
  // Every member sends every command at once.
  void burst() {
    for (auto& m : crowd_) {
      for (const char* command : kMemberCommands) m->say(channel_, command);
    }
  }
  // One second of the steady flood: half the crowd, so every member sends
  // one command every 2 s.
  void floodSecond(int second) {
    for (size_t i = static_cast<size_t>(second % 2); i < crowd_.size(); i += 2) {
      crowd_[i]->say(channel_, kMemberCommands[(static_cast<size_t>(second) / 2 + i) % kCommandCount]);
    }
  }
  // sam asks for the player list; the answer carries the mark.
  void samAsks(const std::string& mark) { sam_.say(channel_, "-users 1 " + mark); }
  std::string answerTo(const std::string& mark) const { return "PRIVMSG " + sam_.nick() + " :#5 Player5 " + mark; }

  IrcUser& sam() { return sam_; }
  GameServerStandIn& server() { return server_; }
  const std::string& configPath() const { return config_->path(); }

 private:
  const TestNetwork& network_;
  std::string tag_;
  std::string channel_;
  GameServerStandIn server_;
  BotTestDatabase db_;
  std::unique_ptr<TempConfig> config_;
  IrcUser sam_;
  std::vector<std::unique_ptr<IrcUser>> crowd_;
};

}  // namespace irctest
