#include "Irc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Branding.h"
#include "DaemonConfig.h"
#include "DaemonConsole.h"
#include "IrcText.h"

namespace {

// The channel ranks of a network that announces none.
constexpr const char* kDefaultPrefixModes = "qaohv";
constexpr const char* kDefaultPrefixChars = "~&@%+";

// The capabilities the client asks for, by name.
const struct {
  const char* name;
  Irc::Capability bit;
} kCapabilities[] = {
    {"account-notify", Irc::kAccountNotify},
    {"extended-join", Irc::kExtendedJoin},
    {"account-tag", Irc::kAccountTag},
};

// The bit of a capability name ("name" or "name=value"), 0 for others.
unsigned capabilityBit(const StringEx& token) {
  const size_t equals = token.find('=');
  const StringEx name(equals == StringEx::npos ? token : StringEx(token.substr(0, equals)));
  for (const auto& c : kCapabilities) {
    if (name == c.name) return c.bit;
  }
  return 0;
}

}  // namespace

Irc::Irc()
    : autoReplies_(std::make_unique<AutoReplyList>()),
      channelUsers_(std::make_unique<ChannelUserList>()),
      whoisThread_(std::make_unique<WhoisThread>(losses_)),
      clock_(&IrcClock::system()),
      prefixModes_(kDefaultPrefixModes),
      prefixChars_(kDefaultPrefixChars) {
  setChannelType(kChannelPlain);
}

Irc::~Irc() { disconnect(); }

void Irc::setIniFile(const StringEx& path) {
  std::lock_guard<std::mutex> guard(configLock_);
  iniFile_ = path;
}

void Irc::loadConfig() {
  StringEx file;
  {
    std::lock_guard<std::mutex> guard(configLock_);
    file = iniFile_;
  }
  const daemonconfig::IrcSettings settings = daemonconfig::readIrc(file);
  setIP(settings.ip);
  setPort(settings.port);
  Identity read;
  read.channel = settings.channel;
  read.configuredNick = settings.user;
  read.nick = settings.user;
  read.account = settings.account;
  read.password = settings.password;
  read.authString = settings.authString;
  {
    std::lock_guard<std::mutex> guard(configLock_);
    identity_ = std::move(read);
  }
  autoReplies_->setIniFile(file);
}

Irc::Identity Irc::identity() const {
  std::lock_guard<std::mutex> guard(configLock_);
  return identity_;
}

StringEx Irc::getChannel() const { return identity().channel; }

StringEx Irc::getNick() const { return identity().nick; }

bool Irc::isBot(const StringEx& nick) const { return nick.compareCase(getNick()) == 0; }

void Irc::setClock(IrcClock* clock) { clock_ = clock != nullptr ? clock : &IrcClock::system(); }

void Irc::resetSession() {
  lines_.clear();
  whoisAccounts_.clear();
  prefixModes_ = kDefaultPrefixModes;
  prefixChars_ = kDefaultPrefixChars;
  capsOffered_.clear();
  command_ = CommandSender();
  capState_.store(kCapsNone);
  capabilities_.store(0);
  replyLimiter_.reset(autoReplies_->limits());
  whoisThread_->newConnection(LossReport::kCommandsClosed);
  namesRead_ = false;
  replyServer_.clear();
  // One nick per WHOIS line until the server says it takes more.
  whoisTargets_ = 0;
  maxTargets_ = 0;
  whoisThread_->setMaxTargets(1);
  lastReceiveMs_.store(clock_->nowMs());
  pingSent_.store(false);
  lostSignalled_.store(false);
}

