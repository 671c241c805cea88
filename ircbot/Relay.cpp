#include "Relay.h"

#include <algorithm>

#include "Branding.h"
#include "DaemonConsole.h"
#include "LinkOpenThread.h"
#include "md5.h"

namespace {

// A tag as the daemon puts it into its requests: printable ASCII, no blank.
bool isPrintableTag(const StringEx& tag) {
  for (char c : tag) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return !tag.empty();
}

// Digits only, short enough for an int.
bool isPlainNumber(const StringEx& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A steam id that is safe to put into a server command (the plug-ins run
// "banid <minutes> <steam id> kick" with it).
bool isSafeSteamId(const StringEx& id) {
  if (id.empty() || id.size() > 63) return false;
  for (char c : id) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '_' && c != ':') return false;
  }
  return true;
}

// How soon after a request a close of the link is said to follow it.
constexpr int kRefusalSeconds = 5;

// Why a request for a link closed for good is not sent.
constexpr const char* kClosedForGood = "its link is closed for good as the daemon stops";

StringEx replyPrefix() {
  StringEx prefix;
  prefix.paramString("[Zelvarin - %s] ", zv::kWebAddress);
  return prefix;
}

}  // namespace

// ---- RelayNode ---------------------------------------------------------------

RelayNode::RelayNode() : name_("NONE"), challenge_("NONE") { setChannelType(kChannelAes); }

RelayNode::~RelayNode() { closeLink(); }

void RelayNode::setName(const StringEx& name) {
  std::lock_guard<std::mutex> lock(textMutex_);
  name_ = name;
}

StringEx RelayNode::getName() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return name_;
}

void RelayNode::setChallenge(const StringEx& challenge) {
  std::lock_guard<std::mutex> lock(textMutex_);
  challenge_ = challenge;
}

StringEx RelayNode::getChallenge() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return challenge_;
}

void RelayNode::setKeepAliveSchedule(const KeepAliveSchedule& schedule) {
  std::lock_guard<std::mutex> lock(textMutex_);
  schedule_ = schedule;
}

KeepAliveSchedule RelayNode::getKeepAliveSchedule() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return schedule_;
}

int RelayNode::requiredMask(int code) const {
  switch (code) {
    case kKick:
      return getKickMask();
    case kGag:
      return getGagMask();
    case kBan:
      return getBanMask();
    case kPlayerList: {
      const int masks[3] = {getKickMask(), getGagMask(), getBanMask()};
      int all = 0;
      for (int m : masks) {
        if (m == daemonconfig::kMaskDenied) return daemonconfig::kMaskDenied;
        all |= m;
      }
      return all;
    }
    default:
      return 0;
  }
}

bool RelayNode::permits(int code, int level) const {
  const int required = requiredMask(code);
  return required != daemonconfig::kMaskDenied && (level & required) == required;
}

bool RelayNode::isAuthenticated() const {
  const std::uint64_t on = authenticatedOn_.load();
  return on != 0 && on == currentConnection() && isConnected();
}

void RelayNode::authenticate() {
  char digest[33];
  MD5String(getChallenge().c_str(), digest);
  StringEx packet;
  packet.paramString("%i%s%i%s%s", getId(), "!", kAuthenticate, "!", digest);
  addMsg(packet);

  // Exactly one keep-alive runs afterwards: a fresh one, whose schedule
  // starts with this connection.
  std::lock_guard<std::mutex> lock(keepAliveMutex_);
  if (keepAlive_ != nullptr) keepAlive_->stop();  // ends within one pause: it is told to stop
  keepAliveSentAt_.store(0);
  keepAlive_ = std::make_unique<KeepAliveThread>();
  keepAlive_->start(&KeepAliveThread::ThreadFunc, this);
}

void RelayNode::sendKeepAlive() {
  StringEx packet;
  packet.paramString("%s%s%i%s%s", "NONE", "!", kKeepAlive, "!", "NONE");
  addMsg(packet);
}

void RelayNode::stopKeepAlive() {
  closeChannel();
  std::lock_guard<std::mutex> lock(keepAliveMutex_);
  if (keepAlive_ != nullptr) {
    keepAlive_->stop();
    keepAlive_.reset();
  }
}

bool RelayNode::keepAliveRunning() const {
  std::lock_guard<std::mutex> lock(keepAliveMutex_);
  return keepAlive_ != nullptr && keepAlive_->isRunning() && !keepAlive_->hasEnded();
}

