// Dispatch of the in-game commands by their fourth character, the right
// checks, the least argument counts and the argument parsers.
//
// One table lists every command with its right, least count, what it takes
// from the argument text, its help text and its operation; each dispatcher
// walks the commands of its letter in table order.
#include <algorithm>
#include <string>

#include "CoreThreading.h"
#include "FunctionManager.h"
#include "FunctionManagerCommon.h"
#include "PlayerManager.h"

using zv::cmd::answer;

namespace zv {

// Splits on the space byte only, not on tabs, and skips runs of spaces. It stops after maxWords
// words and leaves the rest of the text unread. The views point into text, so text must outlive
// out. Example: "  ab  c " gives {"ab","c"}, and with maxWords 1 it gives {"ab"}.
void splitWords(std::string_view text, std::vector<std::string_view>& out, size_t maxWords) {
  out.clear();
  const size_t n = text.size();
  // At most one word per two bytes: one allocation.
  out.reserve(std::min(maxWords, n / 2 + 1));
  size_t i = 0;
  while (i < n && out.size() < maxWords) {
    while (i < n && text[i] == ' ') ++i;
    // Trailing spaces end the loop here, so no empty word is added.
    if (i == n) break;
    const size_t start = i;
    while (i < n && text[i] != ' ') ++i;
    out.emplace_back(text.data() + start, i - start);
  }
}

// Joins words[from] onward with single spaces, so runs of spaces in the source become one. A from
// at or past the end gives an empty string. Example: {"bob","bad","guy"} with from 1 gives "bad
// guy".
StringEx joinWords(const std::vector<std::string_view>& words, size_t from) {
  StringEx out;
  size_t length = 0;
  for (size_t i = from; i < words.size(); ++i) length += words[i].size() + 1;
  // One byte per word is reserved for a separator, one more than the join uses.
  out.reserve(length);
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(words[i].data(), words[i].size());
  }
  return out;
}

}  // namespace zv

