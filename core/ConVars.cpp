/*
 * Keeps the console variables of both plug-ins as one constant table of name, default, place in
 * each plug-in's registration order and Half-Life 1 flags; callers either walk the whole table or
 * look one entry up by its exact name.
 */
#include "ConVars.h"

#include <cstring>

namespace {

// Version flags of the Half-Life 1 record: FCVAR_SERVER | FCVAR_SPONLY.
constexpr int kHl1VersionFlags = 4 | 64;

// Entries stand in Source order; the four with sourceOrder 0 follow at the end. The Half-Life 1
// order differs: zelvarin_say is 37th in Source but 53rd in Half-Life 1, so code that registers
// for a plug-in must sort by that plug-in's own column.
const ConVarDef kTable[] = {
    {"zelvarin_version", "3.8.0.0", 1, 1, kHl1VersionFlags},
    {"zelvarin_match", "0", 2, 6, 0},
    {"zelvarin_leaguehost", "localhost", 3, 8, 0},
    {"zelvarin_leaguedatabase", "zelvarin", 4, 7, 0},
    {"zelvarin_leagueuser", "user", 5, 9, 0},
    {"zelvarin_leaguepass", "wrby", 6, 10, 0},
    {"zelvarin_czbot_control", "0", 7, 11, 0},
    {"zelvarin_shield", "1", 8, 12, 0},
    {"zelvarin_ircbot_bangagtime", "1440", 9, 13, 0},
    {"zelvarin_tempbantime", "10080", 10, 14, 0},
    {"zelvarin_serverid", "1", 11, 15, 0},
    {"zelvarin_servercount", "1", 12, 16, 0},
    {"zelvarin_firstround", "0", 13, 17, 0},
    {"zelvarin_teambalance", "0", 14, 18, 0},
    {"zelvarin_tbminplayers", "5", 15, 19, 0},
    {"zelvarin_tbscorediffer", "5", 16, 20, 0},
    {"zelvarin_tbwinstreak", "5", 17, 21, 0},
    {"zelvarin_tbreactscore", "2", 18, 22, 0},
    {"zelvarin_tbreactstreak", "2", 19, 23, 0},
    {"zelvarin_afkcheck", "1", 20, 24, 0},
    {"zelvarin_afkkick", "4", 21, 25, 0},
    {"zelvarin_campercheck", "1", 22, 26, 0},
    {"zelvarin_camperdelta", "100", 23, 27, 0},
    {"zelvarin_camperdrain", "3", 24, 28, 0},
    {"zelvarin_flood", "1", 25, 29, 0},
    {"zelvarin_csayenable", "1", 26, 30, 0},
    {"zelvarin_csayrepeat", "600", 27, 31, 0},
    {"zelvarin_num_mods", "3", 28, 32, 0},
    {"zelvarin_vote_percent", "0.51", 29, 33, 0},
    {"zelvarin_vote", "2", 30, 34, 0},
    {"zelvarin_admin", "4", 31, 35, 0},
    {"zelvarin_reveal", "8", 32, 36, 0},
    {"zelvarin_name", "16", 33, 37, 0},
    {"zelvarin_kick", "16", 34, 38, 0},
    {"zelvarin_ban", "16", 35, 39, 0},
    {"zelvarin_gag", "16", 36, 40, 0},
    {"zelvarin_say", "16", 37, 53, 0},
    {"zelvarin_chat", "16", 38, 41, 0},
    {"zelvarin_lan", "16", 39, 42, 0},
    {"zelvarin_slay", "32", 40, 43, 0},
    {"zelvarin_slap", "64", 41, 44, 0},
    {"zelvarin_bitchslap", "64", 42, 45, 0},
    {"zelvarin_bury", "128", 43, 46, 0},
    {"zelvarin_character", "256", 44, 47, 0},
    {"zelvarin_switch", "512", 45, 48, 0},
    {"zelvarin_tsay", "1024", 46, 49, 0},
    {"zelvarin_ssay", "1024", 47, 50, 0},
    {"zelvarin_psay", "1024", 48, 52, 0},
    {"zelvarin_csay", "1024", 49, 51, 0},
    {"zelvarin_map", "2048", 50, 54, 0},
    {"zelvarin_password", "4096", 51, 55, 0},
    {"zelvarin_restartround", "4096", 52, 56, 0},
    {"zelvarin_reservedslot", "8192", 53, 57, 0},
    {"zelvarin_execclient", "16384", 54, 58, 0},
    {"zelvarin_owner", "32768", 55, 59, 0},
    // Both plug-ins, after the variables above: milliseconds per frame the
    // engine thread spends on work queued for it (0: no limit).
    {"zelvarin_framebudget", "0.5", 56, 60, 0},
    // Half-Life 1 only.
    {"zelvarin_t7tagstring", "t7", 0, 2, 0},
    {"zelvarin_normalstring", "zelvarin.example.net", 0, 3, 0},
    {"zelvarin_afterstring", "zelvarin.example.net After Hours", 0, 4, 0},
    {"zelvarin_t7reserved_slots", "5", 0, 5, 0},
};

// Adding or removing an entry without changing kConVarCount stops the build, so the records a
// plug-in sizes by that constant always match the table.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == kConVarCount, "kConVarCount is the number of variables");

}  // namespace

// The table is static, so the returned pointer stays valid for the whole program; count is always
// 60 here.
const ConVarDef* zv_ConVarTable(size_t& count) {
  count = sizeof(kTable) / sizeof(kTable[0]);
  return kTable;
}

const ConVarDef* zv_FindConVar(const char* name) {
  // strcmp on a null pointer is undefined, so a null name ends the search at once.
  if (name == nullptr) return nullptr;
  // Linear search with a case-sensitive compare: "ZELVARIN_MATCH" finds nothing, and the first
  // matching entry wins.
  for (const ConVarDef& def : kTable) {
    if (std::strcmp(def.name, name) == 0) return &def;
  }
  return nullptr;
}
