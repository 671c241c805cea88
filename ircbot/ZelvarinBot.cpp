#include "ZelvarinBot.h"

#include <vector>

#include "BotCommands.h"
#include "DaemonConfig.h"
#include "DaemonConsole.h"

using namespace zv::bot;

ZelvarinBot::ZelvarinBot(DaemonClock& clock)
    : clock_(clock),
      relay_(std::make_unique<Relay>()),
      floodControl_(std::make_unique<FloodControl>()),
      staff_(std::make_shared<StaffList>()) {
  DaemonClock* c = &clock_;
  floodControl_->setClock([c] { return static_cast<std::time_t>(c->now()); });
  staff_->setClock([c] { return static_cast<std::time_t>(c->now()); });
}

ZelvarinBot::~ZelvarinBot() {
  shutdown();
  relay_.reset();
  floodControl_.reset();
  std::lock_guard<std::mutex> lock(staffLock_);
  staff_.reset();
}

// ---- start-up -------------------------------------------------------------

void ZelvarinBot::loadServers() {
  // The flood tables cover the servers read, plus one.
  floodControl_->init(relay_->loadServers(configFile_, this));
  // Said once: without it every game-server command would be ignored without
  // a word.
  if (relay_->size() == 0) {
    ZV_ConsolePrint(
        "Zelvarin IRCBot: No game server is configured: %s has no complete [Server1] section; commands for a game "
        "server are ignored.",
        daemonconfig::fullPath(configFile_).c_str());
  }
}

std::shared_ptr<StaffList> ZelvarinBot::readStaff() {
  auto list = std::make_shared<StaffList>();
  DaemonClock* c = &clock_;
  list->setClock([c] { return static_cast<std::time_t>(c->now()); });
  const daemonconfig::MysqlSettings db = daemonconfig::readMysql(configFile_);
  StringEx error;
  if (!list->load(db, &error)) {
    // Said once per attempt: without it every staff command would be refused
    // without a word.
    ZV_ConsolePrint(
        "Zelvarin IRCBot: The staff rights could not be read from the database \"%s\" at \"%s\" (%s); kick, "
        "gag, ban and users are refused until a console reload reads them.",
        db.database.c_str(), db.ip.c_str(), error.c_str());
    return nullptr;
  }
  return list;
}

void ZelvarinBot::loadStaff() {
  std::shared_ptr<StaffList> list = readStaff();
  if (!list) return;  // the rights in force (none at start-up) stay
  std::lock_guard<std::mutex> lock(staffLock_);
  staff_ = std::move(list);
}

void ZelvarinBot::reloadStaff() {
  // Read outside the lock, swapped in whole: a rights test sees the old list
  // or the new one, never half of one. When the database cannot be read the
  // rights in force stay.
  loadStaff();
}

std::shared_ptr<const StaffList> ZelvarinBot::staff() const {
  std::lock_guard<std::mutex> lock(staffLock_);
  return staff_;
}

void ZelvarinBot::reconnectServers() { relay_->reconnectAll(); }

void ZelvarinBot::shutdown() {
  if (relay_) relay_->closeAll();
  disconnect();
}

// ---- commands -------------------------------------------------------------

bool ZelvarinBot::onCommand(StringEx nick, StringEx text) {
  nick.trim();
  BotCommand command;
  if (!parseCommand(text, command)) return false;
  const CommandSpec* spec = findCommand(command.word);
  if (spec == nullptr) return false;
  if (spec->needsServer && command.serverId <= 0) return false;
  if (!spec->needsRights) return carryOut(nick, *spec, command);
  // A command nobody could be allowed never makes the bot ask the network.
  if (relay_->findById(command.serverId) == nullptr || staff()->size() == 0) return false;
  // The standing orders the question and gives room; the rights still
  // follow only the account the network confirms.
  // It is carried out for the nick its sender has then: her answer goes to
  // her, never to whoever took the nick she gave up meanwhile.
  withCurrentAccount(nick, standingOf(nick, command.serverId, spec->code),
                     [this, command, spec](const StringEx& sender, const StringEx& account) {
                       if (isAuthorized(account, command.serverId, spec->code)) carryOut(sender, *spec, command);
                     });
  return true;
}

WaitingCommands::Standing ZelvarinBot::standingOf(const StringEx& nick, int serverId, int code) {
  using Standing = WaitingCommands::Standing;
  const StringEx known = channelUsers().getAccount(nick);
  if (isAuthorized(known, serverId, code)) return Standing::kStaff;
  if (known.empty() && isAuthorized(staff()->accountNamed(nick), serverId, code)) return Standing::kStaffName;
  return Standing::kNew;
}

