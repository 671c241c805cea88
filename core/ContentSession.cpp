// Link packets and link commands on the plug-in side.
#include "ContentSession.h"

#include <string>

#include "Actions.h"
#include "CoreThreading.h"
#include "EngineAccess.h"
#include "MapCycle.h"
#include "PlayerManager.h"
#include "md5.h"

namespace {

// A player name as the daemon can carry it: "!" would end the payload and
// "/" is the daemon's own separator.
StringEx linkSafeName(StringEx name) {
  name.strSubst("!", "|");
  name.strSubst("/", "\\");
  return name;
}

// A sanctioned player's name as the answer carries it. The daemon reads some
// answers as markers ("NONE" or "~PLAYER~": no such player, "~FORMAT~": no
// reason, ...), in any letter case and whatever blanks surround them; a
// player named like one is sent in double quotes ("\"NONE\""), so that the
// daemon shows the name and reports the kick, gag or ban that did happen.
StringEx answerName(const StringEx& name) {
  StringEx safe = linkSafeName(name);
  StringEx bare = safe;
  bare.trim();
  for (const char* marker : {"NONE", "~PLAYER~", "~FORMAT~", "~COMMAND~", "~VALID~", "~ERROR~"}) {
    if (bare.compareCase(marker) == 0) {
      StringEx quoted("\"");
      quoted += safe;
      quoted += '"';
      return quoted;
    }
  }
  return safe;
}

// Packets of the player list are sent once they are longer than this.
constexpr size_t kPlayerListChunk = 250;

// Most digits of a code or of the minutes of a relayed ban.
constexpr size_t kMaxDigits = 9;

bool isDigits(const std::string& text) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Every honest sender writes the tag as printable ASCII without blanks
// (an IRC channel or nick, a node id, "NONE") and the code in decimal. The
// cipher of the link has no integrity check, so a packet that breaks this
// form is taken as forged or corrupt.
bool wellFormed(const StringEx& tag, const StringEx& codeText) {
  for (char c : tag) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return codeText[0] == '-' ? isDigits(codeText.substr(1)) : isDigits(codeText);
}

}  // namespace

ListenServer::SessionFactory zv_ContentSessionFactory() {
  return []() -> ICommunicateSession* { return new ContentSession(); };
}

ContentSession::~ContentSession() { teardownSession(); }

void ContentSession::setChallenge(StringEx text) { challenge = text; }

bool ContentSession::processMessage(StringEx text) {
  if (closed.load()) return false;
  text.trim();
  if (text.empty()) return false;

  StringEx tag;
  StringEx codeText;
  StringEx payload;
  if (!text.getTokenAt(1, "!", tag) || !text.getTokenAt(2, "!", codeText) || !text.getTokenAt(3, "!", payload)) {
    return false;
  }
  tag.trim();
  codeText.trim();
  payload.trim();
  if (!wellFormed(tag, codeText)) {
    // Nothing more is taken from this connection; the daemon connects again.
    closed.store(true);
    UTIL_LogPrintf("[ZELVARIN] Link session %i closed: malformed packet.\n", getID());
    abortConnection();
    return false;
  }

  const int code = codeText.parseInt();
  if (code == 0 || (!authed.load() && code != kAuthenticate)) return false;

  zv::CoreLock lock;
  const bool handled = handleCommand(tag, code, payload);
  if (!handled) UTIL_LogPrintf("[ZELVARIN] Error during message handling.\n");
  return handled;
}

