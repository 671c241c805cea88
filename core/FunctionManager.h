// The in-game command set: dispatch by the command's fourth character, the
// right checks, argument parsing, the commands and their help texts.
//
// Every operation answers only its caller, on his console. A caller may be
// null (server console) or a slot that is not in the game (the chat hooks can
// hand over an empty slot); every operation copes with both.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "PlayerTable.h"
#include "StringEx.h"

class FunctionManager {
 public:
  // The engine adapters' test of a client command's name: longer than 3
  // characters and beginning with "zv_" in any letter case.
  static bool isCommandName(const char* name);
  // The adapters' hand-over: the name is lower-cased and its fourth
  // character picks the dispatcher; false (left to the engine) when no
  // dispatcher has that character or the dispatcher left it. An entry point:
  // takes the core mutex.
  bool dispatchClientCommand(player_t* caller, StringEx cmd, int argc, StringEx args);

  // Dispatchers: true when the command was handled (the engine's own
  // handling stops), false when it is left to the engine.
  bool commandB(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandC(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandE(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandG(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandH(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandK(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandL(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandM(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandN(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandP(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandR(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandS(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandT(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandU(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandV(player_t* caller, StringEx cmd, int argc, StringEx args);
  bool commandX(player_t* caller, StringEx cmd, int argc, StringEx args);

  // Argument parsers (also used by the server console commands). The text
  // is split at blanks once; runs of blanks make no empty words.
  bool parseArgs(StringEx text, player_t*& target);
  bool parseArgs(StringEx text, player_t*& target, int& number);
  bool parseArgs(StringEx text, player_t*& target, StringEx& words);
  bool parseArgs(StringEx text, player_t*& target, int& minutes, StringEx& reason);

  // ---- Commands on one player, or on every player ---------------------------
  bool zv_kick(player_t* caller, player_t* target, StringEx reason);
  bool zv_ban(player_t* caller, player_t* target, int minutes, StringEx reason);
  bool zv_gag(player_t* caller, player_t* target, int minutes, StringEx reason);
  bool zv_slay(player_t* caller, player_t* target);
  bool zv_slap(player_t* caller, player_t* target);
  bool zv_bitchslap(player_t* caller, player_t* target);
  bool zv_bury(player_t* caller, player_t* target);    // engine-specific body
  bool zv_unbury(player_t* caller, player_t* target);  // engine-specific body
  bool zv_name(player_t* caller, player_t* target);
  bool zv_char(player_t* caller, player_t* target, int id);
  bool zv_xis(player_t* caller, player_t* target);
  bool zv_switch(player_t* caller, player_t* target);
  bool zv_execclient(player_t* caller, player_t* target, StringEx command);
  bool zv_execall(player_t* caller, StringEx command);
  bool zv_report(player_t* caller, player_t* target, StringEx reason);

  // ---- Messages (zv_chat and sayadmin are reached from the chat hooks too) --
  bool zv_say(player_t* caller, StringEx text);
  bool zv_ssay(player_t* caller, StringEx text);
  bool zv_psay(player_t* caller, player_t* target, StringEx text);
  bool zv_tsay(player_t* caller, StringEx text);
  bool zv_csay(player_t* caller, StringEx text);
  bool zv_chat(player_t* caller, StringEx text);
  bool sayadmin(player_t* caller, StringEx text);

  // ---- Server, vote and information commands --------------------------------
  bool zv_map(player_t* caller, StringEx map);
  bool zv_pass(player_t* caller, StringEx password);
  bool zv_restartround(player_t* caller, StringEx seconds);
  bool zv_lo3(player_t* caller, StringEx league);
  bool zv_rcon(player_t* caller, StringEx command);
  bool zv_vote_ban(player_t* caller, player_t* target, StringEx reason);
  bool zv_vote_gag(player_t* caller, player_t* target, StringEx reason);
  bool zv_vote_kick(player_t* caller, player_t* target, StringEx reason);
  bool zv_vote_slap(player_t* caller, player_t* target, StringEx reason);
  bool zv_stop_vote(player_t* caller);
  bool zv_lan(player_t* caller);
  bool zv_reveal(player_t* caller);
  bool zv_present(player_t* caller);

  // ---- Help -------------------------------------------------------------------
  bool zv_help(player_t* caller, int page);

  void zv_map_help(player_t* p);
  void zv_bury_help(player_t* p);
  void zv_unbury_help(player_t* p);
  void zv_kick_help(player_t* p);
  void zv_gag_help(player_t* p);
  void zv_ban_help(player_t* p);
  void zv_tsay_help(player_t* p);
  void zv_csay_help(player_t* p);
  void zv_say_help(player_t* p);
  void zv_ssay_help(player_t* p);
  void zv_psay_help(player_t* p);
  void zv_chat_help(player_t* p);
  void zv_lo3_help(player_t* p);
  void zv_pass_help(player_t* p);
  void zv_restartround_help(player_t* p);
  void zv_bitchslap_help(player_t* p);
  void zv_slap_help(player_t* p);
  void zv_slay_help(player_t* p);
  void zv_switch_help(player_t* p);
  void zv_execclient_help(player_t* p);
  void zv_execall_help(player_t* p);
  void zv_rcon_help(player_t* p);
  void zv_report_help(player_t* p);
  void zv_vote_ban_help(player_t* p);
  void zv_vote_slap_help(player_t* p);
  void zv_vote_kick_help(player_t* p);
  void zv_vote_gag_help(player_t* p);
  void zv_xis_help(player_t* p);
  void zv_name_help(player_t* p);
  void zv_reveal_help(player_t* p);
  void zv_stop_vote_help(player_t* p);
  void zv_char_help(player_t* p);

  // ---- Checks of words that go into server commands --------------------------
  // A map name: letters, digits, '_', '-' and '.', 1 to 63 characters, not
  // starting with '.'.
  static bool isSafeMapName(const StringEx& name);
  // A password: at least one character, none of them '"', ';' or a control
  // character.
  static bool isSafePassword(const StringEx& word);
  // The command text with the value after rcon_password or sv_password
  // replaced by "***", for the server log.
  static StringEx maskSecrets(const StringEx& command);
  // The ban and gag minutes a caller without the owner right gets.
  static int limitMinutes(int minutes);

 private:
  // The dispatch of one fourth character over the command table.
  bool dispatch(char letter, player_t* caller, const StringEx& cmd, int argc, const StringEx& args);
  // The vote commands share everything but the kind.
  // kindWord names the kind in the log line ("ban", ... "bitchslap").
  bool startVote(player_t* caller, player_t* target, StringEx reason, int action, const char* kindWord);
  bool slapCommon(player_t* caller, player_t* target, bool strong);
  bool banOrGag(player_t* caller, player_t* target, int minutes, StringEx reason, bool ban);
};

namespace zv {

// The words of a text split at blanks in one pass: runs of blanks and
// leading or trailing blanks make no empty words (the words getTokenAt over
// " " gives). At most maxWords words are taken. Views into the text, which
// must outlive them.
void splitWords(std::string_view text, std::vector<std::string_view>& out, size_t maxWords = SIZE_MAX);

// Words from..end joined by one blank (from counted from 0).
StringEx joinWords(const std::vector<std::string_view>& words, size_t from);

}  // namespace zv
