// StringEx: the text value type of every Zelvarin deliverable.
//
// One byte string (a std::string, so all of the standard string's own
// operations work on it directly) plus the helpers the system relies on:
// printf-style formatting that replaces the text, tokenising over a set of
// delimiter characters, case-insensitive comparison and search, trimming,
// replace-all, lower-casing and number conversion.
//
// Texts are bytes; no encoding is assumed and case mapping touches ASCII
// letters only. Texts never hold a NUL byte: operations that work on a copy
// of the text take that copy from its NUL-terminated form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__GNUC__) || defined(__clang__)
#define ZV_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ZV_PRINTF_FORMAT(fmt_index, first_arg)
#endif

// The class is a template over a byte and a wide character type; only the
// byte instance (StringEx below) exists, and no operation uses the wide type.
template <class C, class W>
class StringExT : public std::basic_string<C> {
  static_assert(std::is_same<C, char>::value, "StringExT exists for byte text only");

 public:
  using Base = std::basic_string<C>;

  // Size of the work area paramString formats into; results are cut to one less.
  static constexpr std::size_t kFormatBufferSize = 4096;

  StringExT() = default;
  StringExT(const C* text) : Base(text) {}  // NOLINT: implicit on purpose, like std::string
  StringExT(const Base& text) : Base(text) {}  // NOLINT
  StringExT(Base&& text) noexcept : Base(std::move(text)) {}  // NOLINT
  StringExT(const StringExT&) = default;
  StringExT(StringExT&&) noexcept = default;
  ~StringExT() = default;

  StringExT& operator=(const StringExT&) = default;
  StringExT& operator=(StringExT&&) noexcept = default;
  StringExT& operator=(const C* text) { return assign(text); }
  StringExT& operator=(const Base& text) { return assign(text); }
  StringExT& operator=(Base&& text) noexcept {
    Base::operator=(std::move(text));
    return *this;
  }

  // The whole text is replaced by a copy of the argument.
  using Base::assign;
  StringExT& assign(const C* text) {
    Base::assign(text);
    return *this;
  }
  StringExT& assign(const Base& text) {
    Base::assign(text);
    return *this;
  }
  StringExT& assign(const StringExT& text) {
    Base::assign(text);
    return *this;
  }

  // Replaces the text by the printf-style formatted result (at most 4095
  // characters; longer results are cut). Formatting finishes before the text
  // is replaced, so the old text may be one of the arguments.
  void paramString(const char* format, ...) ZV_PRINTF_FORMAT(2, 3);

  // Appends n in decimal ("%i").
  void appendInt(int n);

  // Token n (counted from 1) over the delimiter characters: tokens are the
  // maximal runs of non-delimiters, empty tokens are never counted. True and
  // out = token n; false and out unchanged when there is no token n.
  bool getTokenAt(int n, const StringExT& delimiters, StringExT& out) const;
  bool getTokenAt(int n, const char* delimiters, StringExT& out) const;

  // Drops token 1: the text becomes tokens 2 onward joined by the WHOLE
  // delimiter text. True when there was a second token.
  bool advanceToken(const StringExT& delimiters);
  bool advanceToken(const char* delimiters);

  // 0 when equal ignoring ASCII case; negative/positive as the text sorts
  // before/after the argument (bytes compared unsigned after lower-casing).
  int compareCase(const char* other) const;
  int compareCase(char* other) const;
  int compareCase(const StringExT& other) const;

  // Index of the first occurrence of needle ignoring ASCII case, -1 when
  // absent; an empty needle is found at 0.
  int findCase(const char* needle) const;
  int findCase(const StringExT& needle) const;

  // True exactly when c is one character and equals the character at position.
  bool compareCHRat(int position, const StringExT& c) const;

  // Cuts blanks (space, tab, line feed, carriage return) at both ends; a text
  // made only of blanks is left unchanged.
  void trim();

  // Replaces every occurrence of find by replacement. Nothing happens when
  // find is empty, equals the replacement or is longer than the text.
  // Text produced by a replacement is searched again ("ab" -> "a" turns
  // "abbb" into "a"), except when the replacement itself contains find: then
  // each occurrence is replaced once, in one left-to-right pass, so the call
  // always finishes.
  void strSubst(const StringExT& find, const StringExT& replacement);
  void strSubst(const char* find, const char* replacement);

  // ASCII letters lower-cased in place.
  void toLower();

  // Decimal value: leading white space skipped, optional sign, digits up to
  // the first other character; 0 without digits; clamped to the 32-bit range.
  int parseInt() const;

  // The byte at index as a signed value; 0 outside the text.
  int charAt(int index) const;

  // The text's characters, NUL-terminated; valid until the text changes.
  C* c_non_str() { return this->data(); }

 private:
  // The text up to its first NUL (its C form).
  std::string_view cview() const { return std::string_view(this->c_str()); }
  void substitute(std::string_view find, std::string_view replacement);
};

using StringEx = StringExT<char, wchar_t>;

// Hash of the hash containers keyed by StringEx: h = h * 31 + byte, bytes
// taken as signed, starting at 0, wrapping at 32 bits. The two-argument form
// is the byte-wise less-than ordering.
struct StringHasher {
  std::size_t operator()(const StringEx& text) const noexcept {
    std::uint32_t h = 0;
    for (char c : text) {
      h = h * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    }
    return h;
  }
  bool operator()(const StringEx& a, const StringEx& b) const noexcept { return a < b; }
};

extern template class StringExT<char, wchar_t>;