namespace {

// Copies the view into an owned StringEx so that parseInt and returnMostLikely can take it.
StringEx wordText(std::string_view word) { return StringEx(std::string(word)); }

// A null result means no player matched, and every parser treats that as a failure.
player_t* findTarget(std::string_view word) { return pm->returnMostLikely(wordText(word)); }

// What the dispatcher hands to a command's operation.
enum class Takes {
  kNothing,             // no argument is read, the count is not tested
  kWholeText,           // the argument text exactly as it came
  kFirstWord,           // word 1; none: "Improper Command Format."
  kTarget,              // parseArgs: target
  kTargetNumber,        // parseArgs: target and number
  kTargetWords,         // parseArgs: target and words
  kTargetMinutesReason, // parseArgs: target, minutes and reason
  kPage,                // word 1 read as a number, 0 without one
};

// One Args serves every operation. Only the fields that the command's Takes fills are set, and the
// others keep nullptr, 0 and empty.
struct Args {
  player_t* target = nullptr;
  int number = 0;
  int minutes = 0;
  StringEx text;
};

using Right = bool (PlayerManager::*)(player_t*);
using Help = void (FunctionManager::*)(player_t*);
using Run = bool (*)(FunctionManager&, player_t*, Args&);

struct Command {
  const char* name;
  Right right;     // null: every player may use it
  // This is tested against argc only when takes is not kNothing. Example: zv_ban needs 3, so
  // "zv_ban bob" with argc 2 is refused before parsing.
  int leastCount;  // least argument count, the command word included
  Takes takes;
  Help help;  // null: the command has no help text
  // A parser failure is answered "Improper Command Format." instead of
  // "[ZELVARIN] Invalid parameters.".
  bool parseFailureImproper;
  // The lambdas capture nothing, so they convert to this function pointer. dispatch ignores their
  // result.
  Run run;
};

using FM = FunctionManager;
using PM = PlayerManager;

// In the order the dispatchers try them.
const Command kCommands[] = {
    {"zv_bury", &PM::hasBury, 2, Takes::kTarget, &FM::zv_bury_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_bury(c, a.target); }},
    {"zv_ban", &PM::hasBan, 3, Takes::kTargetMinutesReason, &FM::zv_ban_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_ban(c, a.target, a.minutes, a.text); }},
    {"zv_bitchslap", &PM::hasBitchslap, 2, Takes::kTarget, &FM::zv_bitchslap_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_bitchslap(c, a.target); }},
    {"zv_csay", &PM::hasCsay, 2, Takes::kWholeText, &FM::zv_csay_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_csay(c, a.text); }},
    {"zv_chat", &PM::hasChat, 2, Takes::kWholeText, &FM::zv_chat_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_chat(c, a.text); }},
    {"zv_char", &PM::hasCharacter, 2, Takes::kTargetNumber, &FM::zv_char_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_char(c, a.target, a.number); }},
    {"zv_execclient", &PM::hasExecClient, 3, Takes::kTargetWords, &FM::zv_execclient_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_execclient(c, a.target, a.text); }},
    {"zv_execall", &PM::hasExecClient, 2, Takes::kWholeText, &FM::zv_execall_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_execall(c, a.text); }},
    {"zv_gag", &PM::hasGag, 3, Takes::kTargetMinutesReason, &FM::zv_gag_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_gag(c, a.target, a.minutes, a.text); }},
    {"zv_help", nullptr, 0, Takes::kPage, nullptr, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_help(c, a.number); }},
    {"zv_kick", &PM::hasKick, 3, Takes::kTargetWords, &FM::zv_kick_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_kick(c, a.target, a.text); }},
    {"zv_lan", &PM::hasLan, 0, Takes::kNothing, nullptr, false,
     [](FM& f, player_t* c, Args&) { return f.zv_lan(c); }},
    {"zv_lo3", &PM::hasRestartRound, 2, Takes::kFirstWord, &FM::zv_lo3_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_lo3(c, a.text); }},
    {"zv_map", &PM::hasMap, 2, Takes::kFirstWord, &FM::zv_map_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_map(c, a.text); }},
    {"zv_name", &PM::hasName, 2, Takes::kTarget, &FM::zv_name_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_name(c, a.target); }},
    {"zv_pass", &PM::hasPass, 2, Takes::kFirstWord, &FM::zv_pass_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_pass(c, a.text); }},
    {"zv_present", nullptr, 0, Takes::kNothing, nullptr, false,
     [](FM& f, player_t* c, Args&) { return f.zv_present(c); }},
    {"zv_psay", &PM::hasPsay, 3, Takes::kTargetWords, &FM::zv_psay_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_psay(c, a.target, a.text); }},
    {"zv_reveal", &PM::hasReveal, 0, Takes::kNothing, nullptr, false,
     [](FM& f, player_t* c, Args&) { return f.zv_reveal(c); }},
    {"zv_rcon", &PM::hasOwner, 2, Takes::kWholeText, &FM::zv_rcon_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_rcon(c, a.text); }},
    {"zv_report", nullptr, 3, Takes::kTargetWords, &FM::zv_report_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_report(c, a.target, a.text); }},
    {"zv_restartround", &PM::hasRestartRound, 2, Takes::kFirstWord, &FM::zv_restartround_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_restartround(c, a.text); }},
    {"zv_ssay", &PM::hasSsay, 2, Takes::kWholeText, &FM::zv_ssay_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_ssay(c, a.text); }},
    {"zv_say", &PM::hasSay, 2, Takes::kWholeText, &FM::zv_say_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_say(c, a.text); }},
    {"zv_slap", &PM::hasSlap, 2, Takes::kTarget, &FM::zv_slap_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_slap(c, a.target); }},
    {"zv_slay", &PM::hasSlay, 2, Takes::kTarget, &FM::zv_slay_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_slay(c, a.target); }},
    {"zv_switch", &PM::hasSwitch, 2, Takes::kTarget, &FM::zv_switch_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_switch(c, a.target); }},
    {"zv_stop_vote", &PM::hasVote, 0, Takes::kNothing, nullptr, false,
     [](FM& f, player_t* c, Args&) { return f.zv_stop_vote(c); }},
    {"zv_tsay", &PM::hasTsay, 2, Takes::kWholeText, &FM::zv_tsay_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_tsay(c, a.text); }},
    {"zv_unbury", &PM::hasBury, 2, Takes::kTarget, &FM::zv_unbury_help, true,
     [](FM& f, player_t* c, Args& a) { return f.zv_unbury(c, a.target); }},
    {"zv_vote_ban", &PM::hasVote, 3, Takes::kTargetWords, &FM::zv_vote_ban_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_vote_ban(c, a.target, a.text); }},
    {"zv_vote_slap", &PM::hasVote, 3, Takes::kTargetWords, &FM::zv_vote_slap_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_vote_slap(c, a.target, a.text); }},
    {"zv_vote_kick", &PM::hasVote, 3, Takes::kTargetWords, &FM::zv_vote_kick_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_vote_kick(c, a.target, a.text); }},
    {"zv_vote_gag", &PM::hasVote, 3, Takes::kTargetWords, &FM::zv_vote_gag_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_vote_gag(c, a.target, a.text); }},
    {"zv_xis", &PM::hasCharacter, 2, Takes::kTarget, &FM::zv_xis_help, false,
     [](FM& f, player_t* c, Args& a) { return f.zv_xis(c, a.target); }},
};

}  // namespace

