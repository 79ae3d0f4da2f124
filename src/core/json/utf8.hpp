#pragma once
// Internal to the JSON library: UTF-8 well-formedness (Unicode Table 3-7: no overlongs, no
// surrogates, nothing above U+10FFFF).
#include <cstdint>

namespace orv::json::detail {

// At a byte >= 0x80: the length of the well-formed sequence starting at `p` (2..4), or minus
// the length of its maximal ill-formed subpart (-1..-3), which a sanitizer replaces by one
// U+FFFD. Never reads at or past `end`.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  int need;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c < 0xC2) return -1;
  if (c < 0xE0) {
    need = 1;
  } else if (c < 0xF0) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c < 0xF5) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  if (end - p < 2 || p[1] < lo || p[1] > hi) return -1;
  for (int i = 2; i <= need; ++i)
    if (end - p <= i || (p[i] & 0xC0) != 0x80) return -i;
  return need + 1;
}

// True when any of the 8 bytes is '"', '\\', below 0x20 or 0x80 and above. May also report a
// byte that is none of these when an earlier byte of the word is one (borrows), never miss one.
inline bool word_has_special(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t ctrl = w - ones * 0x20;
  const std::uint64_t quote = (w ^ (ones * '"')) - ones;
  const std::uint64_t bslash = (w ^ (ones * '\\')) - ones;
  return ((ctrl | quote | bslash | w) & highs) != 0;
}

}  // namespace orv::json::detail
