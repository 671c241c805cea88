// Reading the daemon's configuration file ("config.ini").
//
// Sectioned file, read through FileReader: "[Section]" headers (names
// compared ignoring case) and "Key = value" lines. A key is looked for only
// inside its own section. A value is the key line's tokens after the key
// over "=", blank, CR and LF, joined with one blank and cut to 4095
// characters; the link's Key and Challenge are joined with nothing instead,
// as the plug-ins read them, so that both ends hold the same text. A missing
// file, section or key reads as the empty text and counts as absent.
#pragma once

#include <string>
#include <vector>

#include "StringEx.h"

namespace daemonconfig {

// The longest value kept; longer values are cut.
constexpr int kMaxValueLength = 4095;
// A right mask whose configured value is not a number: nobody holds it.
constexpr int kMaskDenied = -1;

// Makes every INI read of the process take its lines through FileReader.
void installFileReader();

// The path as the operator finds the file: a relative path from the working
// directory.
std::string fullPath(const StringEx& path);

// One key of one section with the rules above; false when absent (value
// then empty).
bool readValue(const StringEx& path, const StringEx& section, const StringEx& key, StringEx& value);
// The same with the value's tokens joined with nothing (Key, Challenge).
bool readJoinedValue(const StringEx& path, const StringEx& section, const StringEx& key, StringEx& value);

// True when the key's value in force is the text written after "Key =" (or
// the key is absent): false when it holds "=" or a run of blanks, which the
// reading turns into one blank. Single blanks between words are read as
// written.
bool readsAsWritten(const StringEx& path, const StringEx& section, const StringEx& key);

// Says on the console, once for each, the passwords of the file ([Irc] and
// [Mysql]) whose value in force is not the text as written, naming the key
// but not the value: nobody sees a password in use, and the only sign of one
// read otherwise would be a refused login.
void warnAboutPasswords(const StringEx& path);

// A right mask: the decimal value of a text of digits only, else kMaskDenied.
int parseMask(const StringEx& text);

struct ServerSettings {
  int section = 0;  // N of "Server<N>"
  StringEx name;
  StringEx ip;
  int port = 0;
  int kick = 0;
  int gag = 0;
  int ban = 0;
  StringEx key;
  StringEx challenge;
};

struct ServerSections {
  // One entry per distinct name, in file order.
  std::vector<ServerSettings> servers;
  // The N of the first "Server<N>" section that is missing or incomplete.
  int stoppedAt = 1;
};

// Sections Server1, Server2, ... up to the first incomplete one. A section
// whose name an earlier one already took is skipped with a console line;
// a mask that is not a number is kept as kMaskDenied with a console line.
ServerSections readServers(const StringEx& path);

struct IrcSettings {
  StringEx ip;
  int port = 0;
  StringEx channel;
  StringEx user;
  StringEx account;
  StringEx password;
  StringEx authString;
};
IrcSettings readIrc(const StringEx& path);

struct MysqlSettings {
  StringEx user;
  StringEx password;
  StringEx ip;
  StringEx database;
};
MysqlSettings readMysql(const StringEx& path);

}  // namespace daemonconfig