// ---- Argument parsers ---------------------------------------------------------

bool FunctionManager::parseArgs(StringEx text, player_t*& target) {
  // Only the first word is read, and any further words are ignored. The views point into the
  // by-value copy of text, which lives until the function returns.
  std::vector<std::string_view> words;
  zv::splitWords(text, words, 1);
  if (words.empty()) return false;
  target = findTarget(words[0]);
  return target != nullptr;
}

// target may already be set when the function returns false because the number word is missing.
bool FunctionManager::parseArgs(StringEx text, player_t*& target, int& number) {
  std::vector<std::string_view> words;
  zv::splitWords(text, words, 2);
  if (words.empty()) return false;
  target = findTarget(words[0]);
  if (target == nullptr || words.size() < 2) return false;
  number = wordText(words[1]).parseInt();
  return true;
}

// Example: "bob   cheating  lol" gives the target bob and the words "cheating lol". A lone target
// fails because the words are required.
bool FunctionManager::parseArgs(StringEx text, player_t*& target, StringEx& words) {
  std::vector<std::string_view> split;
  zv::splitWords(text, split);
  if (split.empty()) return false;
  target = findTarget(split[0]);
  if (target == nullptr || split.size() < 2) return false;
  words = zv::joinWords(split, 1);
  return true;
}

// Example: "bob 30 spam" gives 30 minutes and the reason "spam". "bob 0 spam" gives 0 minutes and
// "spam". "bob -5 spam" gives 0 minutes and the reason "-5 spam".
bool FunctionManager::parseArgs(StringEx text, player_t*& target, int& minutes, StringEx& reason) {
  std::vector<std::string_view> words;
  zv::splitWords(text, words);
  if (words.empty()) return false;
  target = findTarget(words[0]);
  if (target == nullptr) return false;
  // minutes is reset once the target is found, so a reason with no number leaves 0 rather than the
  // caller's old value.
  minutes = 0;
  if (words.size() < 2) return false;
  // A positive number, or exactly "0", is the minutes; anything else (a
  // negative number, "00", a word) is the reason's first word.
  size_t reasonFrom = 1;
  const int n = wordText(words[1]).parseInt();
  if (n >= 1) {
    minutes = n;
    reasonFrom = 2;
  } else if (words[1] == "0") {
    reasonFrom = 2;
  }
  // A reason is required. "bob 30" sets reasonFrom to 2, which equals the word count, so it fails.
  if (reasonFrom >= words.size()) return false;
  reason = zv::joinWords(words, reasonFrom);
  return true;
}

// ---- Dispatch -------------------------------------------------------------------

bool FunctionManager::dispatch(char letter, player_t* caller, const StringEx& cmd, int argc, const StringEx& args) {
  // Table order decides, and the first entry whose name matches wins. Testing the fourth character
  // first skips most entries without a string compare.
  for (const Command& command : kCommands) {
    if (command.name[3] != letter || cmd.compareCase(command.name) != 0) continue;

    // Without the right the command is left to the engine, unanswered.
    if (command.right != nullptr && !(pm->*command.right)(caller)) return false;

    // Returns true so that the dispatcher reports the command as handled even though it was
    // refused. The help text follows the refusal only when the entry has one.
    auto refuseWithHelp = [&](const char* text) {
      answer(caller, text);
      if (command.help != nullptr) (this->*command.help)(caller);
      return true;
    };
    // In the table only zv_unbury sets parseFailureImproper.
    const char* parseFailure =
        command.parseFailureImproper ? "Improper Command Format.\n" : "[ZELVARIN] Invalid parameters.\n";

    // kNothing commands run whatever argc is. zv_help's count of 0 passes every argc.
    if (command.takes != Takes::kNothing && argc < command.leastCount) {
      return refuseWithHelp("Improper Command Format.\n");
    }

    Args a;
    switch (command.takes) {
      case Takes::kNothing:
        break;
      case Takes::kWholeText:
        // The argument text passes unchanged, spaces included.
        a.text = args;
        break;
      case Takes::kFirstWord:
      case Takes::kPage: {
        std::vector<std::string_view> words;
        zv::splitWords(args, words, 1);
        // A missing page word becomes page 0 and is never refused. A missing first word is
        // refused, and for "zv_pass a b" only "a" is kept.
        if (command.takes == Takes::kPage) {
          a.number = words.empty() ? 0 : wordText(words[0]).parseInt();
        } else if (words.empty()) {
          return refuseWithHelp("Improper Command Format.\n");
        } else {
          a.text = wordText(words[0]);
        }
        break;
      }
      case Takes::kTarget:
        if (!parseArgs(args, a.target)) return refuseWithHelp(parseFailure);
        break;
      case Takes::kTargetNumber:
        if (!parseArgs(args, a.target, a.number)) return refuseWithHelp(parseFailure);
        break;
      case Takes::kTargetWords:
        if (!parseArgs(args, a.target, a.text)) return refuseWithHelp(parseFailure);
        break;
      case Takes::kTargetMinutesReason:
        if (!parseArgs(args, a.target, a.minutes, a.text)) return refuseWithHelp(parseFailure);
        break;
    }
    // Once a command has passed its right check, dispatch returns true whether the operation
    // succeeded or not.
    command.run(*this, caller, a);
    return true;
  }
  // No entry for this letter matched, so false leaves the command to the engine.
  return false;
}