bool RelayNode::keepAliveOverdue(std::uint64_t tick, int timeoutTicks) const {
  const std::uint64_t sent = keepAliveSentAt_.load();
  return sent != 0 && timeoutTicks > 0 && tick - (sent - 1) >= static_cast<std::uint64_t>(timeoutTicks);
}

void RelayNode::reply(const StringEx& tag, StringEx text) {
  IZelvarinBot* bot = getBot();
  if (bot == nullptr) return;
  // Peer text must not end the IRC line or start another one.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }),
             text.end());
  bot->sendReply(tag, text);
}

void RelayNode::addRequest(const StringEx& request) {
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    lastRequest_ = request;
    lastRequestAt_ = std::chrono::steady_clock::now();
  }
  addMsg(request);
}

void RelayNode::request(const StringEx& request) {
  StringEx refusal;
  {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (closed_) {
      // The daemon stops: no link opens again, and no opener is left to
      // connect while the process ends.
      refusal = kClosedForGood;
    } else if (!opening_ && holds_ == 0 && isConnected()) {
      // With no opener and no reopen under way nothing waits: a request on
      // a link that is up goes straight behind those before it.
      addRequest(request);
      return;
    } else if (waiting_.size() >= kMaxWaiting) {
      refusal.paramString("%i requests already wait for its link to open", static_cast<int>(kMaxWaiting));
    } else {
      waiting_.push_back(request);
      if (opening_ || holds_ > 0) return;  // its link is being opened
      // The last opener has settled its requests: joining it only waits for
      // it to return.
      if (opener_ != nullptr) opener_->stop();
      opener_ = std::make_unique<LinkOpenThread>();
      opening_ = opener_->start(&LinkOpenThread::ThreadFunc, this);
      if (opening_) return;
      waiting_.clear();  // it was the only one: nothing else was waiting
      refusal = "no thread could be started to open its link";
    }
  }
  sayNotSent(request, refusal);
}

void RelayNode::openForWaiting(const StopSignal& stop) {
  for (;;) {
    bool opened = false;
    {
      std::lock_guard<std::mutex> sequence(reopenMutex_);
      // A reopen that ran meanwhile opened and authenticated it already.
      opened = isConnected();
      if (!opened && !stop.raised() && openChannel(stop)) {
        authenticate();
        opened = true;
      }
    }
    std::size_t dropped = 0;
    {
      std::lock_guard<std::mutex> lock(waitingMutex_);
      // A link closed for good meanwhile takes no request: it goes with it.
      if (!stop.raised()) dropped = settleWaiting(opened && !closed_);
      if (dropped == 0) {
        opening_ = false;
        return;
      }
    }
    sayDropped(dropped);
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (waiting_.empty() || stop.raised() || closed_) {
      opening_ = false;
      return;
    }
    // Requests made while the line was said try the link again.
  }
}

std::size_t RelayNode::settleWaiting(bool opened) {
  const std::size_t count = waiting_.size();
  if (opened) {
    for (const StringEx& r : waiting_) addRequest(r);
  }
  waiting_.clear();
  return opened ? 0 : count;
}

void RelayNode::beginHold(bool forGood) {
  std::unique_ptr<LinkOpenThread> opener;
  {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (forGood) closed_ = true;  // from now on requests are dropped
    ++holds_;  // from now on requests wait and start no opener
    opener = std::move(opener_);
  }
  if (opener != nullptr) opener->stop();  // cuts its connect short
}

std::size_t RelayNode::endHold(bool opened) {
  std::lock_guard<std::mutex> lock(waitingMutex_);
  return --holds_ == 0 ? settleWaiting(opened && !closed_) : 0;
}

bool RelayNode::reopen() {
  beginHold(false);
  bool opened = false;
  {
    std::lock_guard<std::mutex> sequence(reopenMutex_);
    stopKeepAlive();  // closes the link too
    // A link closed for good (the daemon stops) is not opened again.
    opened = !closed_ && openChannel();
    if (opened) authenticate();
  }
  const std::size_t dropped = endHold(opened);
  if (dropped > 0) sayDropped(dropped);
  return opened;
}

void RelayNode::closeLink() {
  beginHold(true);
  {
    std::lock_guard<std::mutex> sequence(reopenMutex_);
    stopKeepAlive();  // closes the link too
  }
  // Requests still waiting go with the link, and are said.
  const std::size_t dropped = endHold(false);
  if (dropped > 0) sayDropped(dropped);
}

