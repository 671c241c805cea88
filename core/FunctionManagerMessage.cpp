// The staff's messages to the players (named, anonymous, private, HUD), the
// chat among holders of the chat right and the players' message to the
// admins in game.
#include "Actions.h"
#include "FunctionManager.h"
#include "FunctionManagerCommon.h"
#include "PlayerManager.h"

using namespace zv::cmd;

namespace {

// Longest text zv_csay shows.
constexpr size_t kCsayMax = 80;

using Right = bool (PlayerManager::*)(player_t*);

// The empty-text and right refusals most message commands start with.
bool textAndRight(player_t* caller, const StringEx& text, Right right) {
  // The && stops at the first refusal, so an empty text is refused with kNoReason before the right
  // is asked; a caller who lacks the right but sent no text hears only kNoReason.
  return !refuse(caller, text.empty(), kNoReason) && !refuse(caller, !(pm->*right)(caller), kNoAccess);
}

// The message in the chat area of every player in game who holds the
// right, each delivery logged; the number of receivers.
int relayToHolders(player_t* caller, const StringEx& text, const StringEx& message, Right right) {
  // The caller's name is read once, before the loop, and reused in every log line.
  const StringEx callerName = nameOf(caller);
  int count = 0;
  // Slots run from 1 to maxplayers inclusive. Every in-game holder of the right counts, so with
  // three such players out of ten the result is 3.
  for (int i = 1; i <= maxplayers; ++i) {
    player_t* p = &players[i];
    if (!zv_InGame(p) || !(pm->*right)(p)) continue;
    // The log line holds the raw text, not the formatted message the receivers see.
    UTIL_LogPrintf("[ZELVARIN] %s pm'ed %s with: %s.\n", callerName.c_str(), nameOf(p).c_str(), text.c_str());
    UTIL_ClientPrint(p, kPrintChat, message);
    ++count;
  }
  return count;
}

}  // namespace

bool FunctionManager::zv_say(player_t* caller, StringEx text) {
  // No log line is written here, unlike zv_ssay, zv_tsay and zv_csay, and the message goes to
  // every player at once.
  if (!textAndRight(caller, text, &PlayerManager::hasSay)) return false;
  StringEx message;
  message.paramString("Message from %s: %s.\n", nameOf(caller).c_str(), text.c_str());
  UTIL_ClientPrintTotal(kPrintChat, message);
  return true;
}

bool FunctionManager::zv_ssay(player_t* caller, StringEx text) {
  if (!textAndRight(caller, text, &PlayerManager::hasSsay)) return false;
  StringEx message;
  // Players do not see who sent it, but the log line below records the caller's name and steam id.
  message.paramString("Message from Admin: %s\n", text.c_str());
  UTIL_ClientPrintTotal(kPrintChat, message);
  UTIL_LogPrintf("[ZELVARIN] %s (%s) messaged %s.\n", nameOf(caller).c_str(), steamIdOf(caller), message.c_str());
  return true;
}

bool FunctionManager::zv_psay(player_t* caller, player_t* target, StringEx text) {
  // A caller who is not in game gets no reply at all. An absent target is refused before the text
  // and the right are checked.
  if (!zv_InGame(caller)) return false;
  if (refuse(caller, !zv_InGame(target), "That player is not in game!\n")) return false;
  if (!textAndRight(caller, text, &PlayerManager::hasPsay)) return false;
  const StringEx callerName = nameOf(caller);
  StringEx message;
  message.paramString("PM from %s: %s.\n", callerName.c_str(), text.c_str());
  UTIL_LogPrintf("[ZELVARIN] %s pm'ed %s with: %s.\n", callerName.c_str(), nameOf(target).c_str(), text.c_str());
  UTIL_ClientPrint(target, kPrintChat, message);
  // The same message is echoed to the caller so they see what was sent.
  UTIL_ClientPrint(caller, kPrintChat, message);
  return true;
}

bool FunctionManager::zv_tsay(player_t* caller, StringEx text) {
  if (!textAndRight(caller, text, &PlayerManager::hasTsay)) return false;
  UTIL_LogPrintf("[ZELVARIN] %s (%s) tsay: %s.\n", nameOf(caller).c_str(), steamIdOf(caller), text.c_str());
  zv_doTsay(caller, text);
  return true;
}

bool FunctionManager::zv_csay(player_t* caller, StringEx text) {
  if (!textAndRight(caller, text, &PlayerManager::hasCsay)) return false;
  // The length check comes after the right check: a text of 81 characters is refused and one of 80
  // is shown.
  if (refuse(caller, text.size() > kCsayMax, "Max Csay Length is 80!\n")) return false;
  UTIL_LogPrintf("[ZELVARIN] %s (%s) csay: %s.\n", nameOf(caller).c_str(), steamIdOf(caller), text.c_str());
  zv_doCsay(caller, text);
  return true;
}

bool FunctionManager::zv_chat(player_t* caller, StringEx text) {
  if (!zv_InGame(caller)) return false;
  // Only an in-game caller who holds the chat right may send, and the receivers are the holders of
  // that same right.
  if (!textAndRight(caller, text, &PlayerManager::hasChat)) return false;
  StringEx message;
  message.paramString("(Admins Only) from %s: %s\n", nameOf(caller).c_str(), text.c_str());
  // A count of 0 means no in-game holder received the message, and the command then reports
  // failure with kNoAdmins.
  if (refuse(caller, relayToHolders(caller, text, message, &PlayerManager::hasChat) == 0, kNoAdmins)) return false;
  return true;
}

bool FunctionManager::sayadmin(player_t* caller, StringEx text) {
  // No right is needed here, so any in-game player can write to the holders of the admin right.
  if (!zv_InGame(caller) || refuse(caller, text.empty(), kNoReason)) return false;
  StringEx message;
  message.paramString("(Message to Admin) from %s: %s\n", nameOf(caller).c_str(), text.c_str());
  if (refuse(caller, relayToHolders(caller, text, message, &PlayerManager::hasAdmin) == 0, kNoAdmins)) return false;
  // The confirmation is sent only after at least one holder received the message.
  answer(caller, "The message was relayed to the admins in game.\n");
  return true;
}
