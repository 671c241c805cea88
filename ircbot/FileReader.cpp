/*
 * Wraps an input file stream so that the INI parser can pull configuration lines through
 * FileReaderLineSource, which reads only while the stream has no flag set.
 */
#include "FileReader.h"

#include <vector>

bool FileReader::open(const StringEx& path) {
  name_ = path;
  std::ifstream::open(path.c_str(), std::ios_base::in);
  return isOpen();
}

bool FileReader::isOpen() const { return good() && is_open(); }

StringEx FileReader::readLine() {
  std::vector<char> buffer(kLineBufferSize, '\0');
  getline(buffer.data(), kLineBufferSize);  // at most 16383 characters; a longer line sets the fail flag
  // The line is taken up to the buffer's first NUL, so a line that holds a NUL byte is cut there.
  StringEx line(buffer.data());
  line += "\r\n";
  return line;
}

bool FileReader::close() {
  std::ifstream::close();
  return true;
}

std::unique_ptr<IniLineSource> FileReaderLineSource::open(const char* path) {
  auto source = std::make_unique<FileReaderLineSource>();
  // A null path becomes an empty path instead of being dereferenced.
  if (!source->reader_.open(path != nullptr ? path : "")) return nullptr;
  return source;
}

bool FileReaderLineSource::readLine(StringEx& line) {
  if (!reader_.isOpen()) return false;
  line = reader_.readLine();
  return true;
}