bool Irc::connect() {
  std::lock_guard<std::recursive_mutex> sequence(reconnectLock_);
  // The rules are read again at every connect, before the receive worker
  // that matches them starts.
  autoReplies_->load();
  resetSession();
  // Workers of a connection that was never disconnected go first.
  stopWorkers();
  {
    auto sendQueue = std::make_unique<IrcSendQueue>(
        *clock_, *whoisThread_, [this](const StringEx& line) { addMsg(line); }, [this] { watchQuiet(); },
        [this](const StringEx& reply, const StringEx& sender) {
          return AutoReplyList::expandReply(reply, sender, getChannel(), getNick());
        },
        &losses_);
    sendQueue->setHeld([this] { return handlingReceived_.load() > 0; });
    if (!sendQueue->startQueue()) return false;
    std::lock_guard<std::mutex> guard(workersLock_);
    sendQueue_ = std::move(sendQueue);
  }
  if (!openChannel()) {
    std::printf("Unable to connect to network.\n");
    std::fflush(stdout);
    stopWorkers();
    return false;
  }
  Identity me;
  {
    std::lock_guard<std::mutex> guard(configLock_);
    identity_.nick = identity_.configuredNick;
    me = identity_;
  }
  updateReplyRoom();
  // The capabilities first: a server that offers them holds the
  // registration until "CAP END".
  capState_.store(kCapsListed);
  queueLine("CAP LS 302");
  StringEx line;
  line.paramString("PASS %i", static_cast<int>(std::time(nullptr)));
  queueLine(line);
  queueLine("NICK " + me.nick);
  StringEx user(me.account);
  user.toLower();
  queueLine("USER " + user + " ZELVARIN " + kServerName + " :" + zv::kWebAddress);
  clock_->sleepMs(kRegistrationPauseMs);
  // A negotiation that has not ended by now (a server that answered "CAP LS"
  // and nothing more, or not at all) must not hold the registration.
  endCapabilities();
  // The authentication line, with the account and the password put in once
  // (an empty template still sends an empty line). Never printed or logged.
  queueLine(irc::expand(me.authString, {{"$ACCT$", me.account}, {"$PASS$", me.password}}));
  queueLine("MODE " + me.nick + " +x");
  clock_->sleepMs(kJoinPauseMs);
  queueLine("JOIN " + me.channel);
  return true;
}

void Irc::disconnect() {
  std::lock_guard<std::recursive_mutex> sequence(reconnectLock_);
  closeChannel();
  // Counted before the send queue stops: its last report says them.
  whoisThread_->clear(LossReport::kCommandsClosed);
  stopWorkers();
  autoReplies_->clear();
  channelUsers_->clear();
}

void Irc::stopWorkers() {
  std::unique_ptr<IrcSendQueue> sendQueue;
  {
    std::lock_guard<std::mutex> guard(workersLock_);
    sendQueue = std::move(sendQueue_);
  }
  // Stopped outside the lock: its tick calls into the client.
  if (sendQueue) sendQueue->stop();
}

bool Irc::reconnect(int pauseMs) {
  std::lock_guard<std::recursive_mutex> sequence(reconnectLock_);
  disconnect();
  clock_->sleepMs(pauseMs);
  return connect();
}

int Irc::sendMsg(StringEx text) {
  std::lock_guard<std::mutex> guard(sendLock_);
  return ICommunicateClient::sendMsg(std::move(text));
}

bool Irc::queueLine(const StringEx& text) {
  std::lock_guard<std::mutex> guard(workersLock_);
  if (!sendQueue_) {
    losses_.count(LossReport::kLinesNotConnected);
    return false;
  }
  return sendQueue_->add(text);
}

bool Irc::queueMessage(OutgoingLine::Form form, const StringEx& to, const StringEx& text, IrcSendQueue::Kind kind) {
  OutgoingLine line;
  line.form = form;
  line.to = to;
  line.text = text;
  std::lock_guard<std::mutex> guard(workersLock_);
  if (!sendQueue_) {
    losses_.count(LossReport::kLinesNotConnected);
    return false;
  }
  return sendQueue_->add(line, kind);
}

void Irc::askAbout(const StringEx& nick) {
  whoisThread_->queueRoutine(nick, clock_->nowMs());
  wakeSendQueue();
}

void Irc::wakeSendQueue() {
  std::lock_guard<std::mutex> guard(workersLock_);
  if (sendQueue_) sendQueue_->wake();
}

