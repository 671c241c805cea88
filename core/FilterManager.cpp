// Chat flood control, the chat filter, the name filter and the animals.
//
// Filter rows and animals come from the database and run against player
// text: every pattern is compiled once, when the map's lists are loaded,
// and matched with limits (class Regex). Texts put into a client command
// lose the characters that could end it or start another one.
#include "FilterManager.h"

#include "Actions.h"
#include "Database.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "TimeManager.h"

namespace {

bool isNone(const StringEx& text) { return text.compareCase("NONE") == 0; }

// Column i of a row as text; "NONE" for SQL NULL.
StringEx column(MYSQL_ROW row, int i) { return row[i] != nullptr ? StringEx(row[i]) : StringEx("NONE"); }

// Runs a query and hands every row to fn; a failed query gives no rows.
template <class Fn>
void forEachRow(MYSQL* connection, const char* query, Fn fn) {
  MYSQL_RES* result = nullptr;
  if (UTIL_ExecuteQuery(connection, query, result) && result != nullptr) {
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      fn(row);
    }
  }
  if (result != nullptr) {
    mysql_free_result(result);
  }
}

// Replaces every occurrence of found in name, searching again from the
// start after each replacement, so that text a replacement produces is
// replaced too ('ab' -> 'ba' turns "aab" into "baa"). Where that search
// would never end - the replacement holds the matched text, or the rounds
// exceed a bound (a replacement that keeps recreating the text) - every
// occurrence of the original name is replaced once, in one left-to-right
// pass, instead.
void replaceMatched(StringEx& name, const StringEx& found, const StringEx& replacement) {
  constexpr int kMaxRounds = 1024;
  constexpr size_t kMaxLength = 4096;
  if (replacement.size() < found.size()) {
    name.strSubst(found, replacement);  // the name shrinks every round: this ends
    return;
  }
  if (replacement.find(found) == StringEx::npos) {
    StringEx work = name;
    for (int round = 0; round < kMaxRounds && work.size() <= kMaxLength; ++round) {
      const size_t at = work.find(found);
      if (at == StringEx::npos) {
        name = work;
        return;
      }
      work.replace(at, found.size(), replacement);
    }
  }
  StringEx result;
  size_t from = 0;
  for (size_t at = name.find(found); at != StringEx::npos; at = name.find(found, from)) {
    result.append(name, from, at - from);
    result.append(replacement);
    from = at + found.size();
  }
  result.append(name, from, StringEx::npos);
  name = result;
}

}  // namespace

void FilterReplace::setRegExp(StringEx v) {
  regExp = v;
  compiled.compile(regExp);
}

FilterManager::FilterManager() {
  for (int i = 0; i < kMaxPlayerSlots; ++i) {
    playerJoined(i);
  }
}

FilterManager::~FilterManager() {
  for (int i = 0; i < kMaxPlayerSlots; ++i) {
    playerJoined(i);
  }
  resetVectors();
}

void FilterManager::playerJoined(int index) {
  if (index < 0 || index >= kMaxPlayerSlots) {
    return;
  }
  windowStart[index] = 0.0f;
  lineCount[index] = 0;
}

void FilterManager::playerJoined(player_t* p) { playerJoined(zv_TableEntryOf(p)); }

void FilterManager::resetSpeak() {
  for (int i = 1; i <= maxplayers && i < kMaxPlayerSlots; ++i) {
    playerJoined(i);
  }
}

void FilterManager::resetVectors() {
  filters.clear();
  // The animals are freed: no slot may keep pointing at one.
  for (player_t& slot : players) {
    slot.animal = nullptr;
  }
  animals.clear();
}

void FilterManager::buildLists(MYSQL* connection) { adoptLists(loadLists(connection)); }

FilterManager::Lists FilterManager::loadLists(MYSQL* connection) {
  Lists lists;
  forEachRow(connection, "SELECT regexp_filter, text_replace FROM filterreplace ORDER BY id ASC",
             [&lists](MYSQL_ROW row) {
               auto filter = makeFilter(column(row, 0), column(row, 1));
               if (filter != nullptr) lists.filters.push_back(std::move(filter));
             });

  auto drunk = std::make_unique<Animal>();
  drunk->setID(0);
  drunk->setCount(2);
  drunk->setAnimal("Drunk");
  drunk->setSay("Change for a dollar?", "I just need one more drink", "NONE");
  lists.animals.emplace(0, std::move(drunk));

  // The first row of an id stays; the built-in drunk keeps id 0.
  forEachRow(connection, "SELECT id, animal, count, say1, say2, say3 FROM animals ORDER BY id ASC",
             [&lists](MYSQL_ROW row) {
               auto animal = std::make_unique<Animal>();
               animal->setID(column(row, 0).parseInt());
               animal->setAnimal(column(row, 1));
               animal->setCount(column(row, 2).parseInt());
               animal->setSay(column(row, 3), column(row, 4), column(row, 5));
               const int id = animal->getID();
               if (!lists.animals.emplace(id, std::move(animal)).second) {
                 UTIL_LogPrintf("[ZELVARIN] Animal row with id %i ignored: the id is already taken.\n", id);
               }
             });
  return lists;
}

