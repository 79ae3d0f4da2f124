#pragma once
// Character-level Unicode helpers of the scanner (ICU underneath): upper-casing, letter and digit
// tests and white-space splitting, on UTF-8 text. Ill-formed input reads as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

// Unicode default full upper-case mapping (ß becomes SS), no locale tailoring.
std::string upper_unicode(std::string_view text);

bool is_unicode_white_space(char32_t cp);
// The Alphabetic property.
bool is_unicode_alphabetic(char32_t cp);
// General categories Nd, Nl and No.
bool is_unicode_numeric(char32_t cp);
bool is_unicode_lowercase(char32_t cp);
bool is_unicode_uppercase(char32_t cp);

// Calls `f(code_point)` for each character.
template <typename F>
void for_each_code_point(std::string_view text, F&& f);

// Decodes the character at text[i], advancing i; ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Pieces between runs of Unicode white space, without empty ones.
std::vector<std::string_view> split_white_space(std::string_view text);

// The word lower-cased whole, then its first character upper-cased.
std::string capitalize_word(std::string_view word);

template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) f(next_code_point(text, i));
}

}  // namespace orv::library