void Irc::watchQuiet() {
  if (!isConnected()) return;
  const std::int64_t quiet = clock_->nowMs() - lastReceiveMs_.load();
  if (quiet >= kLostAfterMs) {
    // Half-open: shut the socket down; the receive side then closes the
    // connection and the reload thread connects again.
    if (!lostSignalled_.exchange(true)) abortConnection();
  } else if (quiet >= kPingAfterMs && !pingSent_.exchange(true)) {
    StringEx ping("PING :");
    ping.append(kServerName);
    sendMsg(irc::ircLine(ping));
  }
}

void Irc::processMessage(StringEx block) {
  // Blocks still queued for a connection that was since replaced are stale.
  const std::uint64_t own = callersConnection();
  if (own != 0 && own != currentConnection()) return;
  // A block holds at least one byte (the endpoint hands over no empty one);
  // only the endpoint decides that the connection is lost.
  if (block.empty()) return;
  if (!isConnected()) {
    // The connection is lost. When another reconnect runs, it is waiting
    // for this worker to end: leave the repair to it.
    std::unique_lock<std::recursive_mutex> sequence(reconnectLock_, std::try_to_lock);
    if (!sequence.owns_lock()) return;
    disconnect();
    connect();
    return;
  }
  lastReceiveMs_.store(clock_->nowMs());
  pingSent_.store(false);
  // Lines to people and questions wait while the block is handled: a NICK,
  // PART or QUIT in it changes where they go (or whether they go) before
  // they leave, and the questions it brings go together.
  HandlingReceived handling(*this);
  // Commands whose WHOIS answer is overdue are dropped.
  whoisThread_->dropOverdue(clock_->nowMs());
  std::vector<StringEx> lines;
  lines_.feed(block, lines);
  for (const StringEx& line : lines) {
    IrcMessage message;
    if (!IrcMessage::parse(line, message)) continue;
    if (handlePing(message)) continue;
    StringEx sender;
    StringEx text;
    if (!handleMessage(message, sender, text)) onCommand(sender, text);
  }
}

bool Irc::handlePing(const IrcMessage& message) {
  if (!message.is("PING")) return false;
  StringEx token = message.param(0);
  token.trim();
  sendMsg(irc::ircLine("PONG :" + token));
  return true;
}

bool Irc::parseLine(const StringEx& line, StringEx& sender, StringEx& text) {
  IrcMessage message;
  if (!IrcMessage::parse(line, message)) return true;
  return handleMessage(message, sender, text);
}