void RelayNode::sayDropped(std::size_t dropped) const {
  const int n = static_cast<int>(dropped);
  const bool closed = closed_;
  ZV_ConsolePrint("Zelvarin IRCBot: Game server %s at \"%s\" port %i%s%s; %i %s waiting for it %s not sent%s.",
                  getName().c_str(), getIP().c_str(), getPort(), closed ? ": " : " ",
                  closed ? kClosedForGood : "cannot be reached", n, n == 1 ? "command" : "commands",
                  n == 1 ? "was" : "were", closed ? "" : ", the next command for it tries again");
}

void RelayNode::sayNotSent(const StringEx& request, const StringEx& why) const {
  ZV_ConsolePrint("Zelvarin IRCBot: The request \"%s\" for %s was not sent: %s.", request.c_str(),
                  getName().c_str(), why.c_str());
}

void RelayNode::onPeerClosed() {
  StringEx last;
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    // A request is named when the close follows it closely: the game server
    // answers (or refuses) a request at once.
    if (std::chrono::steady_clock::now() - lastRequestAt_ < std::chrono::seconds(kRefusalSeconds)) last = lastRequest_;
    lastRequest_.clear();
  }
  // A game server closes the link on a packet it refuses (and when it stops):
  // without this line a refused command would vanish without a word.
  if (last.empty()) {
    ZV_ConsolePrint("Zelvarin IRCBot: %s closed its link; the next command for it opens the link again.",
                    getName().c_str());
  } else {
    ZV_ConsolePrint("Zelvarin IRCBot: %s closed its link after the request \"%s\" (a game server closes the link on "
                    "a packet it refuses, see its server log, and when it stops); the next command for it opens the "
                    "link again.",
                    getName().c_str(), last.c_str());
  }
}

void RelayNode::dropAndClose(const char* what) {
  ZV_ConsolePrint("Zelvarin IRCBot: %s sent %s; its link is closed.", getName().c_str(), what);
  closeChannel();
}

void RelayNode::relayBan(const StringEx& payload, std::uint64_t connection) {
  StringEx steamId;
  StringEx minutes;
  StringEx extra;
  if (!payload.getTokenAt(1, "+\n\r", steamId) || !payload.getTokenAt(2, "+\n\r", minutes)) {
    return;  // malformed: ignored
  }
  const char* refusal = nullptr;
  if (connection == 0 || authenticatedOn_.load() != connection) {
    refusal = "before it authenticated";
  } else if (payload.getTokenAt(3, "+\n\r", extra) || !isSafeSteamId(steamId) || !isPlainNumber(minutes)) {
    refusal = "that is not a steam id and a number of minutes";
  }
  if (refusal != nullptr) {
    ZV_ConsolePrint("Zelvarin IRCBot: A ban from %s %s was not passed on.", getName().c_str(), refusal);
    return;
  }
  StringEx packet;
  packet.paramString("%s%s%i%s%s+%s", "NONE", "!", kRelayedBan, "!", steamId.c_str(), minutes.c_str());
  if (IRelay* relay = getRelay()) relay->broadcast(getId(), packet);
}

void RelayNode::processMessage(StringEx text) {
  text.trim();
  if (text.empty()) return;
  StringEx tag;
  StringEx codeText;
  StringEx payload;
  if (!text.getTokenAt(1, "!", tag) || !text.getTokenAt(2, "!", codeText) || !text.getTokenAt(3, "!", payload)) {
    return;
  }
  // The cipher carries no integrity check: a packet that is not what a
  // plug-in sends means the link is broken or forged.
  if (!isPrintableTag(tag)) {
    dropAndClose("a packet with an unprintable tag");
    return;
  }
  if (!isPlainNumber(codeText)) {
    dropAndClose("a packet whose code is not a number");
    return;
  }
  const int code = codeText.parseInt();
  const std::uint64_t connection = callersConnection();
  const bool onCurrent = connection != 0 && connection == currentConnection();
  const StringEx name = getName();
  const StringEx prefix = replyPrefix();
  StringEx line;

  if (payload.compareCase("~COMMAND~") == 0) {
    reply(tag, prefix + "This command is not supported in this game.");
    return;
  }
  if (payload.compareCase("~FORMAT~") == 0) {
    reply(tag, prefix + "This command is not properly formatted.");
    return;
  }
  if (payload.compareCase("~PLAYER~") == 0) {
    line.paramString("No player with that serverid on %s.", name.c_str());
    reply(tag, prefix + line);
    return;
  }

  switch (code) {
    case kKeepAliveAnswer:
      keepAliveSentAt_.store(0);
      return;
    case kCurrentMap:
      line.paramString("Current map on %s is: %s.", name.c_str(), payload.c_str());
      reply(tag, line);
      return;
    case kNextMap:
      line.paramString("Next map on %s is: %s.", name.c_str(), payload.c_str());
      reply(tag, line);
      return;
    case kKick:
    case kGag:
    case kBan: {
      if (payload == "NONE") {
        line.paramString("No player with that serverid on %s.", name.c_str());
      } else {
        const char* done = code == kKick ? "kicked from" : code == kGag ? "gagged on" : "banned from";
        line.paramString("%s was %s %s.", payload.c_str(), done, name.c_str());
      }
      reply(tag, prefix + line);
      return;
    }
    case kPlayerList:
      reply(tag, payload);
      return;
    case kAuthenticate:
      if (payload.compareCase("~VALID~") == 0) {
        if (connection != 0) authenticatedOn_.store(connection);
      } else if (onCurrent) {
        ZV_ConsolePrint("Zelvarin IRCBot: %s refused the challenge; check Key and Challenge of its section.",
                        name.c_str());
        closeChannel();
        stopKeepAlive();
      }
      return;
    case kRelayedBan:
      relayBan(payload, connection);
      return;
    default:
      return;  // 1, 3 to 5, 14 and above: nothing
  }
}

