#pragma once
// The text keys behind version grouping and search. Both keys are stored in `songs`, so these
// rules are part of the data: changing them means re-running the backfills.
#include <string>
#include <string_view>

namespace orv::catalog {

// The unit separator between the artist and title parts of a group key.
inline constexpr char kGroupKeySeparator = '\x1F';

// Appends `text` to `out`, turning accented lower-case Latin letters into ASCII (ß -> ss, æ -> ae,
// é -> e, ...). Upper-case letters pass unchanged, so callers lower-case first.
void fold_latin_diacritics(std::string& out, std::string_view text);

// One side of a group key: lower-cased, folded, trimmed, on the artist side stripped of one
// leading "the " or trailing ", the", then reduced to letters and digits.
std::string normalize_group_key_part(std::string_view text, bool is_artist);

// "{artist part}\x1F{title part}", or "" when the artist is blank (such songs never group).
std::string make_group_key(std::string_view artist, std::string_view title);

// The extra search words of `songs.search_norm`: joined or folded forms of the words that carry
// punctuation, symbols or non-ASCII letters ("AB/CD" -> "abcd"); plain ASCII words add nothing.
std::string normalize_search_text(std::string_view text);

// The FTS5 MATCH text for what the operator typed: every word a quoted prefix phrase (with its
// folded form as an alternative), joined by AND, and for several words the whole query run
// together as a further alternative. "" when the query holds no word.
std::string build_fts_query(std::string_view query);

// Splits at runs of Unicode white space and joins the pieces with single spaces.
std::string collapse_white_space(std::string_view text);

}  // namespace orv::catalog