bool ZelvarinBot::carryOut(const StringEx& nick, const CommandSpec& spec, const BotCommand& command) {
  const int serverId = command.serverId;
  if (spec.floodSeconds > 0) {
    const int now = static_cast<int>(clock_.now());
    int until = 0;
    if (!floodControl_->check(floodKeyFor(spec, nick), spec.code, floodServerFor(spec, serverId),
                              now + spec.floodSeconds, &until)) {
      if (floodControl_->claimNotice(nick, until)) sendFloodWarning(nick, spec.floodSeconds);
      return false;
    }
  }
  switch (spec.code) {
    case kHelp:
      sendHelp(nick);
      return true;
    case kInfo:
      sendInfo();
      return true;
    case kServers:
      sendServerList();
      return true;
    default:
      break;
  }
  StringEx tag;
  if (spec.replyTo == ReplyTo::kChannel) {
    tag = ReplyTags::channelTag(getChannel());
  } else {
    std::lock_guard<std::mutex> guard(routeLock_);
    tag = replyTags_.tagFor(nick, clock_.now(), currentConnection());
  }
  return relay_->send(serverId, buildRequest(tag, spec.code, command.args));
}

bool ZelvarinBot::isAuthorized(const StringEx& account, int serverId, int code) {
  RelayNode* node = relay_->findById(serverId);
  if (node == nullptr) return false;
  if (code < kCurmap || code > kUsers) return false;
  if (code == kCurmap || code == kNextmap) return true;
  std::shared_ptr<const StaffList> staff = this->staff();
  // An account that is no staff member holds nothing, not even a mask of 0.
  if (!staff->holds(account, serverId, 0)) return false;
  return node->permits(code, staff->levelOf(account, serverId));
}

void ZelvarinBot::sendHelp(StringEx nick) {
  for (const StringEx& line : helpLines()) sendPrivmsg(nick, line);
}

void ZelvarinBot::sendInfo() { sendChannel(infoText()); }

void ZelvarinBot::sendAdvert() { sendChannel(advertText()); }

void ZelvarinBot::sendServerList() {
  std::vector<ServerEntry> servers;
  for (int i = 0; i < relay_->size(); ++i) {
    RelayNode* node = relay_->getItem(i);
    if (node != nullptr) servers.push_back({node->getId(), node->getName(), node->getIP()});
  }
  sendChannel(serverListText(servers));
}

void ZelvarinBot::sendFloodWarning(const StringEx& nick, int seconds) { sendNotice(nick, floodWarningText(seconds)); }

// ---- senders --------------------------------------------------------------

bool ZelvarinBot::queueTo(OutgoingLine::Form form, const StringEx& target, const StringEx& text) {
  // The channel and nicks known as staff go with the staff's lines; other
  // members wait behind them, within their share of the queue.
  if (target.compareCase(getChannel()) == 0) {
    return queueMessage(form, getChannel(), text, IrcSendQueue::Kind::kStaff);
  }
  const bool staffMember = staff()->contains(channelUsers().getAccount(target));
  return queueMessage(form, target, text, staffMember ? IrcSendQueue::Kind::kStaff : IrcSendQueue::Kind::kMember);
}

// The senders carry the bot's own texts and what game servers answer (player
// and map names, player lists): they are sent as they are, never searched
// for placeholders (a player named "$CHANNEL$" is shown as such).
bool ZelvarinBot::sendChannel(StringEx text) { return queueTo(OutgoingLine::Form::kPrivmsg, getChannel(), text); }

bool ZelvarinBot::sendPrivmsg(StringEx target, StringEx text) {
  if (target.compareCase(getChannel()) != 0 && channelUsers().getAccount(target).empty()) return false;
  return queueTo(OutgoingLine::Form::kPrivmsg, target, text);
}

bool ZelvarinBot::sendNotice(StringEx nick, StringEx text) {
  if (text.empty() || channelUsers().getAccount(nick).empty()) return false;
  return queueTo(OutgoingLine::Form::kNotice, nick, text);
}

bool ZelvarinBot::sendReply(StringEx tag, StringEx text) {
  if (tag == ReplyTags::channelTag(getChannel())) return sendChannel(text);
  // Held while the line is queued: a nick change waits for it and then
  // moves it with the others, or comes whole before it (the nick the tag
  // gives and the account the channel list holds are then both the new
  // nick's).
  std::lock_guard<std::mutex> change(nickChangeLock());
  std::lock_guard<std::mutex> guard(routeLock_);
  StringEx nick;
  if (replyTags_.route(tag, clock_.now(), currentConnection(), nick) == ReplyTags::Route::kNick) {
    // Private answers go only to a nick whose account the bot knows: when it
    // no longer does (a logout), the answer is dropped, and said.
    if (channelUsers().getAccount(nick).empty()) {
      countLoss(LossReport::kAnswersNoAccount);
      return false;
    }
    return queueTo(OutgoingLine::Form::kPrivmsg, nick, text);
  }
  // The person left (or the tag is none of the bot's requests'): nobody to
  // follow, and whoever holds the nick now is somebody else.
  countLoss(LossReport::kLinesNickGone);
  return false;
}

void ZelvarinBot::onNickChange(StringEx oldNick, StringEx newNick) {
  std::lock_guard<std::mutex> guard(routeLock_);
  replyTags_.renamed(oldNick, newNick);
}

void ZelvarinBot::onPart(StringEx nick) {
  std::lock_guard<std::mutex> guard(routeLock_);
  if (isBot(nick)) {
    replyTags_.leftAll();
  } else {
    replyTags_.left(nick);
  }
}
