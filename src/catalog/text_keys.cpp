/*
 * Derives comparison keys and search text from names typed in many spellings. The base is
 * for_each_char, which walks UTF-8 one character at a time; above it sit the fold table, the
 * letter and digit test and the word splitter. Group keys lower-case and fold a whole text and
 * then drop everything but letters and digits, while the search side works word by word. Stored
 * search text and queries share folded_form, so a change there affects both and they must keep
 * agreeing.
 */
#include "catalog/text_keys.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <vector>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace orv::catalog {
namespace {

// Fold targets for U+00DF..U+017F; nullptr where the character stays as it is.
constexpr char32_t kFoldBase = 0xDF;
// The table covers U+00DF up to and including U+017F, 0x180 - 0xDF = 161 entries, indexed by code
// point minus the base: é (U+00E9) is entry 10.
constexpr std::size_t kFoldSpan = 0x180 - kFoldBase;

// Runs at compile time. Entries start as nullptr, and one left unset means "keep the character",
// so only lower-case letters with a replacement are listed.
constexpr std::array<const char*, kFoldSpan> make_fold_table() {
  std::array<const char*, kFoldSpan> t{};
  auto set = [&t](char32_t c, const char* s) { t[c - kFoldBase] = s; };
  auto range = [&set](char32_t a, char32_t b, const char* s) {
    for (char32_t c = a; c <= b; ++c) set(c, s);
  };
  set(0xDF, "ss");
  set(0xE6, "ae");
  set(0x153, "oe");
  set(0xFE, "th");
  range(0xE0, 0xE5, "a");
  for (char32_t c : {0x101, 0x103, 0x105}) set(c, "a");
  for (char32_t c : {0xE7, 0x107, 0x109, 0x10B, 0x10D}) set(c, "c");
  for (char32_t c : {0xF0, 0x10F, 0x111}) set(c, "d");
  range(0xE8, 0xEB, "e");
  for (char32_t c : {0x113, 0x115, 0x117, 0x119, 0x11B}) set(c, "e");
  for (char32_t c : {0x11D, 0x11F, 0x121, 0x123}) set(c, "g");
  for (char32_t c : {0x125, 0x127}) set(c, "h");
  range(0xEC, 0xEF, "i");
  for (char32_t c : {0x129, 0x12B, 0x12D, 0x12F, 0x131}) set(c, "i");
  set(0x135, "j");
  set(0x137, "k");
  for (char32_t c : {0x13A, 0x13C, 0x13E, 0x140, 0x142}) set(c, "l");
  for (char32_t c : {0xF1, 0x144, 0x146, 0x148}) set(c, "n");
  range(0xF2, 0xF6, "o");
  for (char32_t c : {0xF8, 0x14D, 0x14F, 0x151}) set(c, "o");
  for (char32_t c : {0x155, 0x157, 0x159}) set(c, "r");
  for (char32_t c : {0x15B, 0x15D, 0x15F, 0x161}) set(c, "s");
  for (char32_t c : {0x163, 0x165, 0x167}) set(c, "t");
  range(0xF9, 0xFC, "u");
  for (char32_t c : {0x169, 0x16B, 0x16D, 0x16F, 0x171, 0x173}) set(c, "u");
  set(0x175, "w");
  for (char32_t c : {0xFD, 0xFF, 0x177}) set(c, "y");
  for (char32_t c : {0x17A, 0x17C, 0x17E}) set(c, "z");
  return t;
}

constexpr auto kFoldTable = make_fold_table();

const char* fold_of(UChar32 c) {
  // U+021B lies past the end of the table and is therefore tested by itself.
  if (c == 0x21B) return "t";
  if (c >= static_cast<UChar32>(kFoldBase) && c < 0x180) return kFoldTable[c - kFoldBase];
  return nullptr;
}

// Calls f(code point, its bytes) for each character; an ill-formed byte comes as a negative
// code point with its byte(s), so it is kept verbatim where text is copied.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past at least one byte even on ill-formed input, so the loop ends; the bytes
    // between start and i are the character's own.
    U8_NEXT(p, i, n, c);
    f(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

bool is_white(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_ascii_alnum(UChar32 c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_letter_or_digit(UChar32 c) {
  // Ill-formed bytes arrive as negative code points and are refused here, which keeps them out of
  // group keys and folded words.
  if (c < 0) return false;
  if (c < 0x80) return is_ascii_alnum(c);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_char(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t len = 0;
  // The unsafe macro does no checking, so c must be a valid code point.
  U8_APPEND_UNSAFE(buf, len, c);
  out.append(buf, static_cast<std::size_t>(len));
}

// Appends the full lower-case mapping of one character on its own (never Final_Sigma; İ gives
// "i" followed by U+0307), folded.
void append_lower_folded(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(c)));
    return;
  }
  // Two units are needed because a character above U+FFFF becomes a surrogate pair.
  UChar src[2];
  std::int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar dest[8];
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len = u_strToLower(dest, 8, src, src_len, "", &err);
  // If the mapping fails, the character adds nothing to the output.
  if (U_FAILURE(err)) len = 0;
  std::int32_t i = 0;
  while (i < len) {
    UChar32 lc;
    U16_NEXT(dest, i, len, lc);
    // Folding comes after lower-casing because the table knows only lower-case letters: É becomes
    // é, then "e". One character can yield several, so each result is folded separately.
    if (const char* f = fold_of(lc)) {
      out += f;
    } else {
      append_char(out, lc);
    }
  }
}

// The views point into `text`, which must outlive them. No word is ever empty: start is set only
// at a character that is not white space, and pos counts bytes, not characters.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_white(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += bytes.size();
  });
  // A word that runs to the end of the text meets no closing white space and is added here.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool is_plain_word(std::string_view word) {
  for (char ch : word) {
    if (!is_ascii_alnum(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

// A word's letters and digits, each lower-cased on its own, then folded.
std::string folded_form(std::string_view word) {
  std::string out;
  for_each_char(word, [&](UChar32 c, std::string_view) {
    if (is_letter_or_digit(c)) append_lower_folded(out, c);
  });
  return out;
}

// Makes an FTS5 string with a prefix star. Inner quotes are doubled, so a"b becomes "a""b"*, and
// typed operators such as OR stay ordinary words.
std::string quoted_prefix(std::string_view word) {
  std::string out = "\"";
  for (char ch : word) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out += "\"*";
  return out;
}

}  // namespace

void fold_latin_diacritics(std::string& out, std::string_view text) {
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (const char* f = fold_of(c)) {
      out += f;
    } else {
      out.append(bytes);
    }
  });
}

