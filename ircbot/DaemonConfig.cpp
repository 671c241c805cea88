/*
 * Implements the configuration reads on top of IniParser and FileReader lines. readKeyLine opens
 * the file afresh for every key, positions on the section header, then finds the key line.
 * readWithJoiner turns that line's tokens into the value. readServers, readIrc and readMysql build
 * their settings from these single reads. warnAboutPasswords compares each password's raw text
 * with the value produced by those reads.
 */
#include "DaemonConfig.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include "DaemonConsole.h"
#include "FileReader.h"
#include "IniParser.h"

namespace daemonconfig {

std::string fullPath(const StringEx& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(std::string(path), error);
  // When the absolute path cannot be formed, the path is shown as given.
  return error ? std::string(path) : full.string();
}

namespace {

constexpr const char* kKeyDelimiters = "= \n\r";

bool readKeyLine(const StringEx& path, const StringEx& section, const StringEx& key, StringEx& keyLine) {
  const std::unique_ptr<IniLineSource> lines = FileReaderLineSource::open(path.c_str());
  // findKey searches from where findMajor stopped, which keeps a key inside its own section.
  return lines != nullptr && IniParser::findMajor(*lines, section) && IniParser::findKey(*lines, key, keyLine);
}

bool readWithJoiner(const StringEx& path, const StringEx& section, const StringEx& key, const char* joiner,
                    StringEx& value) {
  value.clear();
  StringEx keyLine;
  if (!readKeyLine(path, section, key, keyLine)) return false;
  StringEx token;
  // Token 1 is the key itself. Because "=" is a delimiter, "Port = 27015" gives the value "27015".
  for (int n = 2; keyLine.getTokenAt(n, kKeyDelimiters, token); ++n) {
    if (n > 2) value += joiner;
    value += token;
    // Tokens stop being added once the limit is reached, and the resize below cuts the overshoot
    // to 4095.
    if (value.size() >= static_cast<std::size_t>(kMaxValueLength)) break;
  }
  if (value.size() > static_cast<std::size_t>(kMaxValueLength)) value.resize(kMaxValueLength);
  return true;
}

bool isDigits(const StringEx& text) {
  // Nine digits at most keep parseInt within int range, since 999999999 fits.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void installFileReader() { IniParser::setLineSourceOpener(&FileReaderLineSource::open); }

bool readValue(const StringEx& path, const StringEx& section, const StringEx& key, StringEx& value) {
  return readWithJoiner(path, section, key, " ", value);
}

bool readJoinedValue(const StringEx& path, const StringEx& section, const StringEx& key, StringEx& value) {
  return readWithJoiner(path, section, key, "", value);
}

bool readsAsWritten(const StringEx& path, const StringEx& section, const StringEx& key) {
  StringEx keyLine;
  // An absent key has nothing to differ from, so it counts as read as written.
  if (!readKeyLine(path, section, key, keyLine)) return true;
  // The text as written: what follows the key, its blanks, one "=" and the
  // blanks after that, without the blanks that end the line.
  const std::string_view line(keyLine.c_str(), keyLine.size());
  // This finds the end of the key: the first delimiter after its first character.
  size_t at = line.find_first_of(kKeyDelimiters, line.find_first_not_of(kKeyDelimiters));
  at = std::min(line.find_first_not_of(' ', at), line.size());
  // Only one "=" is skipped. "Password = a  b" leaves "a  b" as written, but the value reads "a
  // b", so the result is false.
  if (at < line.size() && line[at] == '=') at = std::min(line.find_first_not_of(' ', at + 1), line.size());
  const size_t end = line.find_last_not_of(" \r\n");
  // A line with nothing after the key gives an empty written text.
  const std::string_view written = end == std::string_view::npos || end < at ? "" : line.substr(at, end + 1 - at);
  StringEx value;
  readValue(path, section, key, value);
  return written == std::string_view(value.c_str(), value.size());
}

void warnAboutPasswords(const StringEx& path) {
  for (const char* section : {"Irc", "Mysql"}) {
    if (readsAsWritten(path, section, "Password")) continue;
    ZV_ConsolePrint(
        "Zelvarin IRCBot: The value of key \"Password\" in section \"%s\" of \"%s\" holds \"=\" or a run of "
        "blanks, which separate words: the value in force is its words joined with one blank, not the text as "
        "written.",
        section, fullPath(path).c_str());
  }
}

int parseMask(const StringEx& text) { return isDigits(text) ? text.parseInt() : kMaskDenied; }

ServerSections readServers(const StringEx& path) {
  ServerSections result;
  for (int n = 1;; ++n) {
    // stoppedAt is set before each attempt, so after the break it holds the N of the first
    // incomplete section.
    result.stoppedAt = n;
    StringEx section;
    section.paramString("Server%i", n);
    ServerSettings s;
    s.section = n;
    StringEx port;
    StringEx masks[3];
    const char* maskKeys[3] = {"Kick", "Gag", "Ban"};
    // The && chain stops at the first absent key; all eight keys are required for a section to
    // count.
    const bool complete = readValue(path, section, "Name", s.name) && readValue(path, section, "Ip", s.ip) &&
                          readValue(path, section, "Port", port) &&
                          readValue(path, section, maskKeys[0], masks[0]) &&
                          readValue(path, section, maskKeys[1], masks[1]) &&
                          readValue(path, section, maskKeys[2], masks[2]) &&
                          readJoinedValue(path, section, "Key", s.key) &&
                          readJoinedValue(path, section, "Challenge", s.challenge);
    if (!complete) break;

    bool taken = false;
    // Names are compared exactly against the servers already kept.
    for (const ServerSettings& earlier : result.servers) taken = taken || earlier.name == s.name;
    if (taken) {
      ZV_ConsolePrint("Zelvarin IRCBot: Section %s repeats the server name \"%s\"; the section is skipped.",
                      section.c_str(), s.name.c_str());
      // A skipped duplicate does not end the loop; the next section is read.
      continue;
    }
    s.port = port.parseInt();
    int* targets[3] = {&s.kick, &s.gag, &s.ban};
    for (int i = 0; i < 3; ++i) {
      *targets[i] = parseMask(masks[i]);
      // Every non-numeric mask gets its own console line.
      if (*targets[i] == kMaskDenied) {
        ZV_ConsolePrint("Zelvarin IRCBot: %s of section %s is not a number; nobody may use that command there.",
                        maskKeys[i], section.c_str());
      }
    }
    result.servers.push_back(s);
  }
  return result;
}

IrcSettings readIrc(const StringEx& path) {
  IrcSettings s;
  StringEx port;
  readValue(path, "Irc", "Ip", s.ip);
  readValue(path, "Irc", "Port", port);
  s.port = port.parseInt();
  readValue(path, "Irc", "Channel", s.channel);
  readValue(path, "Irc", "User", s.user);
  readValue(path, "Irc", "Account", s.account);
  readValue(path, "Irc", "Password", s.password);
  readValue(path, "Irc", "AuthString", s.authString);
  return s;
}

MysqlSettings readMysql(const StringEx& path) {
  MysqlSettings s;
  readValue(path, "Mysql", "User", s.user);
  readValue(path, "Mysql", "Password", s.password);
  readValue(path, "Mysql", "Ip", s.ip);
  readValue(path, "Mysql", "Database", s.database);
  return s;
}

}  // namespace daemonconfig
