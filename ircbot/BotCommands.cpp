/*
 * Implements the command table and the plain text work around it. findCommand matches a word
 * against every spelling of every row, ignoring case, and findCommandByCode matches a code.
 * getCommandIndex reduces findCommand's row to its code. parseCommand splits one "-word serverid
 * args" line into a BotCommand, and buildRequest turns a code and its arguments into the
 * "target!code!args" link packet. The remaining functions only format the texts the bot sends.
 */
#include "BotCommands.h"

#include "Branding.h"
#include "IrcText.h"

namespace zv::bot {

namespace {

//                 spellings                               code      server relayed rights flood key          wait  reply to
const CommandSpec kCommands[] = {
    {{"help", "command", "commands"}, kHelp,    false, false, false, FloodKey::kNick,   30, ReplyTo::kSender},
    {{"info", nullptr, nullptr},      kInfo,    false, false, false, FloodKey::kGlobal, 30, ReplyTo::kChannel},
    {{"servers", nullptr, nullptr},   kServers, false, false, false, FloodKey::kGlobal, 30, ReplyTo::kChannel},
    {{"curmap", nullptr, nullptr},    kCurmap,  true,  true,  false, FloodKey::kGlobal, 30, ReplyTo::kChannel},
    {{"nextmap", nullptr, nullptr},   kNextmap, true,  true,  false, FloodKey::kGlobal, 30, ReplyTo::kChannel},
    {{"kick", nullptr, nullptr},      kKick,    true,  true,  true,  FloodKey::kNick,   15, ReplyTo::kChannel},
    {{"gag", nullptr, nullptr},       kGag,     true,  true,  true,  FloodKey::kNick,   15, ReplyTo::kChannel},
    {{"ban", nullptr, nullptr},       kBan,     true,  true,  true,  FloodKey::kNick,   15, ReplyTo::kChannel},
    {{"users", nullptr, nullptr},     kUsers,   true,  true,  true,  FloodKey::kNone,   0,  ReplyTo::kSender},
};

}  // namespace

const CommandSpec* findCommand(const StringEx& word) {
  for (const CommandSpec& spec : kCommands) {
    for (const char* spelling : spec.words) {
      // Unused spelling slots are null and must be skipped before comparing. The first matching
      // row wins, and no spelling appears twice in the table.
      if (spelling != nullptr && word.compareCase(spelling) == 0) return &spec;
    }
  }
  return nullptr;
}

const CommandSpec* findCommandByCode(int code) {
  for (const CommandSpec& spec : kCommands) {
    // Each code appears in one row only, so the first match is the only one. kUnknown (0) has no
    // row and yields nullptr.
    if (spec.code == code) return &spec;
  }
  return nullptr;
}

int getCommandIndex(const StringEx& word) {
  const CommandSpec* spec = findCommand(word);
  return spec == nullptr ? kUnknown : spec->code;
}

bool parseCommand(StringEx text, BotCommand& out) {
  text.trim();
  if (text.empty()) return false;
  // The first character is dropped without being checked, so the line must already start with "-".
  StringEx body(text.substr(1));
  StringEx word;
  // Tokens are counted from 1. A line of only "-" leaves no first token and is refused.
  if (!body.getTokenAt(1, " ", word)) return false;
  body.trim();
  out.word = word;
  StringEx token;
  // For "-kick 3 7 spam", word is "kick", serverId is 3 and args is "7 spam".
  out.serverId = body.getTokenAt(2, " ", token) ? token.parseInt() : 0;
  out.args.clear();
  // Tokens are joined with one blank, so "-gag 2 5   too  loud" gives args "5 too loud".
  for (int n = 3; body.getTokenAt(n, " ", token); ++n) {
    if (n > 3) out.args.push_back(' ');
    out.args += token;
  }
  // The "NONE" placeholder means args is never empty, and every request keeps an argument field.
  if (out.args.empty()) out.args = "NONE";
  return true;
}

StringEx buildRequest(const StringEx& target, int code, const StringEx& args) {
  // IRC formatting goes and other control bytes become blanks (the link's
  // transport blanks what is left of them in any packet).
  StringEx payload = irc::withoutFormatting(args);
  // "!" separates the packet's fields, so an argument keeping one would split into extra fields.
  payload.strSubst("!", "|");
  payload.strSubst("/", "\\");
  payload.trim();
  // Nothing left but blanks (trim keeps those): as a command without
  // arguments, so the packet keeps its argument field.
  if (payload.find_first_not_of(" \t\r\n") == StringEx::npos) payload = "NONE";
  StringEx request;
  // For target "bob", code 8 and payload "5 spam", the request is "bob!8!5 spam".
  request.paramString("%s%s%i%s%s", target.c_str(), "!", code, "!", payload.c_str());
  request.trim();
  return request;
}

StringEx floodKeyFor(const CommandSpec& spec, const StringEx& nick) {
  // kNone also falls to "GLOBAL", but the only kNone row ("users") has a wait of 0.
  return spec.floodKey == FloodKey::kNick ? nick : StringEx("GLOBAL");
}

const std::vector<StringEx>& helpLines() {
  // The static is built on the first call, so the returned reference stays valid for the whole
  // run.
  static const std::vector<StringEx> lines = {
      "-servers : \"List of servers\".",
      "-info : \"Info about Zelvarin\".",
      "-curmap <serverid> : \"Gets current map on that server\".",
      "-nextmap <serverid> : \"Gets next map on that server\".",
      "-kick <serverid> <playerid> <reason>: \"Kicks a player off server with that id\".",
      "-gag <serverid> <playerid> <reason>: \"Gags a player on server with that id\".",
      "-ban <serverid> <playerid> <reason>: \"Bans a player on server with that id\".",
      "-users <serverid> : \"Gets a list of users on a particular server\".",
  };
  return lines;
}

StringEx infoText() {
  StringEx text;
  text.paramString("Zelvarin administers game servers from IRC. Home: %s - Community forum: %s", zv::kWebAddress,
                   zv::kForumAddress);
  return text;
}

StringEx advertText() {
  StringEx text("Visit ");
  text += zv::kWebAddress;
  text += " to Learn more about Zelvarin and this ZelvarinIrcBot.";
  return text;
}

StringEx floodWarningText(int seconds) {
  StringEx text;
  text.paramString("Flood Warning: Must wait %i seconds between commands.", seconds);
  return text;
}

StringEx serverListText(const std::vector<ServerEntry>& servers) {
  StringEx text("Server List: ");
  // An empty list gives "Server List: NONE" rather than a bare prefix.
  if (servers.empty()) {
    text += "NONE";
    return text;
  }
  StringEx entry;
  for (size_t i = 0; i < servers.size(); ++i) {
    // ", " goes before every entry but the first. Two servers give "Server List: ID: 1 (a : x),
    // ID: 2 (b : y)".
    if (i > 0) text += ", ";
    entry.paramString("ID: %i (%s : %s)", servers[i].id, servers[i].name.c_str(), servers[i].address.c_str());
    text += entry;
  }
  return text;
}

}  // namespace zv::bot
