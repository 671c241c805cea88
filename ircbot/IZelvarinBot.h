// What the link nodes need of the bot: sending lines to IRC. Each sender
// returns true when the line was queued.
#pragma once

#include "StringEx.h"

class IZelvarinBot {
 public:
  virtual ~IZelvarinBot() = default;
  // A line to the bot's channel.
  virtual bool sendChannel(StringEx text) = 0;
  // A line to a nick or to the channel (the game servers' answers).
  virtual bool sendPrivmsg(StringEx nick, StringEx text) = 0;
  // A notice to a nick.
  virtual bool sendNotice(StringEx nick, StringEx text) = 0;
  // A game server's answer to the request that carried the tag (the
  // channel's or the asking person's, as the bot chose it).
  virtual bool sendReply(StringEx tag, StringEx text) = 0;
};
