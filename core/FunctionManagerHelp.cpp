// The help texts of the commands and zv_help, which lists the help texts of
// the commands the caller may use, ten entries a page.
#include "FilterManager.h"
#include "FunctionManager.h"
#include "FunctionManagerCommon.h"
#include "PlayerManager.h"

using namespace zv::cmd;

void FunctionManager::zv_map_help(player_t* p) {
  answer(p, "zv_map <map name> : This changes the level to the desired map name.\n");
}
void FunctionManager::zv_bury_help(player_t* p) { answer(p, "zv_bury <serverid> : This buries player.\n"); }
void FunctionManager::zv_unbury_help(player_t* p) { answer(p, "zv_unbury <serverid> : This unburies player.\n"); }
void FunctionManager::zv_kick_help(player_t* p) {
  answer(p, "zv_kick <serverid> <reason> : This kicks a player from the server.\n");
}
void FunctionManager::zv_gag_help(player_t* p) {
  answer(p, "zv_gag <serverid> [time] <reason> : This gags a player from the server.\n");
}
void FunctionManager::zv_ban_help(player_t* p) {
  answer(p, "zv_ban <serverid> [time] <reason> : This bans a player from the server.\n");
}
void FunctionManager::zv_tsay_help(player_t* p) {
  answer(p, "zv_tsay <message> : This sends a tsay message to everyone in the server.\n");
}
void FunctionManager::zv_csay_help(player_t* p) {
  answer(p, "zv_csay <message> : This sends a csay message to everyone in the server.\n");
}
void FunctionManager::zv_say_help(player_t* p) {
  answer(p, "zv_say <message> : This sends a message to everyone in the server.\n");
}
void FunctionManager::zv_ssay_help(player_t* p) {
  answer(p, "zv_ssay <message> : This sends a annoymous message to everyone in the server.\n");
}
void FunctionManager::zv_psay_help(player_t* p) {
  answer(p, "zv_ssay <serverid> <message> : This sends a annoymous message to specific person in the server.\n");
}
void FunctionManager::zv_chat_help(player_t* p) {
  answer(p, "zv_chat <message> : This private messages all people with access to chat.\n");
}
void FunctionManager::zv_lo3_help(player_t* p) {
  answer(p, "zv_lo3 <league config> : This runs a lo3 and executes the league's match config.\n");
}
void FunctionManager::zv_pass_help(player_t* p) {
  answer(p, "zv_pass <pass> : Sets the servers password.\n");
  answer(p, "zv_pass none : Removes the servers password.\n");
}
void FunctionManager::zv_restartround_help(player_t* p) {
  answer(p, "zv_restartround <time> : This restarts the round in X seconds.\n");
}
void FunctionManager::zv_bitchslap_help(player_t* p) {
  answer(p, "zv_bitchslap <serverid> : This bitchslaps a player.\n");
}
void FunctionManager::zv_slap_help(player_t* p) { answer(p, "zv_slap <serverid> : This slaps a player.\n"); }
void FunctionManager::zv_slay_help(player_t* p) { answer(p, "zv_slay <serverid> : This slays a player.\n"); }
void FunctionManager::zv_switch_help(player_t* p) {
  answer(p, "zv_switch <serverid> : This command switches the person to team of your choice. (CS only)\n");
}
void FunctionManager::zv_execclient_help(player_t* p) {
  answer(p, "zv_execclient <serverid> <command> : This runs a client side command on a player.\n");
}
void FunctionManager::zv_execall_help(player_t* p) {
  answer(p, "zv_execall <command> : This runs a client side command on ALL players.\n");
}
void FunctionManager::zv_rcon_help(player_t* p) {
  answer(p, "zv_rcon <command> : This runs an rcon command on the server.\n");
}
void FunctionManager::zv_report_help(player_t* p) {
  answer(p, "zv_report <serverid> <reason> : This reports a player to an admin for cheating or etc.\n");
}
void FunctionManager::zv_vote_ban_help(player_t* p) {
  answer(p, "zv_vote_ban <serverid> <reason> : This starts a vote to Ban a player for a particular reason.\n");
}
void FunctionManager::zv_vote_slap_help(player_t* p) {
  answer(p, "zv_vote_slap <serverid> <reason> : This starts a vote to BitchSlap a player for a particular reason.\n");
}
void FunctionManager::zv_vote_kick_help(player_t* p) {
  answer(p, "zv_vote_kick <serverid> <reason> : This starts a vote to Kick a player for a particular reason.\n");
}
void FunctionManager::zv_vote_gag_help(player_t* p) {
  answer(p, "zv_vote_gag <serverid> <reason> : This starts a vote to Gag a player for a particular reason.\n");
}
void FunctionManager::zv_xis_help(player_t* p) {
  answer(p, "zv_xis <serverid> : This command makes the player feel the wrath!\n");
}
void FunctionManager::zv_name_help(player_t* p) {
  answer(p, "zv_name <serverid> : This changes a players name to an arbitrary name.\n");
}
void FunctionManager::zv_reveal_help(player_t* p) {
  answer(p, "zv_reveal : Reveals people playing under an alias.\n");
}
void FunctionManager::zv_stop_vote_help(player_t* p) { answer(p, "zv_stop_vote : Stops a vote in progress.\n"); }

