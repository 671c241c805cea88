// The bot's staff command set as data: one row per command word with its
// code, whether it needs a server id, the rights it needs, its flood key and
// wait, and where the answer goes. ZelvarinBot::onCommand walks one row per
// command; everything here is plain text work with no socket or thread, so
// the rules can be read (and tested) in one place.
//
// A command line is "-word [serverid [arguments...]]", blank separated. It is
// parsed once into a BotCommand; the request for a game server is the link
// packet "target!code!arguments".
#pragma once

#include <vector>

#include "StringEx.h"

namespace zv::bot {

// Command codes; 6 to 11 are also the link command codes of the game servers.
enum Code {
  kUnknown = 0,
  kHelp = 3,
  kInfo = 4,
  kServers = 5,
  kCurmap = 6,
  kNextmap = 7,
  kKick = 8,
  kGag = 9,
  kBan = 10,
  kUsers = 11,
};

// Whose uses the flood table counts together.
enum class FloodKey { kNone, kNick, kGlobal };

// Who a relayed command's answer goes to (the request's tag).
enum class ReplyTo { kChannel, kSender };

struct CommandSpec {
  const char* words[3];  // the spellings, compared ignoring case; unused slots null
  Code code;
  bool needsServer;      // a server id other than 0 is required
  bool relayed;          // turned into a link request for that server
  bool needsRights;      // the sender must hold the server's mask for the code
  FloodKey floodKey;
  int floodSeconds;      // 0: not limited
  ReplyTo replyTo;
};

// The row of a command word (ignoring case), nullptr for any other word.
const CommandSpec* findCommand(const StringEx& word);

// The row of a code, nullptr for codes outside the table.
const CommandSpec* findCommandByCode(int code);

// The code of a command word, kUnknown for any other word.
int getCommandIndex(const StringEx& word);

// One command line, parsed.
struct BotCommand {
  StringEx word;      // the command word without its "-"; empty when none
  int serverId = 0;   // token 2 read as a decimal number; 0 when absent or not a number
  StringEx args;      // tokens 3 onward joined with one blank; "NONE" when none
};

// Parses a channel line that starts with "-". False when it holds no command
// word at all.
bool parseCommand(StringEx text, BotCommand& out);

// The link request for a game server: "target!code!args" with the arguments'
// IRC formatting left out and their other control bytes blanked
// (irc::withoutFormatting), every "!" turned into "|" and every "/" into
// "\", trimmed; "NONE" when no argument text is left.
StringEx buildRequest(const StringEx& target, int code, const StringEx& args);

// The flood key of a command for a sender.
StringEx floodKeyFor(const CommandSpec& spec, const StringEx& nick);

// The flood table's server slot of a command: the server id for commands
// that take one, 1 for the rest.
inline int floodServerFor(const CommandSpec& spec, int serverId) { return spec.needsServer ? serverId : 1; }

// Texts the bot sends.
const std::vector<StringEx>& helpLines();
StringEx infoText();
StringEx advertText();
StringEx floodWarningText(int seconds);

struct ServerEntry {
  int id;
  StringEx name;
  StringEx address;
};
// "Server List: ID: 1 (name : address), ..." or "Server List: NONE".
StringEx serverListText(const std::vector<ServerEntry>& servers);

}  // namespace zv::bot
