// Engine values of the Half-Life 1 plug-in.
#pragma once

namespace zvengine {

constexpr bool kIsHalfLife = true;

// Kick by engine user id.
constexpr const char* kKickFormat = "kick #%i\n";
// Ban for minutes and kick by engine user id.
constexpr const char* kBanKickFormat = "banid %i #%i kick\n";
// Round restart in n seconds.
constexpr const char* kRestartFormat = "sv_restartround %i\n";

// The configuration files the core writes and has the engine execute.
constexpr const char* kCfgDirFormat = "%s/addons/zelvarin";
constexpr const char* kExecBanFile = "exec addons/zelvarin/zvbanned.cfg\n";
constexpr const char* kExecConfigFile = "exec addons/zelvarin/zelvarin.cfg\n";

// How far bury and unbury move a player's body.
constexpr float kBuryDepth = 25.0f;

// Team numbers of Counter-Strike.
constexpr int kTeamT = 1;
constexpr int kTeamCT = 2;
constexpr int kTeamSpectator = 3;
constexpr int kTeamVip = 4;
constexpr int kTeamRelaySpectator = 600;

// Game kinds of Counter-Strike and Condition Zero, for the Counter-Strike-only
// features.
constexpr int kGameCounterStrike = 1;
constexpr int kGameCounterStrikeAlt = 5;
inline bool isCounterStrike(int kind) { return kind == kGameCounterStrike || kind == kGameCounterStrikeAlt; }

}  // namespace zvengine
