// The data of the map-start reload benchmarks: 100 chat filter rows, 50
// animals, 200 staff members, 10,000 active bans of another server (one in
// three permanent) and a configuration with two advertisements.
#pragma once

#include <string>

class TestDatabase;

// Filter row i: a mix of word, repetition and alternation patterns as
// server owners write them.
std::string reloadFilterPattern(int i);

void fillReloadData(TestDatabase& db);
