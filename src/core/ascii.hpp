#pragma once
// ASCII character helpers: letter case, HTTP's white space and hex digits. Only A-Z and a-z change
// case; every other byte, UTF-8 sequences included, is left as it is, so the helpers are safe on
// any text and never depend on the process locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal once ASCII letters are folded to lower case.
// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_iends_with(std::string_view text, std::string_view suffix);
// The first position at or after `from` where `word` starts, ignoring ASCII case; npos if none.
std::size_t ascii_ifind(std::string_view text, std::string_view word, std::size_t from = 0);

// `text` without HTTP's optional white space (SP and HTAB) at either end.
std::string_view trim_ows(std::string_view text);
// The same with CR and LF also gone from its end, for a header line as it arrives.
std::string_view trim_ows_line(std::string_view text);

// 0..15 for a hex digit of either case, -1 for anything else.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace orv
