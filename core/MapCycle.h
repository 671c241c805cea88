// The map rotation: the map-cycle file, the current and previous map, and
// the next map computed from them.
#pragma once

#include <vector>

#include "StringEx.h"

class MapCycle {
 public:
  MapCycle() = default;

  void getMapcycleFile(StringEx& out);
  void readInMapCycle();
  void setCurrentMap(StringEx name);
  void calNextMap();
  StringEx getCurMap() const { return current; }
  StringEx getNextMap() const { return next; }
  StringEx getPrevMap() const { return previous; }
  const std::vector<StringEx>& getList() const { return list; }

 private:
  StringEx current = StringEx("NONE");
  StringEx previous = StringEx("NONE");
  StringEx next = StringEx("NONE");
  std::vector<StringEx> list;
};
