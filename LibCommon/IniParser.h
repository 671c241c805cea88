// Reader of the sectioned configuration files (the plug-ins' INI file and the
// daemon's "config.ini"): "[Section]" header lines and "Key = value" lines.
//
//  - A section header is a line whose first character is "["; its name is
//    token 1 over "[]\n\r", compared ignoring ASCII case.
//  - A key line's key is token 1 over "= \n\r", compared ignoring ASCII case;
//    its value is tokens 2 onward over the same set, joined with nothing in
//    the plug-ins' build and with one blank in the daemon's
//    (zv::kIniJoinWithBlank). The daemon reads its config.ini through
//    DaemonConfig, which joins the link's Key and Challenge with nothing, as
//    the plug-ins do.
//  - A key is searched from the line after its section's header up to the
//    next section header; the first matching line wins.
//  - Lines longer than zv::kIniMaxLineLength end the reading: their first
//    kIniMaxLineLength characters are the last line read.
#pragma once

#include <cstdio>
#include <memory>

#include "LibCommonFlavour.h"
#include "StringEx.h"

// The lines of one configuration file, in order. The daemon plugs its own
// file reader in here through IniParser::setLineSourceOpener.
class IniLineSource {
 public:
  virtual ~IniLineSource() = default;
  // The next line (without its line feed); false when the reading has ended.
  virtual bool readLine(StringEx& line) = 0;
};

// The default line source: the file's lines, each of at most maxLineLength
// characters. A longer line gives its first maxLineLength characters and then
// ends the reading for good.
class IniFileLineSource : public IniLineSource {
 public:
  explicit IniFileLineSource(const char* path, int maxLineLength = zv::kIniMaxLineLength);
  ~IniFileLineSource() override;
  IniFileLineSource(const IniFileLineSource&) = delete;
  IniFileLineSource& operator=(const IniFileLineSource&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  bool readLine(StringEx& line) override;

 private:
  std::FILE* file_;
  int maxLineLength_;
  bool ended_ = false;
};

// Opens the line source of a file; nullptr when the file cannot be opened.
using IniLineSourceOpener = std::unique_ptr<IniLineSource> (*)(const char* path);

class IniParser {
 public:
  IniParser();

  void setIniFile(const StringEx& path);

  // True and value set when section holds key; false (value untouched) when
  // the file cannot be opened, the section does not exist or lacks the key.
  bool getIniValue(const StringEx& section, const StringEx& key, StringEx& value);

  // The steps of getIniValue, usable on any line source.
  // Reads up to and including the header of section; false when there is none.
  static bool findMajor(IniLineSource& lines, const StringEx& section);
  // Reads the section's lines up to the next header; true and keyLine set
  // at the first line whose key is key.
  static bool findKey(IniLineSource& lines, const StringEx& key, StringEx& keyLine);
  // The value of a key line; returns the number of value tokens.
  static int buildValue(const StringEx& keyLine, StringEx& value);

  // Every IniParser of the process opens its files through opener
  // (nullptr restores the default, IniFileLineSource).
  static void setLineSourceOpener(IniLineSourceOpener opener);

 private:
  StringEx path_;
};

// Reads key of section from file into out, which holds zv::kBufferSize bytes.
// out is always written: the value cut to kBufferSize-1 characters, or the
// empty text when the key was not found. True when found (even when empty).
bool HLPR_GetIniValue(const char* file, const char* section, const char* key, char* out);
