// Engine values of the Source plug-in.
#pragma once

namespace zvengine {

constexpr bool kIsHalfLife = false;

// Kick by engine user id.
constexpr const char* kKickFormat = "kickid %i\n";
// Ban for minutes and kick by engine user id.
constexpr const char* kBanKickFormat = "banid %i %i kick\n";
// Round restart in n seconds.
constexpr const char* kRestartFormat = "mp_restartgame %i\n";

// The configuration files the core writes and has the engine execute.
constexpr const char* kCfgDirFormat = "%s/cfg";
constexpr const char* kExecBanFile = "exec zvbanned.cfg\n";
constexpr const char* kExecConfigFile = "exec zelvarin.cfg\n";

// How far bury and unbury move a player's body.
constexpr float kBuryDepth = 40.0f;

// Team numbers.
constexpr int kTeamSpectator = 1;
constexpr int kTeamT = 2;
constexpr int kTeamCT = 3;
constexpr int kTeamRelaySpectator = 600;

// Game kinds of Counter-Strike, for the Counter-Strike-only features.
constexpr int kGameCounterStrike = 17;
constexpr int kGameCounterStrikeAlt = 20;
inline bool isCounterStrike(int kind) { return kind == kGameCounterStrike || kind == kGameCounterStrikeAlt; }

}  // namespace zvengine
