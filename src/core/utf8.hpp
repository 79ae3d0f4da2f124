#pragma once
// The UTF-8 form of one code point.
#include <string>

namespace orv {

// Writes `cp`, a Unicode scalar value (the caller has ruled out surrogates and anything above
// U+10FFFF), as one to four bytes at `w`; returns the end of what it wrote.
inline char* write_utf8(char* w, char32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Appends `cp` (as `write_utf8`).
inline void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, write_utf8(bytes, cp));
}

}  // namespace orv
