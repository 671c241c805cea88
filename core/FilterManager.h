// Chat flood control, the chat filter, the name filter and the animals.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <mysql.h>

#include "EngineAccess.h"
#include "PlayerTable.h"
#include "Regex.h"
#include "StringEx.h"

// One row of the chat filter: a pattern and its replacement ("NONE": drop
// the line, or remove the matched text from a name).
class FilterReplace {
 public:
  FilterReplace() = default;
  void setRegExp(StringEx v);
  void setReplace(StringEx v) { replace = v; }
  StringEx getRegExp() const { return regExp; }
  StringEx getReplace() const { return replace; }
  // The pattern compiled when the row was loaded.
  const Regex& getCompiled() const { return compiled; }

 private:
  friend class FilterManager;

  StringEx regExp = StringEx("NONE");
  StringEx replace = StringEx("NONE");
  Regex compiled;
  // Set when the row is loaded: the client command that says the cleaned
  // replacement, and whether the row matches its own replacement (such a
  // row drops the line instead).
  StringEx sayCommand;
  bool dropsChat = false;
};

// A character a player can be turned into: a name and up to three sayings.
class Animal {
 public:
  Animal() = default;
  void setID(int v) { id = v; }
  void setCount(int v) { count = v; }
  void setAnimal(StringEx v) { name = v; }
  void setSay(StringEx s1, StringEx s2, StringEx s3) {
    say1 = s1;
    say2 = s2;
    say3 = s3;
    // What the player's client actually says: cleaned once here, not on
    // every chat line.
    spoken[0] = zv_SanitizeClientText(say1);
    spoken[1] = zv_SanitizeClientText(say2);
    spoken[2] = zv_SanitizeClientText(say3);
  }
  int getID() const { return id; }
  int getCount() const { return count; }
  StringEx getAnimal() const { return name; }
  StringEx getSay1() const { return say1; }
  StringEx getSay2() const { return say2; }
  StringEx getSay3() const { return say3; }
  // Saying n (1 to 3) as it goes into a client command.
  const StringEx& getSpoken(int n) const { return spoken[n - 1]; }

 private:
  int id = 0;
  int count = 0;
  StringEx name = StringEx("NONE");
  StringEx say1 = StringEx("NONE");
  StringEx say2 = StringEx("NONE");
  StringEx say3 = StringEx("NONE");
  StringEx spoken[3] = {StringEx("NONE"), StringEx("NONE"), StringEx("NONE")};
};

class FilterManager {
 public:
  using AnimalMap = std::map<int, std::unique_ptr<Animal>>;

  // The chat filter rows and animals of one load, read apart from any
  // manager (the map-start reload reads them on the database worker).
  struct Lists {
    std::vector<std::unique_ptr<FilterReplace>> filters;
    AnimalMap animals;
  };

  FilterManager();
  ~FilterManager();
  FilterManager(const FilterManager&) = delete;
  FilterManager& operator=(const FilterManager&) = delete;

  void playerJoined(int index);
  void playerJoined(player_t* p);
  void resetSpeak();
  void resetVectors();
  void buildLists(MYSQL* connection);
  // What buildLists reads, without touching any manager.
  static Lists loadLists(MYSQL* connection);
  // Appends loaded lists (an animal id already present keeps its animal).
  void adoptLists(Lists&& loaded);
  // Appends one filter row, its pattern compiled now. False (and logged)
  // when the pattern does not compile: the row is skipped.
  bool addFilter(const StringEx& regExp, const StringEx& replace);

  bool canSpeak(player_t* p);
  bool needsToFilter(player_t* p, StringEx text);
  bool needsToFilterName(player_t* p, StringEx& name);

  const AnimalMap& getAnimalList() const { return animals; }
  bool makeAnimal(player_t* p, int id);

  size_t filterCount() const { return filters.size(); }

 private:
  // One filter row with its pattern compiled; null (and logged) when the
  // pattern does not compile.
  static std::unique_ptr<FilterReplace> makeFilter(const StringEx& regExp, const StringEx& replace);
  // The chat rule of an animal player: true when the line is replaced by
  // one of the animal's sayings.
  bool animalSays(player_t* p, const Animal& animal, const StringEx& text);

  std::vector<std::unique_ptr<FilterReplace>> filters;
  AnimalMap animals;
  float windowStart[kMaxPlayerSlots] = {};
  int lineCount[kMaxPlayerSlots] = {};
};
