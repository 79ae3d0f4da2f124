/*
 * Bridges UTF-8 strings and ICU's character data for case mapping, character tests and word
 * splitting. Text is decoded one code point at a time by a shared cursor function, on which the
 * splitter, the upper-caser and the word capitaliser all rest. The character tests answer ASCII
 * themselves and ask ICU for the rest. No state is kept between calls.
 */
#include "library/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace orv::library {
namespace {

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  // U8_APPEND sets `error` for values with no UTF-8 form, such as a lone surrogate; U+FFFD is
  // written in their place.
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(cp), error);
  if (error) {
    out.append("\xEF\xBF\xBD");
  } else {
    out.append(buf, static_cast<std::size_t>(len));
  }
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  // ICU's macro works with 32-bit signed offsets, so the text length must fit one. The caller must
  // pass i below the size; each call moves on by at least one byte, which ends the loops built on
  // it.
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), pos,
                  static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return static_cast<char32_t>(c);
}

std::string upper_unicode(std::string_view text) {
  if (is_ascii(text)) return ascii_upper(text);
  // Through UTF-16, where ICU's full case mapping lives.
  std::u16string wide;
  for_each_code_point(text, [&](char32_t cp) {
    // Values above U+FFFF need a surrogate pair: U+10400 becomes D801 DC00.
    if (cp > 0xFFFF) {
      wide.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      wide.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
  });
  // One UTF-16 unit can grow to three in full upper-casing, so two units get a buffer of 2 * 3 + 4
  // = 10.
  std::u16string upper(wide.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n =
      u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()), wide.data(),
                   static_cast<std::int32_t>(wide.size()), "", &status);
  // If ICU fails, the caller gets its text back unchanged.
  if (U_FAILURE(status)) return std::string(text);
  upper.resize(static_cast<std::size_t>(n));
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < upper.size();) {
    UChar32 c = 0;
    U16_NEXT(upper.data(), i, upper.size(), c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_unicode_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(cp));
}

bool is_unicode_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_unicode_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_isULowercase(static_cast<UChar32>(cp));
}

bool is_unicode_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(cp));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  // npos means that no word is open. In " ab c" a word opens at 1 and is stored at the space at 3;
  // "c" is stored after the loop.
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(text, i);
    if (is_unicode_white_space(cp)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string capitalize_word(std::string_view word) {
  const std::string lower = lower_unicode(word);
  if (lower.empty()) return lower;
  std::size_t i = 0;
  // Finds the byte length of the first character: "éTÉ" is lowered to "été", i becomes 2, and the
  // result is "Été".
  next_code_point(lower, i);
  return upper_unicode(std::string_view(lower).substr(0, i)) + lower.substr(i);
}

}  // namespace orv::library
