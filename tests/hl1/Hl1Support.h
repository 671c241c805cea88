// What the Half-Life 1 plug-in's tests and benchmarks share: one simulated
// Metamod server per program (the plug-in library is loaded once and stays
// loaded), run from a scratch directory whose game directory holds the
// plug-in's INI file, and staff rows for the test database.
#pragma once

#include <string>

#include "HlServer.h"
#include "TestDatabase.h"

namespace hl1test {

// The process's simulated server (created at the first call, with that
// call's options: a test program's global environment calls it first for
// another engine; the scratch directory becomes the working directory then).
hlsim::HlServer& server(const hlsim::HlServer::Options& options = hlsim::HlServer::Options());
// Scratch directory and its game directory ("<scratch>/cstrike").
const std::string& scratchDir();
std::string gameDir();

// A staff member with the given rights on server 1.
void addStaff(TestDatabase& db, int id, const std::string& name, const std::string& steamId, int userlevel);

}  // namespace hl1test
