// The daemon's bot: the IRC client completed with the staff command set.
//
// Staff type "-word [serverid [arguments...]]" in the channel. help, info and
// servers are answered by the bot itself; curmap, nextmap, kick, gag, ban and
// users become link requests "target!code!arguments" to one game server,
// whose answer comes back on that server's link and is sent to the target
// (the channel, or the asking nick for the player list) through sendPrivmsg.
// The rows of the command table (BotCommands.h) say which rights and which
// flood limit each command has.
//
// Rights: the sender's IRC account, as the network confirms it at the time of
// the command (Irc::withCurrentAccount), must belong to a staff member whose
// level on that server (the server's bit, 2^(id-1)) holds every bit of the
// server's mask for the command. A command that needs rights is carried out
// when the account is confirmed, or dropped without an answer. Until then,
// what the bot knows of the sender decides only the room and the order of
// its WHOIS (its standing): the account it was last seen logged in to holds
// the right (kStaff), or no account is known and the nick is, ignoring
// letter case, the account name of a staff member who holds it (kStaffName),
// or neither (kNew). The staff list is read from the database at start-up
// and again at each console reload, into a fresh list that replaces the old
// one whole.
//
// Answers: each link request carries a tag that says where its answer goes
// (ReplyTags): the channel, or the person who asked, followed through nick
// changes; an answer for somebody who left is dropped and counted.
//
// Threads: onCommand runs on the IRC receive worker; the senders are also
// called from the game-server links' receive workers and the reload thread.
// The relay and the channel user list guard themselves; the staff list is
// swapped under staffLock_.
#pragma once

#include <memory>
#include <mutex>

#include "BotCommands.h"
#include "DaemonClock.h"
#include "FloodControl.h"
#include "IDaemonBot.h"
#include "IZelvarinBot.h"
#include "Irc.h"
#include "Relay.h"
#include "ReplyTags.h"
#include "StaffList.h"
#include "StringEx.h"

class ZelvarinBot : public Irc, public IZelvarinBot, public IDaemonBot {
 public:
  explicit ZelvarinBot(DaemonClock& clock = systemClock());
  ~ZelvarinBot() override;

  // Start-up and console (IDaemonBot).
  void setConfigFile(const StringEx& path) override {
    configFile_ = path;
    setIniFile(path);
  }
  void loadConfig() override { Irc::loadConfig(); }
  // One game-server link per section Server1, Server2, ... (until the first
  // incomplete one; a name already taken is skipped), each opened and, when
  // it opened, authenticated. Without any, one console line says so.
  void loadServers() override;
  void loadStaff() override;
  bool connectIrc() override { return connect(); }
  void disconnectIrc() override { disconnect(); }
  bool ircConnected() override { return isConnected(); }
  StringEx ircServerHost() override { return getIP(); }
  int ircServerPort() override { return getPort(); }
  void reconnectServers() override;
  void reloadStaff() override;
  void sendAdvert() override;
  void shutdown() override;

  // The command set.
  bool onCommand(StringEx nick, StringEx text) override;
  bool isAuthorized(const StringEx& account, int serverId, int code);
  void sendHelp(StringEx nick) override;
  void sendInfo() override;
  void sendServerList();
  void sendFloodWarning(const StringEx& nick, int seconds);

  // Event hooks: the answers still to come follow the nicks.
  void onJoin(StringEx) override {}
  void onNickChange(StringEx oldNick, StringEx newNick) override;
  void onPart(StringEx nick) override;
  void onAccount(StringEx, StringEx) override {}

  // The senders (IZelvarinBot). A private message or notice goes only to the
  // channel or to a nick whose IRC account is known. The text goes out as it
  // is: placeholders are expanded only in configured templates (automatic
  // replies, the authentication line), never in a name or an answer.
  bool sendChannel(StringEx text) override;
  bool sendPrivmsg(StringEx target, StringEx text) override;
  bool sendNotice(StringEx nick, StringEx text) override;
  // A game server's answer to the request that carried the tag: to the
  // channel or to the person who asked, under the nick she has now.
  bool sendReply(StringEx tag, StringEx text) override;

  Relay& relay() { return *relay_; }
  FloodControl& floodControl() { return *floodControl_; }
  // The staff list in force (a reload replaces it; holders keep theirs).
  std::shared_ptr<const StaffList> staff() const;

 private:
  // Reads the staff rows into a fresh list; null when the database could
  // not be read.
  std::shared_ptr<StaffList> readStaff();
  // A command whose rights (if any) are confirmed: the flood limit, then the
  // answer or the link request.
  bool carryOut(const StringEx& nick, const zv::bot::CommandSpec& spec, const zv::bot::BotCommand& command);
  // The sender's standing for the command (see the top).
  WaitingCommands::Standing standingOf(const StringEx& nick, int serverId, int code);
  bool queueTo(OutgoingLine::Form form, const StringEx& target, const StringEx& text);

  DaemonClock& clock_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<FloodControl> floodControl_;
  mutable std::mutex staffLock_;
  std::shared_ptr<StaffList> staff_;
  // Around each use of the tags together with the line it queues, so that a
  // nick change moves every line queued for the old nick.
  std::mutex routeLock_;
  ReplyTags replyTags_;  // under routeLock_
  StringEx configFile_ = "config.ini";
};
