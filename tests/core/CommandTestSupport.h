// Helpers of the tests of the in-game command set: a player typing a console
// command as the engine adapters hand it over, and rights by access bits.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "Database.h"
#include "FilterManager.h"
#include "FunctionManager.h"

namespace command_test {

// Every right of the default masks (bits 2 to 32768).
constexpr int kAllRights = 0xFFFF;

// The engine's split of a typed line: the command word, the word count (the
// command word included) and the argument text after the command word and
// the blanks that follow it.
struct Typed {
  std::string name;
  int argc = 0;
  std::string args;
};

inline Typed splitTyped(const std::string& line) {
  Typed t;
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t nameStart = i;
  while (i < line.size() && line[i] != ' ') ++i;
  t.name = line.substr(nameStart, i - nameStart);
  while (i < line.size() && line[i] == ' ') ++i;
  t.args = line.substr(i);
  bool inWord = false;
  for (char c : line) {
    if (c != ' ' && !inWord) ++t.argc;
    inWord = c != ' ';
  }
  return t;
}

// The player in slot types a console line: what an engine adapter does with
// a client command (the zv_ test, then the hand-over). True when the command
// set handled it.
inline bool typeAs(player_t* caller, const std::string& line) {
  const Typed t = splitTyped(line);
  if (!FunctionManager::isCommandName(t.name.c_str())) return false;
  zv::CoreLock lock;
  return fm->dispatchClientCommand(caller, StringEx(t.name), t.argc, StringEx(t.args));
}

// Loads the chat filter and the characters from the database the engine's
// INI file points at, as the map-start reload does.
inline void loadCharacters() {
  zv::CoreLock lock;
  MYSQL* connection = nullptr;
  ASSERT_TRUE(UTIL_OpenSQL(connection));
  flm->buildLists(connection);
  mysql_close(connection);
}

inline void setRights(player_t* p, int level) {
  zv::CoreLock lock;
  p->userlevel = level;
}

// Base of the command tests: "Admin" (slot 1, every right), "bob" (slot 2)
// and "Carol" (slot 3), all in game; records cleared. Base is
// CoreTestFixture or CoreDbTestFixture.
template <class Base>
class CommandFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    this->eng().join(1, "Admin", "STEAM_0:0:1", 11, "10.0.0.1:27005");
    this->eng().join(2, "bob", "STEAM_0:1:2", 12, "10.0.0.2:27005");
    this->eng().join(3, "Carol", "STEAM_0:0:3", 13, "192.168.5.3:27005");
    setRights(this->slot(1), kAllRights);
    this->eng().clearRecords();
  }

  bool type(int index, const std::string& line) { return typeAs(this->slot(index), line); }

  // Runs fn under the core mutex (direct calls of operations).
  template <class Fn>
  auto locked(Fn fn) {
    zv::CoreLock lock;
    return fn();
  }

  std::vector<std::string> console(int index) { return this->eng().consoleOf(index); }
};

using CommandTest = CommandFixture<CoreTestFixture>;
using CommandDbTest = CommandFixture<CoreDbTestFixture>;

}  // namespace command_test