std::string normalize_group_key_part(std::string_view text, bool is_artist) {
  std::string folded;
  fold_latin_diacritics(folded, orv::lower_unicode(text));
  // Trimming must precede the article test, or a leading space would hide "the ".
  std::string_view t = orv::trim_unicode(folded);
  if (is_artist) {
    // The article goes while the comma and spaces still mark it off: "The Kites" and "Kites, The"
    // both give "kites". An artist named just "The" has no space after it and stays "the".
    if (t.ends_with(", the")) {
      t.remove_suffix(5);
    } else if (t.starts_with("the ")) {
      t.remove_prefix(4);
    }
  }
  std::string out;
  out.reserve(t.size());
  for_each_char(t, [&](UChar32 c, std::string_view bytes) {
    if (is_letter_or_digit(c)) out.append(bytes);
  });
  return out;
}

std::string make_group_key(std::string_view artist, std::string_view title) {
  if (orv::trim_unicode(artist).empty()) return {};
  std::string key = normalize_group_key_part(artist, true);
  // The parts hold only letters and digits, so the separator cannot occur inside either, and "ab"
  // + "c" stays distinct from "a" + "bc".
  key.push_back(kGroupKeySeparator);
  key += normalize_group_key_part(title, false);
  return key;
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  for (std::string_view word : split_words(text)) {
    if (is_plain_word(word)) continue;
    std::string folded = folded_form(word);
    // A word of punctuation alone folds to nothing; skipping it avoids a doubled space.
    if (folded.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += folded;
  }
  return out;
}

// For the query AB/CD live the result is (("AB/CD"* OR "abcd"*) AND "live"*) OR "abcdlive"*. The
// inner brackets are needed because AND binds tighter than OR in FTS5.
std::string build_fts_query(std::string_view query) {
  const auto words = split_words(query);
  if (words.empty()) return {};
  std::string body;
  std::string whole;
  for (std::string_view word : words) {
    if (!body.empty()) body += " AND ";
    std::string quoted = quoted_prefix(word);
    std::string folded = folded_form(word);
    whole += folded;
    // The folded alternative is left out where it would be empty or only repeat the word. It needs
    // no quote doubling, since folded_form lets no quote through.
    if (is_plain_word(word) || folded.empty() || folded == word) {
      body += quoted;
    } else {
      body += "(" + quoted + " OR \"" + folded + "\"*)";
    }
  }
  if (words.size() >= 2 && !whole.empty()) return "(" + body + ") OR \"" + whole + "\"*";
  return body;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : split_words(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace orv::catalog