// Lists one line per entry of flm's animal list, in that list's iteration order, each showing the
// animal's name and id after the usage lines.
void FunctionManager::zv_char_help(player_t* p) {
  answer(p, "zv_char <serverid> <char id> : This transforms the player into a special character.\n");
  answer(p, "Available Characters.\n");
  answer(p, "-------------------------------------------------\n");
  for (const auto& entry : flm->getAnimalList()) {
    const Animal& animal = *entry.second;
    StringEx line;
    line.paramString("%s (id: %i)\n", animal.getAnimal().c_str(), animal.getID());
    answer(p, line);
  }
}

namespace {

using Right = bool (PlayerManager::*)(player_t*);
using Help = void (FunctionManager::*)(player_t*);

// The right here only decides whether the entry is shown in zv_help. Running the command is
// checked against the dispatch table's own right, for example hasAdmin here against hasChat there
// for zv_chat.
struct HelpEntry {
  Help help;
  Right right;  // null: every player sees it
};

using FM = FunctionManager;
using PM = PlayerManager;

// The list of zv_help, entries 0 to 29.
const HelpEntry kHelpList[] = {
    {&FM::zv_report_help, nullptr},
    {&FM::zv_reveal_help, &PM::hasReveal},
    {&FM::zv_stop_vote_help, &PM::hasVote},
    {&FM::zv_vote_ban_help, &PM::hasVote},
    {&FM::zv_vote_slap_help, &PM::hasVote},
    {&FM::zv_vote_kick_help, &PM::hasVote},
    {&FM::zv_vote_gag_help, &PM::hasVote},
    {&FM::zv_kick_help, &PM::hasKick},
    {&FM::zv_ban_help, &PM::hasBan},
    {&FM::zv_gag_help, &PM::hasGag},
    {&FM::zv_chat_help, &PM::hasAdmin},
    {&FM::zv_slap_help, &PM::hasSlap},
    {&FM::zv_slay_help, &PM::hasSlay},
    {&FM::zv_bitchslap_help, &PM::hasBitchslap},
    {&FM::zv_bury_help, &PM::hasBury},
    {&FM::zv_unbury_help, &PM::hasBury},
    {&FM::zv_switch_help, &PM::hasSwitch},
    {&FM::zv_char_help, &PM::hasCharacter},
    {&FM::zv_say_help, &PM::hasSay},
    {&FM::zv_ssay_help, &PM::hasSsay},
    {&FM::zv_psay_help, &PM::hasPsay},
    {&FM::zv_tsay_help, &PM::hasTsay},
    {&FM::zv_csay_help, &PM::hasCsay},
    {&FM::zv_map_help, &PM::hasMap},
    {&FM::zv_pass_help, &PM::hasPass},
    {&FM::zv_lo3_help, &PM::hasRestartRound},
    {&FM::zv_restartround_help, &PM::hasRestartRound},
    {&FM::zv_execclient_help, &PM::hasExecClient},
    {&FM::zv_execall_help, &PM::hasExecClient},
    {&FM::zv_rcon_help, &PM::hasOwner},
};

// The list has 30 entries, so the pages start at 0, 10 and 20.
constexpr int kHelpEntries = static_cast<int>(sizeof(kHelpList) / sizeof(kHelpList[0]));
constexpr int kHelpPage = 10;

}  // namespace

// The page argument is rounded down to the start of its page. Example: page 27 gives start 20 and
// end 30.
bool FunctionManager::zv_help(player_t* caller, int page) {
  // The remainder keeps the sign of the page: 27 gives 20, -15 gives -10.
  int start = page - page % kHelpPage;
  // Example: page -15 gives -10 and is clamped to 0.
  if (start < 0) start = 0;
  // Only a start past 30 is refused. A start of exactly 30 (pages 30 to 39) passes and shows only
  // the header and the "Previous ... 20" line.
  if (refuse(caller, start > kHelpEntries, "This exists outside the max number of commands! Use a lower number!\n")) {
    return false;
  }
  // end is capped at the list size, so the last page runs from 20 to 29.
  const int end = start + kHelpPage < kHelpEntries ? start + kHelpPage : kHelpEntries;
  answer(caller, "List of Commands Available to you!\n");
  answer(caller, "-----------------------------------------------------------------------\n");
  int shown = 0;
  for (int k = start; k < end; ++k) {
    const HelpEntry& entry = kHelpList[k];
    // An entry the caller lacks the right for still uses a place on the page, so a page can show
    // fewer than ten.
    if (entry.right != nullptr && !(pm->*entry.right)(caller)) continue;
    (this->*entry.help)(caller);
    ++shown;
  }
  if (start > 0) {
    StringEx line;
    // The previous page's number is start minus 10, so from start 10 it gives 0.
    line.paramString("Previous commands available on list! Use number %i.\n", start - kHelpPage);
    answer(caller, line);
  }
  // "More" appears only when all ten entries on the page were shown. If the caller lacks a right
  // on page 0, no "More" line points to page 10, even though pages 10 and 20 exist.
  if (start + kHelpPage < kHelpEntries && shown >= kHelpPage) {
    StringEx line;
    line.paramString("More commands available on list! Use number  %i.\n", start + kHelpPage);
    answer(caller, line);
  }
  return true;
}
