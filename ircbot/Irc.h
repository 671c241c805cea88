// The daemon's IRC client.
//
// One plain-text connection (an ICommunicateClient of channel type 0) to one
// IRC server: it registers, sends the configured authentication line, sets
// its user mode +x and joins one channel. Everything the server sends is
// split into lines (a line split over two receives is joined), each line is
// parsed once into an IrcMessage, and:
//   - PING is answered at once with PONG (not through the paced queue);
//   - the names list, JOIN, PART, QUIT, KICK, NICK and MODE keep the channel
//     user list; WHOIS replies (311 or 401, 330 account, 318 end) keep its
//     accounts, each nick answered only by lines that name it alone (a line
//     naming a list, "318 a,b", ends the WHOIS line that asked about it and
//     answers no nick by itself; WhoisThread, WhoisBatches);
//   - ISUPPORT (005) names the channel ranks (PREFIX) and how many nicks one
//     WHOIS may ask about (TARGMAX's WHOIS, else MAXTARGETS; one where it
//     says nothing; 20 at most), and the replies' prefix the server's name,
//     which with the bot's nick sizes a WHOIS line;
//   - a PRIVMSG may draw an automatic reply (within the limits of the
//     rules), and a channel message that starts with "-" and is longer than
//     4 characters goes to onCommand: where the line names its sender's
//     account, or else from a nick the client follows (the channel's names
//     read since the bot joined, and the nick in the channel); a command of
//     any other nick is ignored and counted, since only the WHOIS answer
//     could say who sent it, and that answer speaks of whoever holds the
//     nick then, which the client cannot tell for a nick it does not follow.
//
// Rights follow the account, never a stale nick: a nick that leaves loses
// level and account, a JOIN forgets the account until WHOIS answers again,
// a WHOIS that ends without an account line clears it, and a NICK change
// carries exactly the old nick's account.
//
// An account learnt once may be stale by the time its holder gives a
// command (a logout tells nobody), so a command that needs rights asks
// withCurrentAccount for the account as it is at the time of the command:
//   - where the server acknowledged the IRCv3 capability "account-tag", the
//     server names the sender's account on the command's own line;
//   - where it acknowledged "account-notify" (with "extended-join"), the
//     server reports every login and logout in the channel ("ACCOUNT"), so
//     the account the list holds is current;
//   - otherwise (or while the list knows no account for the nick) the client
//     asks WHOIS and the command waits for the answer, at most
//     kAccountWaitMs; a command whose answer does not come in time, or whose
//     sender leaves the channel meanwhile, is dropped, and one whose sender
//     changes nick follows the new nick (the question is asked of it). Which
//     question goes first, and the room a command finds, is the WHOIS
//     worker's rule (WhoisThread, WaitingCommands); the send queue's thread
//     asks the questions when their lane's turn comes (IrcSendQueue).
// Lines waiting to leave follow their nick likewise, and are dropped when it
// leaves the channel; while a received block is handled, lines to people wait
// for the rest of it (a NICK in it moves them first). Every command dropped,
// every question not asked and every line not sent (also one given while no
// connection is up) is counted in the client's LossReport and said on the
// console once a minute at most.
// The capabilities are requested at registration ("CAP LS 302", "CAP REQ",
// "CAP END"); a server without them registers the client as before.
//
// Outgoing lines go through one bounded queue at a pace the server accepts
// (IrcSendQueue): the bot's own lines first (queueLine), then the staff's,
// WHOIS questions, lines to members and automatic replies; every send on
// the socket holds one lock, so the PONG sent at once never lands inside a
// queued line. A connection that has received
// nothing for kLostAfterMs is taken as lost (a PING goes out after kPingAfterMs
// of quiet), so a half-open link is noticed and the reload thread repairs it.
//
// Irc is abstract: the bot derives from it and supplies the command set, the
// informational texts and the event hooks.
//
// Threads: processMessage and everything it calls run on the connection's
// receive worker. connect, disconnect and reconnect run on the main thread,
// the reload thread or the receive worker; one reconnect runs at a time. A
// reconnect started on the receive worker never waits for another one (that
// one waits for the worker to end), it leaves the repair to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "AutoReply.h"
#include "ChannelUserList.h"
#include "ICommunicate.h"
#include "IrcClock.h"
#include "IrcMessage.h"
#include "IrcSendQueue.h"
#include "LossReport.h"
#include "StringEx.h"
#include "WaitingCommands.h"
#include "WhoisThread.h"

class Irc : public ICommunicateClient {
 public:
  static constexpr int kRegistrationPauseMs = 7000;
  static constexpr int kJoinPauseMs = 2000;
  static constexpr std::int64_t kPingAfterMs = 2 * 60 * 1000;
  static constexpr std::int64_t kLostAfterMs = 5 * 60 * 1000;
  // How long a command waits for the WHOIS answer that confirms its
  // sender's account.
  static constexpr std::int64_t kAccountWaitMs = 20000;

