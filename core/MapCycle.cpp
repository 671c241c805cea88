// The map rotation: reading the engine's map-cycle file and computing the
// next map from the previous and the current one.
#include "MapCycle.h"

#include <cstdio>
#include <cstring>

#include "EngineAccess.h"

void MapCycle::getMapcycleFile(StringEx& out) {
  StringEx root;
  zv_GameRootDir(root);
  StringEx name;
  UTIL_GetCvarString("mapcyclefile", name);
  out.paramString("%s/%s", root.c_str(), name.c_str());
}

void MapCycle::readInMapCycle() {
  list.clear();
  StringEx path;
  getMapcycleFile(path);
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return;
  }
  // Lines are read through a 512-byte buffer: a longer line arrives in
  // pieces, each taken as a line of its own. A piece needs at least four
  // characters, its line end included, to become an entry.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    if (std::strlen(buffer) < 4) {
      continue;
    }
    // The line end goes first, so that a line of blanks stays an entry of
    // those blanks (trim leaves an all-blank text as it is).
    StringEx entry(buffer);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) {
      entry.pop_back();
    }
    entry.trim();
    list.push_back(entry);
  }
  std::fclose(file);
}

void MapCycle::setCurrentMap(StringEx name) {
  previous = current;
  current = name;
}

void MapCycle::calNextMap() {
  const size_t n = list.size();
  if (n == 0) {
    // Nothing to rotate through: no level change, "nextmap" is refused.
    next = "NONE";
    return;
  }
  next = list[0];
  if (n == 1) {
    return;
  }
  if (previous.compareCase(list[n - 2]) == 0 && current.compareCase(list[n - 1]) == 0) {
    return;  // the cycle wraps
  }
  for (size_t i = 0; i + 2 < n; ++i) {
    if (previous.compareCase(list[i]) == 0 && current.compareCase(list[i + 1]) == 0) {
      next = list[i + 2];
      return;
    }
  }
  for (size_t j = 0; j + 1 < n; ++j) {
    if (current.compareCase(list[j]) == 0) {
      next = list[j + 1];
      return;
    }
  }
}