bool ContentSession::handleCommand(StringEx tag, int code, StringEx payload) {
  switch (code) {
    case kKeepAlive:
      return createPacket(tag, kKeepAliveAnswer, payload);
    case kCurrentMap:
      return createPacket(tag, kCurrentMap, mc != nullptr ? mc->getCurMap() : StringEx("NONE"));
    case kNextMap:
      return createPacket(tag, kNextMap, mc != nullptr ? mc->getNextMap() : StringEx("NONE"));
    case kKick:
    case kGag:
    case kBan:
      return sanction(tag, code, payload);
    case kPlayerList:
      return playerList(tag);
    case kAuthenticate: {
      char digest[33];
      MD5String(challenge.c_str(), digest);
      const bool valid = payload.compareCase(digest) == 0;
      authed.store(valid);
      return createPacket(tag, kAuthenticate, valid ? "~VALID~" : "~ERROR~");
    }
    case kRelayedBan:
      return relayedBan(payload);
    case kInIrc: {
      StringEx key;
      for (int t = 1; payload.getTokenAt(t, "+", key); ++t) {
        if (pm != nullptr && pm->playerChangedIrc(key, true)) break;
      }
      return true;
    }
    default:
      return false;
  }
}

bool ContentSession::createPacket(StringEx tag, int code, StringEx payload) {
  StringEx packet;
  packet.paramString("%s%s%i%s%s", tag.c_str(), "!", code, "!", payload.c_str());
  packet.trim();
  addMsg(packet);
  return true;
}

bool ContentSession::sanction(const StringEx& tag, int code, const StringEx& payload) {
  StringEx playerText;
  player_t* target = nullptr;
  if (payload.getTokenAt(1, " ", playerText) && pm != nullptr) target = pm->returnMostLikely(playerText);
  if (target == nullptr) return createPacket(tag, code, "~PLAYER~");

  StringEx reason = payload;
  if (!reason.advanceToken(" ")) return createPacket(tag, code, "~FORMAT~");

  int minutes = UTIL_GetCvarInt("zelvarin_ircbot_bangagtime");
  if (minutes < 0) minutes = 0;
  if (code == kKick) {
    zv_doKick(nullptr, target, "(Irc Kick) " + reason);
  } else if (code == kGag) {
    zv_doGag(nullptr, target, minutes, "(Irc Gag) " + reason);
  } else {
    zv_doBan(nullptr, target, minutes, "(Irc Ban) " + reason);
  }

  StringEx name;
  UTIL_GetName(target, name);
  return createPacket(tag, code, answerName(name));
}

bool ContentSession::playerList(const StringEx& tag) {
  StringEx text("Players: ");
  bool any = false;
  bool justSent = false;  // nothing has been added since the last packet
  StringEx name;
  StringEx entry;
  for (int i = 1; i <= maxplayers; ++i) {
    if (text.size() > kPlayerListChunk) {
      createPacket(tag, kPlayerList, linkSafeName(text));
      justSent = true;
      text = "Players Continued: ";
    }
    player_t* p = &players[i];
    if (!p->inGame) continue;
    // The separator goes between the entries of one packet only: a
    // continued list starts with its first entry.
    if (any && !justSent) text += ", ";
    any = true;
    justSent = false;
    UTIL_GetName(p, name);
    entry.paramString("%s (%i)", name.c_str(), p->userid);
    text += entry;
  }
  if (!any) return createPacket(tag, kPlayerList, "No players in server.");
  if (!justSent) createPacket(tag, kPlayerList, linkSafeName(text));
  return true;
}

bool ContentSession::relayedBan(const StringEx& payload) {
  static const char* const kDelimiters = "+\r\n";
  StringEx steamid;
  StringEx minutes;
  StringEx extra;
  if (!payload.getTokenAt(1, kDelimiters, steamid) || !payload.getTokenAt(2, kDelimiters, minutes)) return false;
  // The steam id goes into a console command: refuse anything that could
  // carry a second command, that names nobody for good, or that comes with
  // anything but a plain number of minutes (a third value would leave the
  // minutes to a guess).
  if (!zv_IsUsableSteamId(steamid) || !isDigits(minutes) || payload.getTokenAt(3, kDelimiters, extra)) {
    UTIL_LogPrintf("[ZELVARIN] Refused a relayed ban of an unusable steam id.\n");
    return true;
  }
  StringEx command;
  command.paramString("banid %i %s kick\n", minutes.parseInt(), steamid.c_str());
  UTIL_RunServerCmd(command);
  return true;
}
