#include "StringEx.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// ASCII lower-casing as a table: the comparisons and searches run it per byte.
struct LowerTable {
  unsigned char map[256];
  constexpr LowerTable() : map() {
    for (int c = 0; c < 256; ++c) {
      map[c] = static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
  }
};
constexpr LowerTable kLower;

inline unsigned char lowerAscii(unsigned char c) { return kLower.map[c]; }

// Membership table of a delimiter set: every character of the text is a delimiter.
class DelimiterSet {
 public:
  explicit DelimiterSet(std::string_view delimiters) {
    for (char c : delimiters) {
      is_[static_cast<unsigned char>(c)] = true;
    }
  }
  bool contains(char c) const { return is_[static_cast<unsigned char>(c)]; }

 private:
  bool is_[256] = {};
};

// Walks the tokens of a text: maximal runs of non-delimiter characters.
class TokenCursor {
 public:
  TokenCursor(std::string_view text, std::string_view delimiters) : text_(text), delims_(delimiters) {}

  // The next token, or false when there is none left.
  bool next(std::string_view& token) {
    while (pos_ < text_.size() && delims_.contains(text_[pos_])) {
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      return false;
    }
    std::size_t end = pos_;
    while (end < text_.size() && !delims_.contains(text_[end])) {
      ++end;
    }
    token = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  DelimiterSet delims_;
  std::size_t pos_ = 0;
};

bool tokenAt(std::string_view text, int n, std::string_view delimiters, std::string_view& token) {
  if (n < 1) {
    return false;
  }
  TokenCursor cursor(text, delimiters);
  for (int k = 1; cursor.next(token); ++k) {
    if (k == n) {
      return true;
    }
  }
  return false;
}

int compareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int ca = lowerAscii(static_cast<unsigned char>(a[i]));
    const int cb = lowerAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) {
      return ca - cb;
    }
  }
  // One is a prefix of the other: the difference of the lengths (its sign is what counts).
  if (a.size() == b.size()) {
    return 0;
  }
  const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  const int magnitude = diff > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(diff);
  return a.size() > b.size() ? magnitude : -magnitude;
}

int findIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) {
    return 0;
  }
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char x, char y) {
    return lowerAscii(static_cast<unsigned char>(x)) == lowerAscii(static_cast<unsigned char>(y));
  });
  if (it == haystack.end()) {
    return -1;
  }
  const auto index = static_cast<std::size_t>(it - haystack.begin());
  return index > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(index);
}

}  // namespace

template <class C, class W>
void StringExT<C, W>::paramString(const char* format, ...) {
  char work[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(work, sizeof(work), format, args);
  va_end(args);
  if (written < 0) {
    work[0] = '\0';  // an encoding error leaves nothing usable in the work area
  }
  // vsnprintf cut the result to 4095 characters; take it up to its first NUL.
  Base::assign(work);
}

template <class C, class W>
void StringExT<C, W>::appendInt(int n) {
  Base::append(std::to_string(n));
}

template <class C, class W>
bool StringExT<C, W>::getTokenAt(int n, const StringExT& delimiters, StringExT& out) const {
  return getTokenAt(n, delimiters.c_str(), out);
}

template <class C, class W>
bool StringExT<C, W>::getTokenAt(int n, const char* delimiters, StringExT& out) const {
  std::string_view token;
  if (!tokenAt(cview(), n, delimiters, token)) {
    return false;
  }
  out.Base::assign(token.data(), token.size());
  return true;
}

template <class C, class W>
bool StringExT<C, W>::advanceToken(const StringExT& delimiters) {
  return advanceToken(delimiters.c_str());
}

template <class C, class W>
bool StringExT<C, W>::advanceToken(const char* delimiters) {
  const std::string_view joiner(delimiters);
  TokenCursor cursor(cview(), joiner);
  std::string_view token;
  Base result;
  bool sawSecond = false;
  if (cursor.next(token)) {  // token 1 is dropped
    while (cursor.next(token)) {
      if (sawSecond) {
        result.append(joiner);
      }
      result.append(token);
      sawSecond = true;
    }
  }
  Base::operator=(std::move(result));
  return sawSecond;
}

template <class C, class W>
int StringExT<C, W>::compareCase(const char* other) const {
  return compareIgnoringCase(cview(), other);
}

template <class C, class W>
int StringExT<C, W>::compareCase(char* other) const {
  return compareIgnoringCase(cview(), other);
}

template <class C, class W>
int StringExT<C, W>::compareCase(const StringExT& other) const {
  return compareIgnoringCase(cview(), other.cview());
}

template <class C, class W>
int StringExT<C, W>::findCase(const char* needle) const {
  return findIgnoringCase(cview(), needle);
}

template <class C, class W>
int StringExT<C, W>::findCase(const StringExT& needle) const {
  return findIgnoringCase(cview(), needle.cview());
}

template <class C, class W>
bool StringExT<C, W>::compareCHRat(int position, const StringExT& c) const {
  if (position < 0 || static_cast<std::size_t>(position) >= this->size() || c.size() != 1) {
    return false;
  }
  return (*this)[static_cast<std::size_t>(position)] == c[0];
}

template <class C, class W>
void StringExT<C, W>::trim() {
  static constexpr const char* kBlanks = " \n\t\r";
  const std::size_t first = this->find_first_not_of(kBlanks);
  if (first == Base::npos) {
    return;  // empty, or blanks only: left as it is
  }
  const std::size_t last = this->find_last_not_of(kBlanks);
  Base::assign(this->substr(first, last - first + 1));
}

template <class C, class W>
void StringExT<C, W>::strSubst(const StringExT& find, const StringExT& replacement) {
  substitute(find.cview(), replacement.cview());
}

template <class C, class W>
void StringExT<C, W>::strSubst(const char* find, const char* replacement) {
  substitute(find, replacement);
}

template <class C, class W>
void StringExT<C, W>::substitute(std::string_view find, std::string_view replacement) {
  const std::string_view text = cview();
  if (find.empty() || find == replacement || find.size() > text.size()) {
    return;
  }
  if (replacement.find(find) != std::string_view::npos) {
    // Searching again from the start would find the inserted text forever:
    // replace each occurrence once and go on after the inserted replacement.
    Base result;
    std::size_t from = 0;
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
      result.append(text.substr(from, at - from));
      result.append(replacement);
      from = at + find.size();
    }
    result.append(text.substr(from));
    Base::operator=(std::move(result));
    return;
  }
  // Text produced by a replacement is searched again. The search need not
  // restart at 0: the unchanged text before the replaced spot holds no
  // occurrence, so the first one can start at most find.size()-1 bytes before
  // it. That finds exactly what a search from 0 finds, without rescanning.
  Base work(text);
  std::size_t from = 0;
  for (std::size_t at = work.find(find); at != Base::npos; at = work.find(find.data(), from, find.size())) {
    work.replace(at, find.size(), replacement.data(), replacement.size());
    from = at >= find.size() - 1 ? at - (find.size() - 1) : 0;
  }
  Base::operator=(std::move(work));
}

template <class C, class W>
void StringExT<C, W>::toLower() {
  for (auto& c : *this) {
    c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
  }
}

template <class C, class W>
int StringExT<C, W>::parseInt() const {
  const long long value = std::strtoll(this->c_str(), nullptr, 10);  // saturates at the 64-bit limits
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

template <class C, class W>
int StringExT<C, W>::charAt(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= this->size()) {
    return 0;
  }
  return static_cast<signed char>((*this)[static_cast<std::size_t>(index)]);
}

template class StringExT<char, wchar_t>;