bool Irc::handleMessage(const IrcMessage& message, StringEx& sender, StringEx& text) {
  command_ = CommandSender();
  const int numeric = message.numeric();
  if (numeric != 0) noteReplyServer(message.prefix);
  switch (numeric) {
    case 0:
      break;
    case 5:
      handleSupport(message);
      return true;
    case 353:
      handleNames(message.last());
      return true;
    case 366:
      // The end of the channel's names: from now on the list says who is in it.
      if (message.param(1).compareCase(getChannel()) == 0) namesRead_ = true;
      return true;
    case 311:
    case 401:
      handleWhoisPart(message);
      return true;
    case 330:
      handleAccount(message);
      return true;
    case 318:
      handleWhoisEnd(message);
      return true;
    default:
      return true;
  }
  if (message.is("CAP")) {
    handleCap(message);
    return true;
  }
  if (message.is("PONG")) {
    // The answer to a marker that follows a WHOIS line of several nicks.
    whoisThread_->markerAnswered(message.last(), clock_->nowMs());
    afterWhoisReply();
    return true;
  }
  const StringEx& from = message.nick;
  if (from.empty()) return true;
  if (message.is("PRIVMSG")) {
    if (message.params.size() < 2) return true;
    // Where the server names the sender's account on every message, the
    // line itself says who sent it (no tag: logged in to none).
    CommandSender tagged;
    tagged.nick = from;
    if ((capabilities() & kAccountTag) != 0) {
      tagged.tagged = true;
      if (!message.tag("account", tagged.account)) tagged.account.clear();
      noteAccount(from, tagged.account);
    }
    handlePrivmsg(message, from);
    const StringEx& body = message.last();
    if (body.size() > 4 && body[0] == '-' && message.param(0).compareCase(getChannel()) == 0) {
      // Untagged, only the WHOIS answer about the nick can say who sent it,
      // and it speaks of whoever holds the nick when it is answered: the bot
      // must be able to follow the nick until then (its NICK, PART and QUIT
      // reach the bot only while it is in the channel).
      if (!tagged.tagged && !follows(from)) {
        losses_.count(LossReport::kCommandsOutsideChannel);
        return true;
      }
      command_ = tagged;
      sender = from;
      text = body;
      return false;
    }
  } else if (message.is("JOIN")) {
    handleJoin(message, from);
  } else if (message.is("ACCOUNT")) {
    handleAccountChange(message, from);
  } else if (message.is("PART") || message.is("QUIT")) {
    userLeft(from);
  } else if (message.is("KICK")) {
    const StringEx& target = message.param(1);
    if (target.empty()) return true;
    userLeft(target);
    if (isBot(target)) queueLine("JOIN " + getChannel());
  } else if (message.is("NICK")) {
    const StringEx& newNick = message.param(0);
    if (newNick.empty()) return true;
    {
      std::lock_guard<std::mutex> change(nickChangeLock_);
      // The bot's part first: what it sends from now on goes to the new nick.
      onNickChange(from, newNick);
      channelUsers_->rename(from, newNick);
      whoisAccounts_.erase(from);
      // The person's waiting commands and lines follow the new nick: whoever
      // takes the old nick next is somebody else.
      whoisThread_->renamed(from, newNick, clock_->nowMs());
      std::lock_guard<std::mutex> guard(workersLock_);
      if (sendQueue_) sendQueue_->renamed(from, newNick);
    }
    wakeSendQueue();
    if (isBot(from)) {
      {
        std::lock_guard<std::mutex> guard(configLock_);
        identity_.nick = newNick;
      }
      updateReplyRoom();
    }
  } else if (message.is("MODE")) {
    handleMode(message);
  }
  return true;
}

void Irc::userLeft(const StringEx& nick) {
  // The bot's part first: what it sends from now on is dropped.
  onPart(nick);
  if (isBot(nick)) {
    // The bot itself is out of the channel: nobody's rank or account holds,
    // and it follows nobody's nick any more.
    namesRead_ = false;
    channelUsers_->clear();
    whoisAccounts_.clear();
    whoisThread_->clear(LossReport::kCommandsClosed);
    std::lock_guard<std::mutex> guard(workersLock_);
    if (sendQueue_) sendQueue_->leftAll();
    return;
  }
  channelUsers_->forget(nick);
  whoisAccounts_.erase(nick);
  whoisThread_->left(nick);
  std::lock_guard<std::mutex> guard(workersLock_);
  if (sendQueue_) sendQueue_->left(nick);
}

void Irc::handleJoin(const IrcMessage& message, const StringEx& nick) {
  // The bot's own JOIN: the channel's names follow.
  if (isBot(nick)) namesRead_ = false;
  onJoin(nick);
  channelUsers_->add(nick, ChannelUserList::kMember);
  whoisAccounts_.erase(nick);
  // Whoever joins under this nick proves nothing yet: the account comes
  // with the JOIN itself where the server sends it ("JOIN #chan account
  // :real name", "*" for none), else only with the answer to a fresh WHOIS.
  if ((capabilities() & kExtendedJoin) != 0 && message.params.size() >= 2) {
    const StringEx& account = message.param(1);
    noteAccount(nick, account == "*" ? StringEx() : account);
    whoisThread_->joined(nick, false, clock_->nowMs());
    return;
  }
  channelUsers_->removeAccount(nick);
  whoisThread_->joined(nick, true, clock_->nowMs());
  wakeSendQueue();
}

