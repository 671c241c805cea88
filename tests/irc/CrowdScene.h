// The scene of the crowd test (test_bot_crowd.cpp) and of bench_bot_flood,
// on a real IRC network: a game-server stand-in that echoes the marks of
// player-list and gag requests, the staff members "sam<tag>" and
// "tess<tag>" in the private MariaDB, the bot's configuration, sam and tess
// themselves and a crowd of members who are not staff. The crowd is logged
// in to no account (it sends the staff commands of kMemberCommands) or, as
// registered members, each logged in to an account of its own (it asks for
// the help list).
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
  // The first kRightsCommands need rights (each waits for a WHOIS answer
  // where the network does not report accounts), the others the bot answers
  // in the channel once per 30 s.
  static constexpr const char* kMemberCommands[] = {"-users 1",   "-kick 1 5 x", "-gag 1 5 x",
                                                   "-ban 1 5 x", "-curmap 1",   "-info"};
  static constexpr size_t kCommandCount = sizeof(kMemberCommands) / sizeof(kMemberCommands[0]);
  static constexpr size_t kRightsCommands = 4;

  enum class Crowd { kAnonymous, kRegistered };

  CrowdScene(const TestNetwork& network, const std::string& tag, int members, Crowd crowd = Crowd::kAnonymous)
      : network_(network), tag_(tag), channel_("#zvcrowd" + tag), crowdKind_(crowd),
        server_("crowd-link-key", "crowd-challenge"), sam_(network.host, network.port, "sam" + tag),
        tess_(network.host, network.port, "tess" + tag) {
    for (int i = 1; i <= members; ++i) {
      crowd_.push_back(std::make_unique<IrcUser>(network.host, network.port, "c" + std::to_string(i) + "x" + tag));
    }
  }

  // The stand-in listens, sam and tess are staff with every right on server
  // 1, and the bot's configuration names them.
  bool prepare() {
    if (!server_.listen()) return false;
    server_.answer(11, "#5 Player5 $ARGS$");
    server_.answer(9, "$ARGS$");
    server_.answer(6, "de_dust2");
    db_.addStaff(sam_.nick(), {{1, 16}});
    db_.addStaff(tess_.nick(), {{1, 16}});
    config_ = std::make_unique<TempConfig>(networkBotConfig(network_, channel_, "zvCr" + tag_, server_.port(),
                                                            "crowd-link-key", "crowd-challenge", "",
                                                            db_.mysqlSection()));
    return true;
  }
  // sam (tess) registers his nick as his account, is logged in to it, and
  // joins.
  bool samJoins() { return registerAndJoin(sam_, network_, password(), channel_); }
  bool tessJoins() { return registerAndJoin(tess_, network_, password(), channel_); }
  // The crowd joins; registered members first register their nicks as
  // accounts of their own, side by side.
  bool crowdJoins() {
    for (auto& m : crowd_) {
      if (!m->registered()) return false;
      if (crowdKind_ == Crowd::kRegistered) {
        m->send("PRIVMSG " + network_.nickserv + " :REGISTER " + password() + " " + m->nick() + "@example.org");
      }
    }
    for (auto& m : crowd_) {
      if (crowdKind_ == Crowd::kRegistered && !m->waitFor(" 900 ")) return false;
      m->send("JOIN " + channel_);
    }
    for (auto& m : crowd_) {
      if (!m->waitFor("JOIN :" + channel_)) return false;
    }
    return true;
  }
  // The whole crowd leaves the network.
  void crowdLeaves() {
    for (auto& m : crowd_) m->send("QUIT :done");
  }
  // Every member sends every command at once; how many of them need rights.
  size_t burst() {
    for (auto& m : crowd_) {
      for (const char* command : kMemberCommands) m->say(channel_, command);
    }
    return crowd_.size() * kRightsCommands;
  }
  // Every member asks for the help list (eight private lines each, for a
  // member whose account the bot knows).
  void askHelp() {
    for (auto& m : crowd_) m->say(channel_, "-help");
  }
  // One second of the steady flood: half the crowd, so every member sends
  // one command every 2 s; how many of them need rights.
  size_t floodSecond(int second) {
    size_t rights = 0;
    for (size_t i = static_cast<size_t>(second % 2); i < crowd_.size(); i += 2) {
      const size_t command = (static_cast<size_t>(second) / 2 + i) % kCommandCount;
      crowd_[i]->say(channel_, kMemberCommands[command]);
      rights += command < kRightsCommands ? 1 : 0;
    }
    return rights;
  }
  // A staff member asks for the player list; the private answer carries the
  // mark.
  void asksUsers(IrcUser& who, const std::string& mark) { who.say(channel_, "-users 1 " + mark); }
  std::string usersAnswerTo(const IrcUser& who, const std::string& mark) const {
    return "PRIVMSG " + who.nick() + " :#5 Player5 " + mark;
  }
  // A staff member gags player 5; the answer in the channel ("... 5 <mark>
  // was gagged on alpha.") carries the mark.
  void gags(IrcUser& who, const std::string& mark) { who.say(channel_, "-gag 1 5 " + mark); }
  std::string gagAnswerTo(const std::string& mark) const { return " 5 " + mark + " was gagged on "; }

  // sam asks for the player list; the answer carries the mark.
  void samAsks(const std::string& mark) { asksUsers(sam_, mark); }
  std::string answerTo(const std::string& mark) const { return usersAnswerTo(sam_, mark); }

  IrcUser& sam() { return sam_; }
  IrcUser& tess() { return tess_; }
  const std::vector<std::unique_ptr<IrcUser>>& crowd() const { return crowd_; }
  GameServerStandIn& server() { return server_; }
  const std::string& configPath() const { return config_->path(); }

 private:
  std::string password() const { return "pw-" + tag_ + "-secret"; }

  const TestNetwork& network_;
  std::string tag_;
  std::string channel_;
  Crowd crowdKind_;
  GameServerStandIn server_;
  BotTestDatabase db_;
  std::unique_ptr<TempConfig> config_;
  IrcUser sam_;
  IrcUser tess_;
  std::vector<std::unique_ptr<IrcUser>> crowd_;
};

}  // namespace irctest
