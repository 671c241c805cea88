// The daemon matches its automatic replies with the same compiled-once,
// limited pattern search as the plug-ins' chat filter; this brings that one
// implementation into the daemon's library.
#include "../core/Regex.cpp"
