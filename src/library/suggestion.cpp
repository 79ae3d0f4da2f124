/*
 * Guesses artist and title from a stored file name by trying ever looser readings. Download
 * decorations are stripped first, then the strict file-name parser runs; if it does not give both
 * parts, its title is split at a loose dash, as a comma form, or behind a known artist. The first
 * reading that works returns and records its kind in `source`. Known artists come from an index
 * keyed by folded letters and digits, built from the song table for each database-backed call.
 */
#include "library/suggestion.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "core/text.hpp"
#include "library/regex.hpp"
#include "library/song_name.hpp"
#include "library/unicode_text.hpp"

namespace orv::library {
namespace {

struct CleaningPatterns {
  // One digit in brackets at the very end, as in "Song (1)"; "Song (12)" does not match.
  Regex copy_marker{R"(\s*\(\d\)\s*$)"};
  Regex karaoke_note{R"((?i)\(\s*[^)]*karaoke[^)]*\))"};
  // At least five digits are required, so a closing year such as "1999" stays in the title.
  Regex long_number{R"([\s_]\d{5,}\s*$)"};
  // White space is needed on at least one side of the hyphen or en dash, so "Artist- Title" splits
  // and "Re-do" does not.
  Regex loose_separator{"\\s+[-\u2013]\\s*|\\s*[-\u2013]\\s+"};
};

const CleaningPatterns& cleaning_patterns() {
  static const CleaningPatterns patterns;
  return patterns;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from,
                       std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

// Text written all in one case (typical of downloads) gets title case; mixed case is the
// author's and stays.
std::string repair_case(std::string_view text) {
  bool lower = false;
  bool upper = false;
  bool letter = false;
  for_each_code_point(text, [&](char32_t cp) {
    if (!is_unicode_alphabetic(cp)) return;
    letter = true;
    lower = lower || is_unicode_lowercase(cp);
    upper = upper || is_unicode_uppercase(cp);
  });
  // Text without letters has no case to repair. "HELLO WORLD" goes on to become "Hello World",
  // while "McCoy" holds both cases and is returned as it is.
  if (!letter || (lower && upper)) return std::string(text);
  std::string out;
  for (auto word : split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(capitalize_word(word));
  }
  return out;
}

// Underscores and spaces stand in for apostrophes in downloaded names: "DON T" -> "DON'T".
std::string restore_apostrophes(std::string_view text) {
  std::vector<std::string> out;
  for (auto word : split_white_space(text)) {
    if (!out.empty()) {
      const std::string w = lower_unicode(word);
      const std::string last = lower_unicode(out.back());
      // The suffixes s, m, d, re, ve and ll need a previous word of at least two bytes, which
      // leaves "A D" alone; "I" is let through by its own rule. A lone "t" joins only after an n:
      // "DON T STOP" gives "DON'T STOP".
      const bool join =
          ((w == "s" || w == "m" || w == "d" || w == "re" || w == "ve" || w == "ll") &&
           out.back().size() >= 2) ||
          (last == "i" && (w == "m" || w == "d" || w == "ll" || w == "ve")) ||
          (w == "t" && last.ends_with('n')) || (last == "y" && w == "all");
      if (join) {
        out.back() += "'";
        out.back().append(word);
        continue;
      }
    }
    out.emplace_back(word);
  }
  std::string joined;
  for (const auto& w : out) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(w);
  }
  return joined;
}

std::string finish_artist(std::string_view artist) {
  std::string s(artist);
  // Closes the gap before a comma: "Doe , Jane" becomes "Doe, Jane".
  for (std::size_t at = s.find(" ,"); at != std::string::npos; at = s.find(" ,", at)) {
    s.erase(at, 1);
  }
  return repair_case(catalog::collapse_white_space(s));
}

std::string finish_title(std::string_view title, bool cleaned) {
  std::string s = catalog::collapse_white_space(title);
  // Must come before the case repair: "DON T" joins to "DON'T" and is then cased as one word,
  // "Don't". The other way round, "T" would be capitalised by itself and give "Don'T".
  if (cleaned) s = restore_apostrophes(s);
  return repair_case(s);
}

void insert_artist(ArtistIndex& index, const std::string& key, const std::string& artist,
                   std::int64_t count) {
  // A name made only of punctuation has an empty key; stored, such names would all share one
  // entry.
  if (key.empty()) return;
  auto [it, inserted] = index.try_emplace(key, artist, count);
  if (!inserted && count > it->second.second) it->second = {artist, count};
}

// "Doe, Jane" -> "Jane Doe".
std::string swap_comma(std::string_view text) {
  // The text must hold a comma, which both callers check first. The first comma is the one that
  // splits.
  const std::size_t comma = text.find(',');
  const std::string_view before = trim_unicode(text.substr(0, comma));
  const std::string_view after = trim_unicode(text.substr(comma + 1));
  return std::string(after) + " " + std::string(before);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MetadataSuggestion& s) {
  j = nlohmann::ordered_json::object();
  j["artist"] = s.artist;
  j["title"] = s.title;
  j["manufacturer_code"] = s.manufacturer_code;
  j["source"] = s.source;
}

std::string artist_match_key(std::string_view text) {
  std::string folded;
  catalog::fold_latin_diacritics(folded, lower_unicode(text));
  std::string key;
  std::size_t i = 0;
  while (i < folded.size()) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(folded, i);
    // Copies the character's own bytes, from `at` to the advanced `i`, so nothing is encoded
    // again.
    if (is_unicode_alphabetic(cp) || is_unicode_numeric(cp)) key.append(folded, at, i - at);
  }
  return key;
}

ArtistIndex build_artist_index(const std::vector<std::pair<std::string, std::int64_t>>& rows) {
  ArtistIndex index;
  for (const auto& [artist, count] : rows) {
    insert_artist(index, artist_match_key(artist), artist, count);
    if (artist.find(',') != std::string::npos) {
      insert_artist(index, artist_match_key(swap_comma(artist)), artist, count);
    }
    // "Doe, Jane & Band" gets the keys "doejaneband" and "janebanddoe" above, and here "janedoe"
    // from the part before the ampersand. All three lead to the stored spelling.
    if (const std::size_t amp = artist.find(" & "); amp != std::string::npos) {
      const std::string_view lead = std::string_view(artist).substr(0, amp);
      if (lead.find(',') != std::string_view::npos) {
        insert_artist(index, artist_match_key(swap_comma(lead)), artist, count);
      }
    }
  }
  return index;
}

MetadataSuggestion suggest_from_filename(std::string_view filename, const ArtistIndex& index) {
  const CleaningPatterns& p = cleaning_patterns();
  std::string checked;
  if (!is_valid_utf8(filename)) {
    checked = sanitize_utf8(filename);
    filename = checked;
  }
  const std::size_t dot = filename.rfind('.');
  std::string text(dot == std::string_view::npos ? filename : filename.substr(0, dot));
  // Has to be read before the next line replaces the underscores. It later decides whether
  // apostrophes are restored.
  const bool underscores = text.find('_') != std::string::npos;
  std::replace(text.begin(), text.end(), '_', ' ');
  // Goes first because the number pattern is tied to the end of the text: "Song 123456 (1)" has to
  // become "Song 123456" before its number can match.
  text = p.copy_marker.remove_first(text);
  bool decorated = false;
  if (p.karaoke_note.is_match(text)) {
    // A space is put in so that the words on both sides do not run together; the collapse below
    // removes any surplus.
    text = p.karaoke_note.replace_all(text, " ");
    decorated = true;
  }
  if (p.long_number.is_match(text)) {
    text = p.long_number.remove_first(text);
    decorated = true;
  }
  text = catalog::collapse_white_space(text);

  // The parser cuts at the last dot, and the real extension is already gone. The added ".zip" is
  // what it cuts, so "Mr. Song" is not shortened to "Mr".
  const ParsedSongName parsed = parse_song_filename(text + ".zip");
  MetadataSuggestion out;
  out.manufacturer_code = parsed.manufacturer_code;
  // A code found in the name takes precedence. A copy marker or underscores alone do not lead
  // here.
  if (out.manufacturer_code.empty() && decorated) out.manufacturer_code = "KV";
  const bool cleaned = underscores || decorated;
  const std::string& title = parsed.title;

  if (!parsed.artist.empty() && !title.empty()) {
    out.artist = finish_artist(parsed.artist);
    out.title = finish_title(title, cleaned);
    out.source = "parsed";
    return out;
  }
  if (auto m = p.loose_separator.find(title)) {
    const std::string_view before = std::string_view(title).substr(0, m->whole.start);
    const std::string_view after = std::string_view(title).substr(m->whole.end);
    // A dash with nothing on one side, as in "- Title", is no split, and the next readings are
    // tried.
    if (!trim_unicode(before).empty() && !trim_unicode(after).empty()) {
      out.artist = finish_artist(before);
      out.title = finish_title(after, cleaned);
      out.source = "separator";
      return out;
    }
  }
  {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = title.find(',', start);
      pieces.push_back(trim_unicode(std::string_view(title).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    const bool none_empty =
        std::none_of(pieces.begin(), pieces.end(), [](std::string_view s) { return s.empty(); });
    // Two pieces could simply be a title with a comma, so three are required. "Doe, Jane, One,
    // Two" gives the artist "Doe, Jane" and the title "One, Two".
    if (pieces.size() >= 3 && none_empty) {
      std::string rest;
      for (std::size_t i = 2; i < pieces.size(); ++i) {
        if (!rest.empty()) rest += ", ";
        rest.append(pieces[i]);
      }
      out.artist = finish_artist(std::string(pieces[0]) + ", " + std::string(pieces[1]));
      out.title = finish_title(rest, cleaned);
      out.source = "separator";
      return out;
    }
  }
  const auto words = split_white_space(title);
  if (words.size() >= 2) {
    // Tries the longest lead first, so "jane doe song" finds "janedoe" before "jane". Starting at
    // one less than the word count leaves a word for the title, and eight words is the upper
    // limit.
    for (std::size_t k = std::min<std::size_t>(words.size() - 1, 8); k >= 1; --k) {
      const std::string key = artist_match_key(join_words(words, 0, k));
      if (key.empty()) continue;
      if (auto it = index.find(key); it != index.end()) {
        // Takes the catalog's spelling unchanged, without the artist clean-up used above.
        out.artist = it->second.first;
        out.title = finish_title(join_words(words, k, words.size()), cleaned);
        out.source = "known-artist";
        return out;
      }
    }
  }
  // No reading worked: artist and source stay empty and the whole text becomes the title.
  out.title = finish_title(title, cleaned);
  return out;
}

std::expected<MetadataSuggestion, catalog::CatalogError> suggest_artist_title(
    catalog::Connection& db, std::int64_t song_id) {
  return catalog::sql::catching([&] {
    std::string filename;
    {
      // The inner scope finalises this statement before the next query is prepared.
      SQLite::Statement st(db, "SELECT filename FROM songs WHERE id = ?1");
      st.bind(1, song_id);
      if (!st.executeStep()) catalog::sql::fail_db(std::string(catalog::kNoRows));
      filename = catalog::sql::get_text(st, 0);
    }
    std::vector<std::pair<std::string, std::int64_t>> rows;
    {
      // Gives one row per exact spelling. Artists that are NULL or only spaces are left out, since
      // TRIM of NULL is NULL and fails the test.
      SQLite::Statement st(db,
                           "SELECT artist, COUNT(*) FROM songs\n"
                           "WHERE TRIM(artist) != '' GROUP BY artist");
      while (st.executeStep()) {
        rows.emplace_back(catalog::sql::get_text(st, 0), catalog::sql::get_int(st, 1));
      }
    }
    return suggest_from_filename(filename, build_artist_index(rows));
  });
}

}  // namespace orv::library
