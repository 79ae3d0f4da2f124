#pragma once
// Compiled PCRE2 patterns with the matching rules the file-name parsing relies on: UTF-8 text,
// Unicode classes (\d is any decimal digit, \s any White_Space character), case-insensitive
// matching by Unicode case folding under (?i), leftmost-first alternation, greedy repetition,
// and `$` only at the very end of the text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace orv::library {

struct RegexMatch {
  struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
  };
  Span whole;
  std::vector<std::optional<Span>> groups;  // groups[0] is capture group 1

  std::string_view group(std::string_view text, std::size_t number) const;
};

class Regex {
 public:
  // Compiles once; a pattern that does not compile is a programming error (std::logic_error).
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match at or after byte `from` of valid UTF-8 text.
  std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;
  bool is_match(std::string_view text) const { return find(text).has_value(); }
  // The text with its first match removed.
  std::string remove_first(std::string_view text) const;
  // The text with every match replaced by `with`.
  std::string replace_all(std::string_view text, std::string_view with) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
  std::size_t group_count_ = 0;
};

}  // namespace orv::library