// ---- Relay -------------------------------------------------------------------

Relay::~Relay() { closeAll(); }

RelayNode* Relay::add(const StringEx& name) {
  auto node = std::make_unique<RelayNode>();
  RelayNode* raw = node.get();
  std::lock_guard<std::mutex> lock(mutex_);
  raw->setId(++counter_);
  raw->setName(name);
  raw->setRelay(this);
  raw->setKeepAliveSchedule(schedule_);
  list_.push_back(std::move(node));
  byName_[name] = raw;
  byId_[raw->getId()] = raw;
  return raw;
}

RelayNode* Relay::findByName(const StringEx& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byName_.find(name);
  return it != byName_.end() ? it->second : nullptr;
}

RelayNode* Relay::findById(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byId_.find(id);
  return it != byId_.end() ? it->second : nullptr;
}

int Relay::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(list_.size());
}

RelayNode* Relay::getItem(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(list_.size())) return nullptr;
  return list_[static_cast<std::size_t>(index)].get();
}

std::vector<RelayNode*> Relay::nodes() const {
  // Nodes are never removed: the pointers stay valid after the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RelayNode*> copy;
  copy.reserve(list_.size());
  for (const auto& node : list_) copy.push_back(node.get());
  return copy;
}

bool Relay::broadcast(int excludedId, StringEx message) {
  // Only nodes authenticated on their current connection take a relayed
  // packet: on a connection being opened the authentication packet must go
  // first, and a game server that is not linked picks the ban up at its
  // next synchronisation anyway.
  for (RelayNode* node : nodes()) {
    if (node->getId() != excludedId && node->isAuthenticated()) node->addMsg(message);
  }
  return true;
}

bool Relay::send(int id, const StringEx& message) {
  RelayNode* node = findById(id);
  if (node == nullptr) return false;
  node->request(message);
  return true;
}

void Relay::reconnect(int index) {
  RelayNode* node = getItem(index);
  if (node != nullptr) node->reopen();
}

void Relay::reconnectAll() {
  const int count = size();
  for (int i = 0; i < count; ++i) reconnect(i);
}

void Relay::closeAll() {
  for (RelayNode* node : nodes()) node->closeLink();
}

RelayNode* Relay::configure(const daemonconfig::ServerSettings& s, IZelvarinBot* bot) {
  if (findByName(s.name) != nullptr) return nullptr;
  RelayNode* node = add(s.name);
  node->setIP(s.ip);
  node->setPort(s.port);
  node->setBot(bot);
  node->setKey(s.key);
  node->setChallenge(s.challenge);
  node->setKickMask(s.kick);
  node->setGagMask(s.gag);
  node->setBanMask(s.ban);
  node->setChannelType(ICommunicate::kChannelAes);
  return node;
}

int Relay::loadServers(const StringEx& path, IZelvarinBot* bot) {
  const daemonconfig::ServerSections sections = daemonconfig::readServers(path);
  for (const daemonconfig::ServerSettings& s : sections.servers) {
    RelayNode* node = configure(s, bot);
    if (node == nullptr) continue;
    if (!node->reopen()) {
      ZV_ConsolePrint("Zelvarin IRCBot: Game server %s at \"%s\" port %i cannot be reached; the first command for it "
                      "tries again.",
                      s.name.c_str(), s.ip.c_str(), s.port);
    }
  }
  return sections.stoppedAt;
}

void Relay::setKeepAliveSchedule(const KeepAliveSchedule& schedule) {
  std::lock_guard<std::mutex> lock(mutex_);
  schedule_ = schedule;
}
