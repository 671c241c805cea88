// The console variables of both plug-ins, as one table of data.
//
// The Source plug-in registers the 55 shared variables in Source order with
// flags 96; the Half-Life 1 plug-in registers them and its four own variables
// in its own order, with flags 0 except zelvarin_version. Variables added
// since (zelvarin_framebudget) come after those in both plug-ins, so that
// the places of the first 55 and 59 never move. The core never keeps
// a value: it reads every variable by name at each use (UTIL_GetCvar*).
#pragma once

#include <cstddef>

struct ConVarDef {
  const char* name;
  const char* defaultValue;
  int sourceOrder;  // 1..56 in the Source plug-in, 0 when it does not register it
  int hl1Order;     // 1..60 in the Half-Life 1 plug-in
  int hl1Flags;     // engine flags of the Half-Life 1 record
};

// Flags of every Source variable: protected (32) and server-only (64).
constexpr int kSourceConVarFlags = 96;
// Flag the Source plug-in adds to each of its commands and variables.
constexpr int kSourcePluginFlag = 262144;

// Number of entries of the table (a plug-in sizes its static records by it).
constexpr size_t kConVarCount = 60;

// The whole table, in Source registration order followed by the four
// Half-Life 1 additions.
const ConVarDef* zv_ConVarTable(size_t& count);
// The entry of a name (exact match), or none.
const ConVarDef* zv_FindConVar(const char* name);
