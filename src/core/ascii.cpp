/*
 * Trims, folds, compares and searches text byte by byte with the header's single-character
 * helpers, so bytes from 0x80 up pass through unchanged. The trims return views into the caller's
 * text, which must outlive them.
 */
#include "core/ascii.hpp"

namespace orv {

namespace {

// `at_end` applies to the end only; the front loses just spaces and tabs, so trim_ows_line keeps a
// leading CR or LF.
std::string_view trim_ows_then(std::string_view text, std::string_view at_end) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && at_end.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view trim_ows(std::string_view text) {
  return trim_ows_then(text, " \t");
}

std::string_view trim_ows_line(std::string_view text) {
  return trim_ows_then(text, " \t\r\n");
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t ascii_ifind(std::string_view text, std::string_view word, std::size_t from) {
  // Adding to `i`, instead of subtracting the sizes, keeps a `word` longer than `text` from
  // wrapping the bound.
  for (std::size_t i = from; i + word.size() <= text.size(); ++i)
    if (ascii_iequals(text.substr(i, word.size()), word)) return i;
  return std::string_view::npos;
}

bool is_ascii(std::string_view text) {
  // As a signed char, a byte from 0x80 up would be negative and pass the test.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace orv
