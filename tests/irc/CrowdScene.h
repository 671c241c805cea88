// The scene of the crowd test (test_bot_crowd.cpp) and of bench_bot_flood,
// on a real IRC network: a game-server stand-in that echoes the marks of
// player-list and gag requests, the staff members "sam<tag>" and
// "tess<tag>" in the private MariaDB, the bot's configuration, sam and tess
// themselves and a crowd of members who are not staff. The crowd is logged
// in to no account (it sends the staff commands of kMemberCommands) or, as
// registered members, each logged in to an account of its own (it asks for
// the help list).
//
// The benchmark's scenes also need other people, owned by the scene: more
// staff members (a staff row for an account, added before the bot starts),
// among them some who log in to their account from a nick that is not its
// name, before they join or after; groups of users who join side by side,
// registered or not; users who join one after another and send a staff
// command once they are in; and users who take a nick somebody gave up.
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
    config_ = std::make_unique<TempConfig>(networkBotConfig(network_, channel_, botNick(), server_.port(),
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
  bool crowdJoins() { return groupJoins(members(crowd_), crowdKind_); }
  // The users join side by side; registered ones first register their nicks
  // as accounts of their own.
  bool groupJoins(const std::vector<IrcUser*>& users, Crowd kind) {
    if (!connected(users)) return false;
    if (kind == Crowd::kRegistered) {
      for (IrcUser* m : users) {
        m->send("PRIVMSG " + network_.nickserv + " :REGISTER " + password() + " " + m->nick() + "@example.org");
      }
      for (IrcUser* m : users) {
        if (!m->waitFor(" 900 ")) return false;
      }
    }
    joinAtOnce(users);
    return inChannel(users);
  }
  // True once every user has connected (they connect side by side from
  // their construction on).
  static bool connected(const std::vector<IrcUser*>& users) {
    for (IrcUser* m : users) {
      if (!m->registered()) return false;
    }
    return true;
  }
  // The users send their JOINs now, without waiting for the server.
  void joinAtOnce(const std::vector<IrcUser*>& users) {
    for (IrcUser* m : users) m->send("JOIN " + channel_);
  }
  // True once the server confirmed every user's JOIN.
  bool inChannel(const std::vector<IrcUser*>& users) const {
    for (IrcUser* m : users) {
      if (!m->waitFor("JOIN :" + channel_)) return false;
    }
    return true;
  }
  // The user joins now; false when the server did not confirm it.
  bool joins(IrcUser& who) { return join(who, channel_); }
  // Once the server has confirmed the user's JOIN, it sends the i-th staff
  // command that needs rights (in turn) and true; false (and nothing sent)
  // while it is not in the channel yet. It does not wait.
  bool asksOnceIn(IrcUser& who, size_t i) {
    if (who.count("JOIN :" + channel_) == 0) return false;
    who.say(channel_, rightsCommand(i));
    return true;
  }
  // The staff commands that need rights, in turn.
  static const char* rightsCommand(size_t i) { return kMemberCommands[i % kRightsCommands]; }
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
  void askHelp() { askHelp(members(crowd_)); }
  void askHelp(const std::vector<IrcUser*>& users) {
    for (IrcUser* m : users) m->say(channel_, "-help");
  }
  // One second of the steady flood: half the crowd, so every member sends
  // commandsEach commands (the next ones of kMemberCommands) every 2 s; how
  // many of them need rights.
  size_t floodSecond(int second, size_t commandsEach = 1) {
    size_t rights = 0;
    for (size_t i = static_cast<size_t>(second % 2); i < crowd_.size(); i += 2) {
      for (size_t k = 0; k < commandsEach; ++k) {
        const size_t command = (static_cast<size_t>(second) / 2 * commandsEach + i + k) % kCommandCount;
        crowd_[i]->say(channel_, kMemberCommands[command]);
        rights += command < kRightsCommands ? 1 : 0;
      }
    }
    return rights;
  }
  // A staff member asks for the player list; the private answer carries the
  // mark.
  void asksUsers(IrcUser& who, const std::string& mark) { who.send(usersLine(mark)); }
  std::string usersLine(const std::string& mark) const { return "PRIVMSG " + channel_ + " :-users 1 " + mark; }
  std::string usersAnswerTo(const IrcUser& who, const std::string& mark) const {
    return "PRIVMSG " + who.nick() + " :#5 Player5 " + mark;
  }
  // The answer under whatever nick its asker has now (who.nick() is the one
  // she connected with).
  std::string usersAnswerToAnyNick(const std::string& mark) const { return " :#5 Player5 " + mark; }
  // A staff member gags player 5; the answer in the channel ("... 5 <mark>
  // was gagged on alpha.") carries the mark.
  void gags(IrcUser& who, const std::string& mark) { who.send(gagLine(mark)); }
  std::string gagLine(const std::string& mark) const { return "PRIVMSG " + channel_ + " :-gag 1 5 " + mark; }
  std::string gagAnswerTo(const std::string& mark) const { return " 5 " + mark + " was gagged on "; }
  // The whole lines (each without its line end) leave in one write, so the
  // network hands them to the bot together.
  static void saysAtOnce(IrcUser& who, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
    who.send(text);
  }

  // Another person on the network, owned by the scene: connected under the
  // nick, not in the channel.
  IrcUser& user(const std::string& nick) {
    others_.push_back(std::make_unique<IrcUser>(network_.host, network_.port, nick));
    return *others_.back();
  }
  // A staff row with every right on server 1 for the account; the bot reads
  // the rows when it starts.
  void addStaff(const std::string& account) { db_.addStaff(account, {{1, 16}}); }
  // Registers the accounts with NickServ (the scene's password), each from a
  // nick of its name that then leaves: their owners log in from other nicks.
  bool registerAccounts(const std::vector<std::string>& accounts) {
    return irctest::registerAccounts(network_, accounts, password());
  }
  // The user logs in to a registered account (from whatever nick) and joins.
  bool identifiesAndJoins(IrcUser& who, const std::string& account) {
    return identifyAndJoin(who, network_, account, password(), channel_);
  }
  // The user logs in to a registered account (from whatever nick, in the
  // channel or not) and stays where it is.
  bool identifies(IrcUser& who, const std::string& account) {
    return identify(who, network_, account, password());
  }
  // The user registers its nick as its account and joins (as sam and tess).
  bool registersAndJoins(IrcUser& who) { return registerAndJoin(who, network_, password(), channel_); }

  // sam asks for the player list; the answer carries the mark.
  void samAsks(const std::string& mark) { asksUsers(sam_, mark); }
  std::string answerTo(const std::string& mark) const { return usersAnswerTo(sam_, mark); }

  IrcUser& sam() { return sam_; }
  IrcUser& tess() { return tess_; }
  const std::vector<std::unique_ptr<IrcUser>>& crowd() const { return crowd_; }
  static std::vector<IrcUser*> members(const std::vector<std::unique_ptr<IrcUser>>& users) {
    std::vector<IrcUser*> out;
    for (const auto& u : users) out.push_back(u.get());
    return out;
  }
  const std::string& channel() const { return channel_; }
  std::string botNick() const { return "zvCr" + tag_; }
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
  std::vector<std::unique_ptr<IrcUser>> others_;
};

}  // namespace irctest
