// An input file stream that remembers its file's name and hands out whole
// lines, each with "\r\n" appended: the line source of the daemon's
// configuration file.
//
// readLine() takes at most 16383 characters up to the next line feed (which
// is consumed, not kept). A longer line gives its first 16383 characters and
// ends the reading (the fail flag is set); at the end of the file the result
// is "\r\n" alone and isOpen() turns false.
#pragma once

#include <fstream>
#include <memory>

#include "IniParser.h"
#include "StringEx.h"

class FileReader : public std::ifstream {
 public:
  static constexpr int kLineBufferSize = 16384;

  FileReader() = default;
  ~FileReader() override = default;

  // Remembers the path and opens the file for reading; isOpen().
  bool open(const StringEx& path);
  // No error, failure or end-of-file flag, and a file open.
  bool isOpen() const;
  StringEx readLine();
  // Closes the file (fail flag set when that fails); true.
  bool close();
  const StringEx& getName() const { return name_; }

 private:
  StringEx name_;
};

// The INI reader's lines taken through a FileReader.
class FileReaderLineSource : public IniLineSource {
 public:
  // Opens path; nullptr when the file cannot be opened.
  static std::unique_ptr<IniLineSource> open(const char* path);
  bool readLine(StringEx& line) override;

 private:
  FileReader reader_;
};