void FilterManager::adoptLists(Lists&& loaded) {
  for (auto& filter : loaded.filters) filters.push_back(std::move(filter));
  for (auto& entry : loaded.animals) animals.emplace(entry.first, std::move(entry.second));
  loaded.filters.clear();
  loaded.animals.clear();
}

bool FilterManager::addFilter(const StringEx& regExp, const StringEx& replace) {
  auto filter = makeFilter(regExp, replace);
  if (filter == nullptr) return false;
  filters.push_back(std::move(filter));
  return true;
}

std::unique_ptr<FilterReplace> FilterManager::makeFilter(const StringEx& regExp, const StringEx& replace) {
  auto filter = std::make_unique<FilterReplace>();
  filter->setRegExp(regExp);
  filter->setReplace(replace);
  if (!filter->getCompiled().valid()) {
    UTIL_LogPrintf("[ZELVARIN] Chat filter %s skipped, the pattern does not compile: %s\n", regExp.c_str(),
                   filter->getCompiled().error().c_str());
    return nullptr;
  }
  if (!isNone(replace)) {
    const StringEx said = zv_SanitizeClientText(replace);
    filter->sayCommand = "say ";
    filter->sayCommand.append(said);
    filter->sayCommand.append("\n");
    // The client says the replacement, which comes back through the filter:
    // one that the row matches again would repeat until the flood kick.
    if (filter->getCompiled().search(said)) {
      filter->dropsChat = true;
      UTIL_LogPrintf("[ZELVARIN] Chat filter %s matches its own replacement; matching lines are dropped.\n",
                     regExp.c_str());
    }
  }
  return filter;
}

bool FilterManager::canSpeak(player_t* p) {
  const int i = zv_TableEntryOf(p);
  if (i < 1 || UTIL_GetCvarInt("zelvarin_flood") == 0) {
    return true;
  }
  const float now = tmgr != nullptr ? tmgr->getCurrentTime() : 0.0f;
  if (windowStart[i] == 0.0f || now - windowStart[i] > 3.0f) {
    windowStart[i] = now;
    lineCount[i] = 0;
    return true;
  }
  ++lineCount[i];
  if (lineCount[i] > 6) {
    windowStart[i] = 0.0f;
    lineCount[i] = 0;
    StringEx name;
    UTIL_GetName(p, name);
    UTIL_LogPrintf("[ZELVARIN] %s was kicked for flooding the server.\n", name.c_str());
    // A flooder is kicked before his steam id is validated too.
    zv_KickByEngineId(p);
    return false;
  }
  if (lineCount[i] == 5 || lineCount[i] == 6) {
    StringEx name;
    UTIL_GetName(p, name);
    UTIL_LogPrintf("[ZELVARIN] %s has been warned for flooding the server.\n", name.c_str());
    UTIL_ClientPrint(p, kPrintChat, "You are flooding the server!\n");
  }
  return true;
}

bool FilterManager::needsToFilter(player_t* p, StringEx text) {
  if (p == nullptr) {
    return false;
  }
  if (text.empty()) {
    return true;
  }
  if (p->animal != nullptr) {
    return animalSays(p, *p->animal, text);
  }
  for (const auto& filter : filters) {
    if (!filter->getCompiled().search(text)) {
      continue;
    }
    if (!isNone(filter->getReplace()) && !filter->dropsChat) {
      UTIL_RunClientCmd(p, filter->sayCommand);
    }
    return true;
  }
  return false;
}

bool FilterManager::animalSays(player_t* p, const Animal& animal, const StringEx& text) {
  const StringEx sayings[3] = {animal.getSay1(), animal.getSay2(), animal.getSay3()};
  for (int n = 1; n <= 3; ++n) {
    // The client says the cleaned form of a saying; that one passes too.
    if (text.compareCase(sayings[n - 1]) == 0 || text.compareCase(animal.getSpoken(n)) == 0) return false;
  }
  // Draws outside 1..3 give the first saying; without a range to draw from
  // (count 0 or less) that is the only outcome, so nothing is drawn.
  const int r = animal.getCount() >= 1 ? UTIL_GetRandomInt(1, animal.getCount()) : 1;
  StringEx command("say ");
  command.append(animal.getSpoken(r == 2 || r == 3 ? r : 1));
  UTIL_RunClientCmd(p, command);
  return true;
}

bool FilterManager::needsToFilterName(player_t* /*p: not used*/, StringEx& name) {
  bool result = false;
  for (const auto& filter : filters) {
    if (isNone(filter->getRegExp())) {
      continue;
    }
    StringEx found;
    // An empty match has nothing to replace and changes nothing.
    if (!filter->getCompiled().search(name, &found) || found.empty()) {
      continue;
    }
    result = true;
    replaceMatched(name, found, isNone(filter->getReplace()) ? StringEx() : filter->getReplace());
  }
  return result;
}

bool FilterManager::makeAnimal(player_t* p, int id) {
  const auto it = animals.find(id);
  if (it == animals.end() || p == nullptr) {
    return false;
  }
  p->animal = it->second.get();
  StringEx command;
  command.paramString("name \"%s\"\n", zv_SanitizeClientText(it->second->getAnimal()).c_str());
  UTIL_RunClientCmd(p, command);
  return true;
}
