// Perl-compatible regular expressions for patterns that come from the
// database (restricted tags and addresses, chat filters) and for the
// built-in address-in-name check.
//
// A pattern is compiled once, when its list is loaded, always caseless.
// Matching runs with limits, so that a crafted pattern or text cannot stall
// the game thread; a pattern that does not compile never matches.
#pragma once

#include <memory>

#include "StringEx.h"

class Regex {
 public:
  Regex() = default;
  explicit Regex(const StringEx& pattern) { compile(pattern); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&&) noexcept = default;
  Regex& operator=(Regex&&) noexcept = default;
  ~Regex();

  // Compiles the pattern (Perl syntax, caseless). False when it does not
  // compile; error() then tells why.
  bool compile(const StringEx& pattern);
  bool valid() const { return code_ != nullptr; }
  const StringEx& pattern() const { return pattern_; }
  const StringEx& error() const { return error_; }

  // Searches the text for the leftmost match. On a match, matched (when
  // given) receives the characters that matched. False when the pattern is
  // invalid, nothing matches or a matching limit was hit.
  bool search(const StringEx& text, StringEx* matched = nullptr) const;

 private:
  struct CodeDeleter {
    void operator()(void* code) const;
  };
  std::unique_ptr<void, CodeDeleter> code_;
  StringEx pattern_;
  StringEx error_;
};