  // The IRCv3 capabilities the client asks for, as bits.
  enum Capability : unsigned {
    kAccountNotify = 1,
    kExtendedJoin = 2,
    kAccountTag = 4,
  };
  // The host name of the USER line's third field and of the client's PINGs
  // (the real-name field is the maker's web address, Branding.h).
  static constexpr const char* kServerName = "irc.zelvarin.net";

  Irc();
  // Disconnects; the owned objects go with the client.
  ~Irc() override;

  void setIniFile(const StringEx& path);
  // Keys Ip, Port, Channel, User, Account, Password, AuthString of section
  // Irc. The automatic replies are read at each connect.
  void loadConfig();

  // Reads the automatic replies again, opens the link and queues the
  // registration (PASS, NICK, USER; after 7 s the authentication line and
  // MODE +x; after 2 s more the JOIN). False, with "Unable to connect to
  // network." on standard output, when the link does not open.
  bool connect();
  // Closes the link, stops the WHOIS worker and the send queue, and forgets
  // the automatic replies and the channel users.
  void disconnect();
  // disconnect, a pause, connect, as one sequence.
  bool reconnect(int pauseMs);

  // One received block.
  void processMessage(StringEx block) override;
  // Every send on the socket holds the client's send lock.
  int sendMsg(StringEx text) override;

  // One line: false when it is a channel command (sender and text are then
  // set), true otherwise.
  bool parseLine(const StringEx& line, StringEx& sender, StringEx& text);
  // The trailing text of a names-list reply (353).
  void handleNames(const StringEx& text);

  // Queues one line of the bot's own (without its line end) on the paced
  // queue; false when the client is not connected or the line was dropped.
  bool queueLine(const StringEx& text);
  // Queues a message to the channel or a nick (it follows the nick's
  // changes) in the lane of the kind; false when the client is not connected
  // or the line was dropped.
  bool queueMessage(OutgoingLine::Form form, const StringEx& to, const StringEx& text, IrcSendQueue::Kind kind);

  // For the channel command being handled (call it from onCommand): runs then
  // with the sender's nick as it is then and her account as the network
  // knows it at the time of the command (the empty text: logged in to none),
  // at once or, after a WHOIS, on the receive worker when its answer comes;
  // never when the answer does not come within kAccountWaitMs, the sender
  // leaves the channel meanwhile, or it finds no room to wait
  // (WaitingCommands). The standing (what the bot knows of the sender: kNew,
  // kStaffName or kStaff) decides the room and the order of its WHOIS; it
  // grants nothing.
  using AccountCallback = WaitingCommands::Callback;
  void withCurrentAccount(const StringEx& nick, WaitingCommands::Standing standing, AccountCallback then);
  // Commands waiting for a WHOIS answer.
  size_t waitingForAccounts() const;
  // The capabilities the server acknowledged on this connection.
  unsigned capabilities() const { return capabilities_.load(); }

  ChannelUserList& channelUsers() { return *channelUsers_; }
  const ChannelUserList& channelUsers() const { return *channelUsers_; }
  AutoReplyList& autoReplies() { return *autoReplies_; }
  StringEx getChannel() const;
  StringEx getNick() const;
  // The level a mode letter gives on this network (ISUPPORT PREFIX): 4 for
  // the operator modes and those above them, 2 for the ones below, 0 for
  // letters that are no channel rank.
  int levelOfMode(char letter) const;

  // Tests: the clock of the pacing, the quiet watch and the registration
  // pauses (it must outlive the client), and the pause between WHOIS lines.
  void setClock(IrcClock* clock);
  void setWhoisInterval(int milliseconds) { whoisThread_->setInterval(milliseconds); }

  // The bot's part.
  virtual void sendInfo() = 0;
  virtual void sendHelp(StringEx nick) = 0;
  virtual void sendAdvert() = 0;
  virtual bool onCommand(StringEx nick, StringEx text) = 0;
  virtual void onJoin(StringEx nick) = 0;
  virtual void onNickChange(StringEx oldNick, StringEx newNick) = 0;
  virtual void onPart(StringEx nick) = 0;
  virtual void onAccount(StringEx nick, StringEx account) = 0;

 protected:
  // The quiet-link watch, run by the send queue's thread.
  void watchQuiet();
  // True when the nick is the bot's own (ignoring letter case).
  bool isBot(const StringEx& nick) const;
  // Counts something the client was asked to do and did not.
  void countLoss(LossReport::Kind kind) { losses_.count(kind); }
  // Held around the whole of a NICK change: the bot's part (onNickChange),
  // the channel user list and the lines queued for the old nick. A sender
  // on another thread that picks a nick, looks up its account and queues a
  // line for it under this lock sees every part before the change or every
  // part after it, never a nick that is renamed in one part and not yet in
  // the next. Taken before the bot's own locks.
  std::mutex& nickChangeLock() { return nickChangeLock_; }