void Irc::handleAccountChange(const IrcMessage& message, const StringEx& nick) {
  // ":nick!user@host ACCOUNT <account>", "*" after a logout. Only the server
  // sends these, and only to a client that asked for them.
  if ((capabilities() & kAccountNotify) == 0 || message.params.empty()) return;
  const StringEx& account = message.param(0);
  noteAccount(nick, account == "*" ? StringEx() : account);
}

void Irc::noteAccount(const StringEx& nick, const StringEx& account) {
  if (account.empty()) {
    channelUsers_->removeAccount(nick);
  } else if (channelUsers_->recordAccount(nick, account)) {
    onAccount(nick, account);
  }
}

void Irc::handlePrivmsg(const IrcMessage& message, const StringEx& sender) {
  if (isBot(sender)) return;
  StringEx reply;
  if (!autoReplies_->match(channelUsers_->getLevel(sender), message.last(), reply)) return;
  if (!replyLimiter_.allow(sender, clock_->nowMs())) {
    losses_.count(LossReport::kRepliesWithheld);
    return;
  }
  // Expanded when it leaves, for the nick its sender has then.
  queueMessage(OutgoingLine::Form::kReply, sender, reply, IrcSendQueue::Kind::kAutomatic);
}

void Irc::handleMode(const IrcMessage& message) {
  // Only a change of one mode for one nick: "+o ann" (as "+ov ann bob" would
  // need the network's whole mode table to read right).
  const StringEx& mode = message.param(1);
  const StringEx& target = message.param(2);
  if (mode.size() != 2 || target.empty() || (mode[0] != '+' && mode[0] != '-')) return;
  const int level = levelOfMode(mode[1]);
  if (level == 0) return;
  if (mode[0] == '+') {
    channelUsers_->setLevel(target, level);
    askAbout(target);
  } else {
    channelUsers_->setLevel(target, ChannelUserList::kMember);
  }
}

int Irc::levelOfMode(char letter) const {
  size_t index = prefixModes_.find(letter);
  if (index == std::string::npos && letter >= 'A' && letter <= 'Z') {
    index = prefixModes_.find(static_cast<char>(letter - 'A' + 'a'));
  }
  if (index == std::string::npos) return 0;
  const size_t operatorIndex = prefixModes_.find('o');
  const bool operatorOrAbove = operatorIndex == std::string::npos ? index == 0 : index <= operatorIndex;
  return operatorOrAbove ? ChannelUserList::kOperator : ChannelUserList::kVoice;
}

namespace {

// The number of a limit in ISUPPORT ("20"); an empty one means no limit, a
// large one is taken as the most the client asks about anyway, and one that
// is no number as one.
int targetLimit(const std::string& text) {
  constexpr int kMost = static_cast<int>(WhoisThread::kMaxTargets);
  if (text.empty()) return kMost;
  if (text.find_first_not_of("0123456789") != std::string::npos) return 1;
  const size_t digits = text.size() - std::min(text.size(), text.find_first_not_of('0'));
  if (digits > 4) return kMost;
  return std::clamp(std::atoi(text.c_str()), 1, kMost);
}

}  // namespace

void Irc::handleSupport(const IrcMessage& message) {
  for (const StringEx& token : message.params) {
    // How many nicks one WHOIS may name: "TARGMAX=...,WHOIS:N,..." (no
    // number: no limit), else "MAXTARGETS=N"; one where neither is said.
    if (token.compare(0, 8, "TARGMAX=") == 0) {
      whoisTargets_ = 1;
      const std::string list = "," + token.substr(8) + ",";
      const size_t at = list.find(",WHOIS:");
      if (at != std::string::npos) {
        const size_t from = at + 7;
        whoisTargets_ = targetLimit(list.substr(from, list.find(',', from) - from));
      }
    } else if (token.compare(0, 11, "MAXTARGETS=") == 0) {
      maxTargets_ = targetLimit(token.substr(11));
    }
    whoisThread_->setMaxTargets(static_cast<size_t>(whoisTargets_ > 0 ? whoisTargets_ : std::max(1, maxTargets_)));
    // "PREFIX=(qaohv)~&@%+": the rank modes and their names-list characters,
    // highest first.
    if (token.compare(0, 7, "PREFIX=") != 0) continue;
    const size_t close = token.find(')');
    if (token.size() < 8 || token[7] != '(' || close == StringEx::npos) continue;
    const std::string modes = token.substr(8, close - 8);
    const std::string chars = token.substr(close + 1);
    if (modes.size() != chars.size()) continue;
    prefixModes_ = modes;
    prefixChars_ = chars;
  }
}