// "z" and "v" match in either case, but the underscore must be literal and one more character must
// follow. Examples: "ZV_x" is true, "zv_" is false.
bool FunctionManager::isCommandName(const char* name) {
  if (name == nullptr) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(name[0]) == 'z' && lower(name[1]) == 'v' && name[2] == '_' && name[3] != '\0';
}

bool FunctionManager::dispatchClientCommand(player_t* caller, StringEx cmd, int argc, StringEx args) {
  // Lowercasing here means both the letter switch and the table names see lowercase. A name
  // shorter than 4 characters has no letter at index 3.
  cmd.toLower();
  if (cmd.size() < 4) return false;
  // The adapters' entry point for every zv_ command: the commands below read
  // and change the managers and the player table, which the timer thread and
  // the link threads use too.
  zv::CoreLock lock;
  // Letters that no command uses return false without scanning the table.
  switch (cmd[3]) {
    case 'b': return commandB(caller, cmd, argc, args);
    case 'c': return commandC(caller, cmd, argc, args);
    case 'e': return commandE(caller, cmd, argc, args);
    case 'g': return commandG(caller, cmd, argc, args);
    case 'h': return commandH(caller, cmd, argc, args);
    case 'k': return commandK(caller, cmd, argc, args);
    case 'l': return commandL(caller, cmd, argc, args);
    case 'm': return commandM(caller, cmd, argc, args);
    case 'n': return commandN(caller, cmd, argc, args);
    case 'p': return commandP(caller, cmd, argc, args);
    case 'r': return commandR(caller, cmd, argc, args);
    case 's': return commandS(caller, cmd, argc, args);
    case 't': return commandT(caller, cmd, argc, args);
    case 'u': return commandU(caller, cmd, argc, args);
    case 'v': return commandV(caller, cmd, argc, args);
    case 'x': return commandX(caller, cmd, argc, args);
    default: return false;
  }
}

// Each commandX wrapper only passes its letter to dispatch, so a new letter needs a wrapper, a
// case above and table entries.
bool FunctionManager::commandB(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('b', caller, cmd, argc, args);
}
bool FunctionManager::commandC(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('c', caller, cmd, argc, args);
}
bool FunctionManager::commandE(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('e', caller, cmd, argc, args);
}
bool FunctionManager::commandG(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('g', caller, cmd, argc, args);
}
bool FunctionManager::commandH(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('h', caller, cmd, argc, args);
}
bool FunctionManager::commandK(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('k', caller, cmd, argc, args);
}
bool FunctionManager::commandL(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('l', caller, cmd, argc, args);
}
bool FunctionManager::commandM(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('m', caller, cmd, argc, args);
}
bool FunctionManager::commandN(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('n', caller, cmd, argc, args);
}
bool FunctionManager::commandP(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('p', caller, cmd, argc, args);
}
bool FunctionManager::commandR(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('r', caller, cmd, argc, args);
}
bool FunctionManager::commandS(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('s', caller, cmd, argc, args);
}
bool FunctionManager::commandT(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('t', caller, cmd, argc, args);
}
bool FunctionManager::commandU(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('u', caller, cmd, argc, args);
}
bool FunctionManager::commandV(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('v', caller, cmd, argc, args);
}
bool FunctionManager::commandX(player_t* caller, StringEx cmd, int argc, StringEx args) {
  return dispatch('x', caller, cmd, argc, args);
}
