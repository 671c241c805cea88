/*
 * Commands and variables link themselves into a newest-first library list when constructed and
 * unlink when destroyed; ConVar_Register later hands that list to the console it is given. Each
 * ConVar keeps its value as text, float and int under its own mutex, and every setter rewrites all
 * three together, so readers on other threads never see them disagree.
 */
#include "convar.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A function-local static is ready before its first use, so objects constructed during static
// initialization can link in whatever the order of translation units.
ConCommandBase*& libraryHead() {
  static ConCommandBase* head = nullptr;
  return head;
}

ICvar*& registrationConsole() {
  static ICvar* console = nullptr;
  return console;
}

// The engine's view of a text as a number: its float value, and (int) of it.
float floatOf(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }

// (int) of a float, kept within what an int holds (and 0 for not a number).
int intOf(float value) {
  // Only NaN is unequal to itself. Converting NaN or an out-of-range float to int is undefined, so
  // these bounds are checked first: the text "1e10" yields 2147483647.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(value);
}

}  // namespace

ConCommandBase::ConCommandBase(const char* name, const char* helpString, int flags)
    : m_pszName(name != nullptr ? name : ""),
      m_pszHelpString(helpString != nullptr ? helpString : ""),
      m_nFlags(flags),
      m_pLibraryNext(libraryHead()) {
  libraryHead() = this;
}

ConCommandBase::~ConCommandBase() {
  // Walking the address of each link lets the head and an inner node be removed by the same
  // assignment; an object not on the list leaves it unchanged.
  for (ConCommandBase** link = &libraryHead(); *link != nullptr; link = &(*link)->m_pLibraryNext) {
    if (*link == this) {
      *link = m_pLibraryNext;
      break;
    }
  }
}

void ConCommandBase::Init() {
  // Null until ConVar_Register runs, so objects built earlier are registered by its loop instead.
  if (registrationConsole() != nullptr) registrationConsole()->RegisterConCommandBase(this);
}

ConCommandBase* ConCommandBase::LibraryHead() { return libraryHead(); }

ConCommand::ConCommand(const char* name, FnCommandCallback callback, const char* helpString, int flags,
                       void* completionFunc)
    : ConCommandBase(name, helpString, flags), m_fnCommandCallback(callback) {}

void ConCommand::Dispatch() {
  if (m_fnCommandCallback != nullptr) m_fnCommandCallback();
}

ConVar::ConVar(const char* name, const char* defaultValue, int flags, const char* helpString)
    : ConCommandBase(name, helpString, flags), m_pszDefaultValue(defaultValue != nullptr ? defaultValue : "") {
  SetValue(m_pszDefaultValue);
}

float ConVar::GetFloat() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fValue;
}

int ConVar::GetInt() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nValue;
}

const char* ConVar::GetString() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // The pointer outlives the lock; a later SetValue may reallocate m_text under it.
  return m_text.c_str();
}

std::string ConVar::GetStringCopy() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_text;
}

void ConVar::SetValue(const char* value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_text = value != nullptr ? value : "";
  m_fValue = floatOf(m_text);
  m_nValue = intOf(m_fValue);
}

void ConVar::SetValue(float value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  std::lock_guard<std::mutex> guard(m_lock);
  m_text = text;
  m_fValue = value;
  m_nValue = intOf(value);
}

void ConVar::SetValue(int value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d", value);
  std::lock_guard<std::mutex> guard(m_lock);
  m_text = text;
  m_fValue = static_cast<float>(value);
  m_nValue = value;
}

void ConVar_Register(ICvar* cvar, int addFlags) {
  registrationConsole() = cvar;
  if (cvar == nullptr) return;
  // The list is newest first: register in construction order.
  std::vector<ConCommandBase*> all;
  for (ConCommandBase* c = libraryHead(); c != nullptr; c = c->LibraryNext()) all.push_back(c);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    (*it)->AddFlags(addFlags);
    (*it)->Init();
  }
}

ICvar* ConVar_Console() { return registrationConsole(); }
