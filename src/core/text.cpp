#include "core/text.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>

#include "core/ascii.hpp"

// Ill-formed UTF-8 given to the trimming and lower-casing helpers is read as U+FFFD, one per
// maximal subpart: it is never white space, so trimming stops at it and keeps its bytes, and
// lower-casing writes U+FFFD in its place.

namespace orv {
namespace {

struct Decoded {
  char32_t cp;      // the code point, meaningful only when `ok`
  std::size_t len;  // bytes taken: the character, or the maximal subpart when ill-formed
  bool ok;
};

// Decodes the character at s[i] by the well-formed byte sequences of the Unicode standard
// (no overlongs, no surrogates, nothing above U+10FFFF).
Decoded decode_utf8(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, false};  // continuation byte, C0, C1 or F5..FF
  }

  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + taken >= s.size()) return {0, taken, false};
    unsigned char b = byte(i + taken);
    if (b < lo || b > hi) return {0, taken, false};
    cp = cp << 6 | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
    ++taken;
  }
  return {cp, taken, true};
}

bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

bool is_white_space(const Decoded& d) {
  if (!d.ok) return false;
  if (d.cp < 0x80) return is_ascii_white_space(static_cast<unsigned char>(d.cp));
  return u_isUWhiteSpace(static_cast<UChar32>(d.cp));
}

void append_replacement(std::string& out) {
  out.append("\xEF\xBF\xBD");
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_utf8(text, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_utf8(text, i);
    if (d.ok) {
      out.append(text.substr(i, d.len));
    } else {
      append_replacement(out);
    }
    i += d.len;
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_utf8(text, begin);
    if (!is_white_space(d)) break;
    begin += d.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character. A white-space character is always
    // well formed and ends exactly at `end`; anything else stops the trim.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    Decoded d = decode_utf8(text, start);
    if (start + d.len != end || !is_white_space(d)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lower_unicode(std::string_view text) {
  // Pure ASCII maps A-Z to a-z and nothing else under the full mapping too.
  if (is_ascii(text)) return ascii_lower(text);

  std::string clean;
  if (!is_valid_utf8(text)) {
    clean = sanitize_utf8(text);
    text = clean;
  }

  // The root locale ("") gives the default mapping: no Turkish or Lithuanian tailoring, with
  // Final_Sigma applied from the surrounding text.
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n =
        icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                  static_cast<int32_t>(out.size()), nullptr, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // ICU failing on well-formed input leaves no better answer than the text itself.
  return std::string(text);
}

std::string name_key(std::string_view name) {
  return lower_unicode(trim_unicode(name));
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string echoed(std::string_view value) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < value.size(); ++chars) {
    if (chars == kEchoedChars) return std::string(value.substr(0, at)) + "\u2026";
    const auto lead = static_cast<unsigned char>(value[at]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > value.size()) length = 1;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(value[at + i]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    at += length;
  }
  return std::string(value);
}

}  // namespace orv