void Irc::handleNames(const StringEx& text) {
  StringEx token;
  for (int n = 1; text.getTokenAt(n, " ", token); ++n) {
    size_t start = 0;
    int level = ChannelUserList::kMember;
    while (start < token.size() && prefixChars_.find(token[start]) != std::string::npos) {
      const int rank = levelOfMode(prefixModes_[prefixChars_.find(token[start])]);
      if (rank > level) level = rank;
      ++start;
    }
    // Networks with userhost-in-names send "nick!user@host".
    const size_t end = token.find('!', start);
    const StringEx nick(token.substr(start, end == StringEx::npos ? StringEx::npos : end - start));
    if (nick.empty()) continue;
    // The channel service is neither listed nor asked about.
    if (start > 0 && nick.compareCase("ChanServ") == 0) continue;
    channelUsers_->setLevel(nick, level);
    askAbout(nick);
  }
}

namespace {

// A target that names several nicks ("a,b"): no nick has a comma.
bool isList(const StringEx& target) { return target.find(',') != StringEx::npos; }

}  // namespace

void Irc::handleWhoisPart(const IrcMessage& message) {
  // ":server 311 <bot> <nick> <user> <host> * :<real name>" begins the
  // answer about a nick (no account line has come yet); ":server 401 <bot>
  // <nick> :No such nick" is all of it. One that names a list ("401 <bot>
  // a,b": a server that took the list as one name) is about no nick.
  const StringEx& nick = message.param(1);
  if (nick.empty() || isList(nick)) return;
  whoisAccounts_.erase(nick);
  whoisThread_->answerPart(nick, clock_->nowMs());
  afterWhoisReply();
}

void Irc::handleAccount(const IrcMessage& message) {
  // ":server 330 <bot> <nick> <account> :is logged in as"
  if (message.params.size() < 3) return;
  const StringEx& nick = message.param(1);
  const StringEx& account = message.param(2);
  if (nick.empty() || account.empty() || isList(nick)) return;
  whoisAccounts_[nick] = account;
  if (channelUsers_->recordAccount(nick, account)) onAccount(nick, account);
  whoisThread_->answerPart(nick, clock_->nowMs());
  afterWhoisReply();
}

void Irc::handleWhoisEnd(const IrcMessage& message) {
  // ":server 318 <bot> <nick> :End of /WHOIS list." ends the answer about
  // the nick. Every line of a reply leaves the server at once, after
  // everything the nick sent before, so the answer holds for every command
  // of the nick that came before it. A server that ends the answer to a
  // line of several nicks with one end line names the list ("a,b,c", maybe
  // cut short): that line ends what the nicks' own lines began, and is
  // about no nick by itself (WhoisThread asks again about those it left
  // out).
  const StringEx& target = message.param(1);
  if (target.empty()) return;
  if (isList(target)) {
    for (const StringEx& nick : whoisThread_->listEnded(target, clock_->nowMs())) answerNick(nick);
  } else {
    answerNick(target);
  }
  afterWhoisReply();
}

void Irc::answerNick(const StringEx& nick) {
  // Without a 330 before its end the nick is logged in to no account (any more).
  StringEx account;
  const auto it = whoisAccounts_.find(nick);
  if (it != whoisAccounts_.end()) {
    account = it->second;
    whoisAccounts_.erase(it);
  } else {
    channelUsers_->removeAccount(nick);
  }
  // Run without any lock: they queue lines and requests.
  // They run for the nick answered about: a command whose sender changed
  // nick while it waited is carried out for her new one.
  for (WhoisThread::Callback& then : whoisThread_->answered(nick, clock_->nowMs())) then(nick, account);
}