 private:
  bool handlePing(const IrcMessage& message);
  bool handleMessage(const IrcMessage& message, StringEx& sender, StringEx& text);
  void handleAccount(const IrcMessage& message);
  // A line of the answer about one nick (311, 401) or about a list.
  void handleWhoisPart(const IrcMessage& message);
  void handleWhoisEnd(const IrcMessage& message);
  // The answer about the nick is over: its waiting commands run with the
  // account its 330 gave (none without one).
  void answerNick(const StringEx& nick);
  // What the WHOIS worker learnt of the server from the line just read.
  void afterWhoisReply();
  // The bot follows the nick: the channel's names are read and the nick is
  // in the channel.
  bool follows(const StringEx& nick) const;
  // The server's name and the bot's nick size a WHOIS line (an end line
  // that names its list must fit in 512 bytes).
  void noteReplyServer(const StringEx& server);
  void updateReplyRoom();
  void handleCap(const IrcMessage& message);
  void handleJoin(const IrcMessage& message, const StringEx& nick);
  void handleAccountChange(const IrcMessage& message, const StringEx& nick);
  // The account of a nick in the channel as the server reports it now.
  void noteAccount(const StringEx& nick, const StringEx& account);
  // Ends the capability negotiation (once per connection).
  void endCapabilities();
  void handleSupport(const IrcMessage& message);
  void handleMode(const IrcMessage& message);
  void handlePrivmsg(const IrcMessage& message, const StringEx& sender);
  // The nick left the channel (PART, QUIT, KICK).
  void userLeft(const StringEx& nick);
  // A routine question about the nick's account (names list, mode change).
  void askAbout(const StringEx& nick);
  // Lets the send queue look at the WHOIS worker's questions again.
  void wakeSendQueue();
  void resetSession();
  // Stops and discards the send queue.
  void stopWorkers();
  // Held while a received block is handled: lines to people wait meanwhile,
  // and may go once the last block is done.
  struct HandlingReceived {
    explicit HandlingReceived(Irc& irc) : irc_(irc) { ++irc_.handlingReceived_; }
    ~HandlingReceived() {
      if (--irc_.handlingReceived_ == 0) irc_.wakeSendQueue();
    }
    HandlingReceived(const HandlingReceived&) = delete;
    HandlingReceived& operator=(const HandlingReceived&) = delete;
    Irc& irc_;
  };

  // Configuration (read at start-up; the nick follows the bot's NICK changes).
  struct Identity {
    StringEx configuredNick;  // key User; every connect registers with it
    StringEx nick;            // the bot's nick now
    StringEx account;
    StringEx password;
    StringEx authString;
    StringEx channel;
  };
  Identity identity() const;

  mutable std::mutex configLock_;
  StringEx iniFile_;
  Identity identity_;  // under configLock_

  std::unique_ptr<AutoReplyList> autoReplies_;
  std::unique_ptr<ChannelUserList> channelUsers_;
  // What was not sent or not carried out, for the life of the client.
  LossReport losses_;
  // The questions to ask and the commands waiting for their answers; they
  // go with each connection (disconnect clears them).
  std::unique_ptr<WhoisThread> whoisThread_;

  // The connection's send queue (and WHOIS worker's thread): created by
  // connect, stopped by disconnect.
  std::mutex workersLock_;
  std::unique_ptr<IrcSendQueue> sendQueue_;

  std::recursive_mutex reconnectLock_;
  std::mutex sendLock_;
  std::mutex nickChangeLock_;
  IrcClock* clock_;

  // Receive-worker state of the current connection.
  IrcLineBuffer lines_;
  // The account lines of the WHOIS replies under way, by nick (a 318 ends one).
  std::unordered_map<StringEx, StringEx, StringHasher> whoisAccounts_;
  // The channel's names have been read since the bot (re)joined it (366):
  // until then the list does not say who is in the channel.
  bool namesRead_ = false;
  StringEx replyServer_;  // the server's name as its replies give it
  std::string prefixModes_;
  std::string prefixChars_;
  // The nicks one WHOIS may name, as ISUPPORT said them (0: not said).
  int whoisTargets_ = 0;  // TARGMAX's WHOIS
  int maxTargets_ = 0;    // MAXTARGETS
  StringEx capsOffered_;      // the capability lists of a "CAP LS" reply so far
  AutoReplyLimiter replyLimiter_;
  // The channel command being handled: its sender and, where the server tags
  // messages with accounts, the account it named (none when untagged).
  struct CommandSender {
    StringEx nick;
    bool tagged = false;
    StringEx account;
  };
  CommandSender command_;

  // The capability negotiation of the current connection.
  enum CapabilityState { kCapsNone, kCapsListed, kCapsRequested, kCapsEnded };
  std::atomic<int> capState_{kCapsNone};
  std::atomic<unsigned> capabilities_{0};

  std::atomic<int> handlingReceived_{0};
  std::atomic<std::int64_t> lastReceiveMs_{0};
  std::atomic<bool> pingSent_{false};
  std::atomic<bool> lostSignalled_{false};
};
