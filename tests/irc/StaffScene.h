// The scene of the tests in which staff and members share the bot's pace: a
// scripted IRC server, one game server (server 1 "alpha", every right mask
// 16, answering the player list with "#5 Player5 <arguments>" and a gag with
// its arguments) and staff rows in the private MariaDB server.
//
//   ann  (account annacct): staff with every right on server 1, in the channel
//   tess (account tess):    staff with every right on server 1, whose nick
//                           is her account's name; not in the channel at first
//   members m1, m2, ... (accounts m1acct, ...): registered, not staff
//
// The bot runs on the manual IRC clock: it stands still unless the test moves
// it, so the pace lets out its burst and nothing more, and what leaves while
// it stands still is what the bot put first. A scene made with realClock runs
// on the real clock instead (with short registration pauses): the pace goes
// on by itself. A test may add staff rows before start().
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BotTestClock.h"
#include "BotTestDatabase.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"
#include "ScriptedBot.h"
#include "ZelvarinBot.h"

namespace irctest {

// The bot with hooks the test may set, run on the IRC receive worker: right
// after the bot's own part of a NICK change, and right after a channel
// command was handled (the rest of the lines received with it not yet).
// It counts the game servers' answers that reached it.
class HookBot : public ZelvarinBot {
 public:
  using ZelvarinBot::ZelvarinBot;
  void onNickChange(StringEx oldNick, StringEx newNick) override {
    ZelvarinBot::onNickChange(oldNick, newNick);
    if (afterNickChange) afterNickChange();
  }
  bool onCommand(StringEx nick, StringEx text) override {
    const bool handled = ZelvarinBot::onCommand(nick, text);
    if (afterCommand) afterCommand();
    return handled;
  }
  bool sendReply(StringEx tag, StringEx text) override {
    const bool sent = ZelvarinBot::sendReply(tag, text);
    ++answers;
    return sent;
  }
  std::function<void()> afterNickChange;
  std::function<void()> afterCommand;
  std::atomic<int> answers{0};
};

class StaffScene : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "staff-first-link-key";
  static constexpr const char* kChallenge = "staff-first-challenge";
  static constexpr size_t kHelpLines = 8;
  // What lines after the staff's may take of a full burst.
  static constexpr size_t kOpenBurst = SendPacer::kBurst - IrcSendQueue::kUrgentReserve;

  explicit StaffScene(bool realClock = false) : realClock_(realClock) {}

  // The IRC clock the bot runs on.
  IrcClock& runClock() { return realClock_ ? static_cast<IrcClock&>(quickClock) : ircClock; }

  // tagged: the server acknowledged the account capabilities and tags every
  // message with its sender's account (no command waits for a WHOIS).
  void start(bool tagged) {
    tagged_ = tagged;
    ASSERT_TRUE(server.listen());
    server.answer(11, "#5 Player5 $ARGS$");
    server.answer(9, "$ARGS$");
    db.addStaff("annacct", {{1, 16}});
    db.addStaff("tess", {{1, 16}});
    config = std::make_unique<TempConfig>(ircSection(irc.port()) + "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " +
                                          std::to_string(server.port()) +
                                          "\nKick = 16\nGag = 16\nBan = 16\nKey = " + kKey +
                                          "\nChallenge = " + kChallenge + "\n" + db.mysqlSection());
    irc.answerWhois(true);
    irc.setAccount("ann", "annacct");
    // The manual clock is moved on while the registration lines wait for
    // the pace; the real one gets time.
    const std::function<void()> nudge = [this] {
      if (realClock_) {
        std::this_thread::sleep_for(Ms(1000));
      } else {
        ircClock.advance(5000);
      }
    };
    bot = startScriptedBot<HookBot>(clock, runClock(), config->path(), irc, "Zelbot @ann", nudge);
    ASSERT_NE(bot, nullptr);
    if (tagged) irc.send(":irc.test CAP Zelbot ACK :account-notify extended-join account-tag");
    ASSERT_TRUE(server.waitForReceived(1));
    ASSERT_NO_FATAL_FAILURE(settle([&] { return bot->channelUsers().getAccount("ann") == "annacct"; }));
  }
  void TearDown() override {
    if (bot) bot->shutdown();
  }

  // Until the condition holds: on the manual clock, moves the clock on in
  // steps, each letting out the WHOIS questions the pace has room for, then
  // gives the pace its whole burst again; on the real clock, waits.
  void settle(const std::function<bool()>& condition) {
    if (realClock_) {
      ASSERT_TRUE(eventually(condition, Ms(30000)));
      ASSERT_NO_FATAL_FAILURE(syncLines());
      return;
    }
    for (int step = 0; step < 40 && !condition(); ++step) {
      const size_t asked = whoisSent().size();
      ircClock.advance(5000);
      eventually([&] { return condition() || whoisSent().size() >= asked + kOpenBurst; }, Ms(400));
    }
    ASSERT_TRUE(eventually(condition));
    ircClock.advance(5000);
    ASSERT_NO_FATAL_FAILURE(syncLines());
  }
  // What the one loss report said, after its time span.
  std::string lossesSaid() {
    const std::string head = ConsoleCapture::kLossReportHead;
    const std::vector<std::string> lines = console.startingWith(head);
    if (lines.size() != 1) return std::to_string(lines.size()) + " loss reports";
    const size_t colon = lines[0].find(" s: ", head.size());
    return colon == std::string::npos ? lines[0] : lines[0].substr(colon + 4);
  }
  // Every line sent so far has been handled by the bot (the PING goes
  // through the same receive worker, after them); the PONG's place among
  // the lines the server received.
  size_t syncLines() {
    const std::string token = "sync" + std::to_string(++syncs_);
    irc.send("PING :" + token);
    EXPECT_TRUE(irc.waitFor("PONG :" + token, 1, Ms(20000)));
    const std::vector<std::string> texts = irc.texts();
    return static_cast<size_t>(std::find(texts.begin(), texts.end(), "PONG :" + token) - texts.begin());
  }

