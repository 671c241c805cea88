#include "IniParser.h"

#include <atomic>
#include <cstring>

#include "Helpers.h"

namespace {

constexpr const char* kHeaderDelimiters = "[]\n\r";
constexpr const char* kKeyDelimiters = "= \n\r";

std::unique_ptr<IniLineSource> openIniFile(const char* path) {
  auto lines = std::make_unique<IniFileLineSource>(path);
  if (!lines->isOpen()) {
    return nullptr;
  }
  return lines;
}

std::atomic<IniLineSourceOpener> g_lineSourceOpener{&openIniFile};

bool isHeader(const StringEx& line) { return !line.empty() && line[0] == '['; }

// The link's secrets: both ends run their words together (the daemon reads
// its Key and Challenge so too), so a key written with blanks or "=" still
// authenticates, with the words run together as the key in force.
bool isLinkSecret(const StringEx& key) { return key.compareCase("Key") == 0 || key.compareCase("Challenge") == 0; }

// Secrets whose value in force, when written with blanks or "=", is not the
// text as written: worth a warning, since nobody sees the value itself.
bool isSecret(const StringEx& key) { return isLinkSecret(key) || key.compareCase("Password") == 0; }

}  // namespace

IniFileLineSource::IniFileLineSource(const char* path, int maxLineLength)
    : file_(std::fopen(path, "r")), maxLineLength_(maxLineLength) {}

IniFileLineSource::~IniFileLineSource() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool IniFileLineSource::readLine(StringEx& line) {
  if (file_ == nullptr || ended_) {
    return false;
  }
  line.clear();
  int length = 0;
  bool afterNul = false;  // a line is taken up to its first NUL byte
  for (int c = std::getc(file_); c != EOF; c = std::getc(file_)) {
    if (c == '\n') {
      return true;
    }
    if (length == maxLineLength_) {
      ended_ = true;  // the line is too long: its first part is the last line read
      return true;
    }
    ++length;
    afterNul = afterNul || c == '\0';
    if (!afterNul) {
      line.push_back(static_cast<char>(c));
    }
  }
  ended_ = true;
  return length > 0;  // a last line without a line feed still counts
}

IniParser::IniParser() : path_("NONE") {}

void IniParser::setIniFile(const StringEx& path) { path_ = path; }

bool IniParser::getIniValue(const StringEx& section, const StringEx& key, StringEx& value) {
  const std::unique_ptr<IniLineSource> lines = g_lineSourceOpener.load()(path_.c_str());
  if (!lines) {
    return false;
  }
  StringEx keyLine;
  if (!findMajor(*lines, section) || !findKey(*lines, key, keyLine)) {
    return false;
  }
  if (buildValue(keyLine, value) > 1 && isSecret(key)) {
    // The value itself is a secret: name only where it stands.
    HLPR_Warning(
        "[ZELVARIN] The value of key \"%s\" in section \"%s\" of \"%s\" holds blanks or \"=\", which separate "
        "words: the value in force is its words %s, not the text as written%s.\n",
        key.c_str(), section.c_str(), path_.c_str(), zv::kIniJoinWithBlank ? "joined with one blank" : "run together",
        !zv::kIsDaemonFlavour && isLinkSecret(key) ? " (the daemon reads its Key and Challenge the same way)" : "");
  }
  return true;
}

bool IniParser::findMajor(IniLineSource& lines, const StringEx& section) {
  StringEx line;
  StringEx name;
  while (lines.readLine(line)) {
    if (isHeader(line) && line.getTokenAt(1, kHeaderDelimiters, name) && name.compareCase(section) == 0) {
      return true;
    }
  }
  return false;
}

bool IniParser::findKey(IniLineSource& lines, const StringEx& key, StringEx& keyLine) {
  StringEx line;
  StringEx name;
  while (lines.readLine(line)) {
    if (isHeader(line)) {
      return false;  // the next section begins: the key is not in this one
    }
    if (line.getTokenAt(1, kKeyDelimiters, name) && name.compareCase(key) == 0) {
      keyLine = line;
      return true;
    }
  }
  return false;
}

int IniParser::buildValue(const StringEx& keyLine, StringEx& value) {
  const char* joiner = zv::kIniJoinWithBlank ? " " : "";
  value.clear();
  StringEx token;
  int count = 0;
  while (keyLine.getTokenAt(count + 2, kKeyDelimiters, token)) {
    if (count > 0) {
      value += joiner;
    }
    value += token;
    ++count;
  }
  return count;
}

void IniParser::setLineSourceOpener(IniLineSourceOpener opener) {
  g_lineSourceOpener.store(opener != nullptr ? opener : &openIniFile);
}

bool HLPR_GetIniValue(const char* file, const char* section, const char* key, char* out) {
  IniParser parser;
  parser.setIniFile(file);
  StringEx value;
  const bool found = parser.getIniValue(section, key, value);
  std::snprintf(out, zv::kBufferSize, "%s", found ? value.c_str() : "");
  return found;
}
