// Constants that differ between the two builds of the common library.
//
// The same sources are compiled twice: once for the plug-ins (zv_common) and
// once for the daemon (zv_common_daemon, which defines ZV_DAEMON_FLAVOUR=1).
// Everything that depends on the flavour reads it from here, so a test or a
// caller can state its expectations through these names instead of #ifdefs.
#pragma once

#include <cstddef>

namespace zv {

#if defined(ZV_DAEMON_FLAVOUR) && ZV_DAEMON_FLAVOUR
// Daemon build.
constexpr bool kIsDaemonFlavour = true;
// Size of the fixed work buffers (error-log messages, INI values, AES work area).
constexpr int kBufferSize = 4096;
// INI value tokens are joined with one blank ("game db" stays "game db").
constexpr bool kIniJoinWithBlank = true;
// Longest INI line read as one line; longer lines are cut at this length.
constexpr int kIniMaxLineLength = 16383;
#else
// Plug-in build.
constexpr bool kIsDaemonFlavour = false;
constexpr int kBufferSize = 1024;
// INI value tokens are joined with nothing ("game db" reads "gamedb").
constexpr bool kIniJoinWithBlank = false;
// Lines are read through a 1024-byte buffer: at most 1023 characters.
constexpr int kIniMaxLineLength = 1023;
#endif

}  // namespace zv