  // A channel line of the nick, tagged with its account where the server
  // tags them.
  // ann, under the nick she has now, asks for the player list and sends her
  // next line (a NICK or a QUIT) in the same write; the game server holds
  // its answer until the test lets it go.
  void annAsksThen(const std::string& nick, const std::string& text, const std::string& next) {
    server.holdAnswers(true);
    const std::string from = ":" + nick + "!user@host.test ";
    irc.sendRaw("@account=annacct " + from + "PRIVMSG #chan :-users 1 " + text + "\r\n" + from + next + "\r\n");
  }
  void say(const std::string& nick, const std::string& account, const std::string& text) {
    sayAtOnce(nick, account, {text});
  }
  // The nick's lines in one write: the bot has read them all before the
  // WHOIS it asks about the nick can be answered, so that one answer serves
  // them all (lines written apart may come after it and ask again).
  void sayAtOnce(const std::string& nick, const std::string& account, const std::vector<std::string>& texts,
                 const std::string& before = "") {
    const std::string tag = tagged_ && !account.empty() ? "@account=" + account + " " : "";
    std::string bytes = before;
    for (const std::string& text : texts) bytes += tag + ":" + nick + "!user@host.test PRIVMSG #chan :" + text + "\r\n";
    irc.sendRaw(bytes);
  }
  // The nick joins the channel (where the server says accounts on a JOIN,
  // logged in to the account) and says its lines in the same write.
  void joinAndSay(const std::string& nick, const std::string& account, const std::vector<std::string>& texts) {
    sayAtOnce(nick, account, texts, joinLine(nick, account));
  }
  std::string joinLine(const std::string& nick, const std::string& account) const {
    return ":" + nick + "!user@host.test JOIN #chan" +
           (tagged_ ? " " + (account.empty() ? std::string("*") : account) + " :real name" : "") + "\r\n";
  }
  // Registered nicks join with their accounts; the bot learns them (from the
  // JOIN where the server says them, else from WHOIS).
  void join(const std::vector<std::pair<std::string, std::string>>& accounts) {
    for (const auto& [nick, account] : accounts) {
      irc.setAccount(nick, account);
      irc.sendRaw(joinLine(nick, account));
    }
    ASSERT_NO_FATAL_FAILURE(settle([&] {
      for (const auto& [nick, account] : accounts) {
        if (bot->channelUsers().getAccount(nick) != account) return false;
      }
      return true;
    }));
  }
  // Members m1..mn join and the bot learns their accounts.
  void membersJoin(int n) { ASSERT_NO_FATAL_FAILURE(join(members(1, n))); }
  static std::vector<std::pair<std::string, std::string>> members(int from, int to) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = from; i <= to; ++i) out.emplace_back("m" + std::to_string(i), "m" + std::to_string(i) + "acct");
    return out;
  }
  // Members m<from> to m<to> ask for the help list.
  void membersAskForHelp(int from, int to) {
    for (const auto& [nick, account] : members(from, to)) say(nick, account, "-help");
  }
  size_t helpLinesSent() {
    size_t n = 0;
    for (const std::string& line : irc.texts()) n += line.compare(0, 9, "PRIVMSG m") == 0;
    return n;
  }
  // A WHOIS answer sent by hand: the nick logged in to the account, or to
  // none when it is empty.
  std::string whoisAnswer(const std::string& nick, const std::string& account) const {
    std::string reply = ":irc.test 311 Zelbot " + nick + " user host.test * :real name\r\n";
    if (!account.empty()) reply += ":irc.test 330 Zelbot " + nick + " " + account + " :is logged in as\r\n";
    return reply + ":irc.test 318 Zelbot " + nick + " :End of /WHOIS list.\r\n";
  }
  void answerWhois(const std::string& nick, const std::string& account) { irc.sendRaw(whoisAnswer(nick, account)); }
  // The nicks asked about, in order, from the first'th WHOIS on.
  std::vector<std::string> whoisSent(size_t first = 0) {
    std::vector<std::string> nicks;
    for (const std::string& line : irc.texts()) {
      if (line.compare(0, 6, "WHOIS ") == 0) nicks.push_back(line.substr(6));
    }
    nicks.erase(nicks.begin(), nicks.begin() + static_cast<std::ptrdiff_t>(std::min(first, nicks.size())));
    return nicks;
  }
  size_t whoisOf(const std::string& prefix) {
    const std::vector<std::string> nicks = whoisSent();
    return static_cast<size_t>(std::count_if(nicks.begin(), nicks.end(), [&](const std::string& nick) {
      return nick.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  const bool realClock_;
  ConsoleCapture console;
  BotTestDatabase db;
  ManualClock ircClock;
  QuickRegistrationClock quickClock;
  ScriptedIrcServer irc{&runClock()};
  MinuteGateClock clock;
  GameServerStandIn server{kKey, kChallenge};
  std::unique_ptr<TempConfig> config;
  std::unique_ptr<HookBot> bot;
  bool tagged_ = false;
  int syncs_ = 0;
};

}  // namespace irctest