void Irc::afterWhoisReply() {
  if (whoisThread_->takeTurnedOneNick()) {
    ZV_ConsolePrint(
        "Zelvarin IRCBot: The IRC server does not answer a WHOIS about several nicks nick by nick; the bot asks "
        "about one nick a WHOIS line from now on.");
  }
  // Questions the answer left out may be asked again.
  wakeSendQueue();
}

bool Irc::follows(const StringEx& nick) const { return namesRead_ && channelUsers_->getLevel(nick) > 0; }

void Irc::noteReplyServer(const StringEx& server) {
  if (server == replyServer_) return;
  replyServer_ = server;
  updateReplyRoom();
}

void Irc::updateReplyRoom() { whoisThread_->setReplyNames(replyServer_.size(), getNick().size()); }

void Irc::handleCap(const IrcMessage& message) {
  // ":server CAP <nick or *> <subcommand> [*] :<capability> ..."; a "*"
  // before the list says that another line of it follows.
  const StringEx& subcommand = message.param(1);
  const StringEx& list = message.last();
  unsigned bits = 0;
  StringEx token;
  if (subcommand.compareCase("LS") == 0) {
    if (capState_.load() != kCapsListed) return;  // only the answer to our own LS
    capsOffered_ += " " + list;
    if (message.params.size() >= 4 && message.param(2) == "*") return;
    StringEx wanted;
    for (int n = 1; capsOffered_.getTokenAt(n, " ", token); ++n) {
      const unsigned bit = capabilityBit(token);
      if (bit == 0 || (bits & bit) != 0) continue;
      bits |= bit;
      if (!wanted.empty()) wanted += " ";
      wanted += StringEx(token.substr(0, token.find('=')));
    }
    int listed = kCapsListed;
    if (wanted.empty() || !capState_.compare_exchange_strong(listed, kCapsRequested)) {
      endCapabilities();
      return;
    }
    queueLine("CAP REQ :" + wanted);
  } else if (subcommand.compareCase("ACK") == 0) {
    // "-name" acknowledges that a capability was switched off.
    for (int n = 1; list.getTokenAt(n, " ", token); ++n) {
      const bool off = token[0] == '-';
      const unsigned bit = capabilityBit(off ? StringEx(token.substr(1)) : token);
      if (off) {
        capabilities_.fetch_and(~bit);
      } else {
        capabilities_.fetch_or(bit);
      }
    }
    if (capState_.load() == kCapsRequested) endCapabilities();
  } else if (subcommand.compareCase("NAK") == 0) {
    if (capState_.load() == kCapsRequested) endCapabilities();
  } else if (subcommand.compareCase("DEL") == 0) {
    // The server no longer gives them: what they kept current is not trusted.
    for (int n = 1; list.getTokenAt(n, " ", token); ++n) capabilities_.fetch_and(~capabilityBit(token));
  }
}

void Irc::endCapabilities() {
  if (capState_.exchange(kCapsEnded) == kCapsEnded) return;
  queueLine("CAP END");
}

void Irc::withCurrentAccount(const StringEx& nick, WaitingCommands::Standing standing, AccountCallback then) {
  if (command_.tagged && command_.nick == nick) {
    then(nick, command_.account);
    return;
  }
  if ((capabilities() & kAccountNotify) != 0) {
    const StringEx account = channelUsers_->getAccount(nick);
    if (!account.empty()) {
      then(nick, account);
      return;
    }
  }
  const std::int64_t now = clock_->nowMs();
  if (whoisThread_->addCommand(nick, standing, now, now + kAccountWaitMs, std::move(then))) wakeSendQueue();
}

size_t Irc::waitingForAccounts() const { return whoisThread_->waitingCommands(); }
