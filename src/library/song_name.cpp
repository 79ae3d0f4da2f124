/*
 * Turns a karaoke file name into code, disc number, track number, artist and title. The extension
 * goes and underscores become spaces, then a code is cut from the front or, failing that, from a
 * bracketed tail. Code-like pieces still in front are dropped next, and what remains is divided at
 * its first " - ". The compiled patterns are shared and read-only; all other state is local to the
 * call.
 */
#include "library/song_name.hpp"

#include <algorithm>
#include <string>

#include "catalog/text_keys.hpp"
#include "core/text.hpp"
#include "library/regex.hpp"
#include "library/unicode_text.hpp"

namespace orv::library {
namespace {

struct CodePatterns {
  // "AB1234-05 - Artist" gives the groups AB, 1234 and 05. The match also takes in the dash after
  // the code, so the rest starts at "Artist".
  Regex leading_full{R"((?i)^([A-Z]{2,4})(\d+)-(\d+)\s*[-]?\s*)"};
  // Has two groups, not three, so take_code must be told that there is no track.
  Regex leading_brand{R"((?i)^([A-Z]{2,4})-(\d+)\s+-\s+)"};
  Regex trailing_paren{R"((?i)\s*\(\s*([A-Z]{2,4})(\d+)-(\d+)\s*\)\s*$)"};
  Regex trailing_bracket{R"((?i)\s*\[\s*([A-Z]{2,4})(\d+)-(\d+)\s*\]\s*$)"};
};

// Compiled on first use (thread-safe static initialisation), read-only afterwards.
const CodePatterns& code_patterns() {
  static const CodePatterns patterns;
  return patterns;
}

constexpr std::string_view kSeparator = " - ";

std::size_t count_separators(std::string_view text) {
  std::size_t n = 0;
  // The search resumes behind the separator just found, so matches never share a space: " - - "
  // counts once.
  for (std::size_t at = text.find(kSeparator); at != std::string_view::npos;
       at = text.find(kSeparator, at + kSeparator.size())) {
    ++n;
  }
  return n;
}

// A leading piece such as "ZZ123", "07" or "SC8125-03" that only carries a code or number.
bool looks_like_code_piece(std::string_view piece) {
  if (piece.empty()) return false;
  bool digit = false;
  for (char c : piece) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if ((c >= 'A' && c <= 'Z') || c == '#' || c == '(' || c == ')' || c == '-' || c == '.' ||
               c == '_') {
      // allowed
    } else {
      return false;  // lower-case letters, spaces, anything non-ASCII
    }
  }
  // Without a digit the piece may be an artist in capitals, such as "ABBA".
  return digit;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void take_code(ParsedSongName& out, std::string_view stem, const RegexMatch& m, bool has_track) {
  out.manufacturer_code = upper_unicode(m.group(stem, 1));
  out.disk_number = std::string(m.group(stem, 2));
  if (has_track) out.track_number = std::string(m.group(stem, 3));
}

}  // namespace

ParsedSongName parse_song_filename(std::string_view file_name) {
  std::string checked;
  if (!is_valid_utf8(file_name)) {
    checked = sanitize_utf8(file_name);
    // The view now points into `checked`, which therefore has to live as long as the function.
    file_name = checked;
  }
  const std::size_t dot = file_name.rfind('.');
  std::string stem(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
  std::replace(stem.begin(), stem.end(), '_', ' ');

  ParsedSongName out;
  std::string work = stem;
  const CodePatterns& p = code_patterns();
  if (auto m = p.leading_full.find(stem)) {
    take_code(out, stem, *m, true);
    work = stem.substr(m->whole.end);
  } else if (auto m2 = p.leading_brand.find(stem)) {
    // "AB-12 - Title" is a title after a brand-like artist, not a code: only a remainder that
    // still holds artist and title makes the prefix a code.
    std::string rest = stem.substr(m2->whole.end);
    if (rest.find(kSeparator) != std::string::npos) {
      take_code(out, stem, *m2, false);
      work = std::move(rest);
    }
  } else {
    auto m3 = p.trailing_paren.find(stem);
    if (!m3) m3 = p.trailing_bracket.find(stem);
    if (m3) {
      take_code(out, stem, *m3, true);
      work = stem.substr(0, m3->whole.start) + stem.substr(m3->whole.end);
    }
  }

  // Two separators are needed so that artist and title remain after a piece is dropped: "U2 - One"
  // has one and keeps "U2" as its artist.
  while (count_separators(work) >= 2) {
    const std::size_t at = work.find(kSeparator);
    const std::string first_raw = work.substr(0, at);
    if (!looks_like_code_piece(trim_unicode(first_raw))) break;
    work.erase(0, at + kSeparator.size());
    if (out.track_number.empty()) {
      // "12-07" is cut behind its last dash and gives track "07"; "07" has no cut and is taken
      // whole; "ZZ123" is not all digits, so it is dropped without setting a track.
      const std::size_t cut = first_raw.find_last_of("-)");
      const std::string_view last = cut == std::string::npos
                                        ? std::string_view(first_raw)
                                        : std::string_view(first_raw).substr(cut + 1);
      if (all_ascii_digits(last)) out.track_number = std::string(last);
    }
  }

  const std::size_t sep = work.find(kSeparator);
  // Without a separator the artist stays empty and the title holds all the text.
  if (sep == std::string::npos) {
    out.title = catalog::collapse_white_space(work);
  } else {
    out.artist = catalog::collapse_white_space(std::string_view(work).substr(0, sep));
    out.title =
        catalog::collapse_white_space(std::string_view(work).substr(sep + kSeparator.size()));
  }
  return out;
}

catalog::SongNameParser song_name_parser() {
  return [](std::string_view name) { return parse_song_filename(name); };
}

}  // namespace orv::library
