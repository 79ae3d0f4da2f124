// Other hosts' history as text: the delimiter vote, header synonyms, quoted fields, counts,
// dates, song-per-line lists, the encodings the files come in, and the refusals.
#include "history/delimited_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/text_decoding.hpp"

namespace orv::history {
namespace {

using Plays = std::vector<ImportedPlay>;

// Follows imported text from raw bytes to plays: decode_history_text turns a file's bytes into
// UTF-8, and parse_delimited_text turns that text into a label and a list of plays, or an error.
// The large table tests the parser on text that is already decoded, the encoding test chains both
// steps, and the last test looks at the decoder alone. play() builds the expected values and takes
// singer, artist, title in that order, while many of the texts have the title before the artist. A
// date or count left out means an empty date and a count of 1.
ImportedPlay play(std::string singer, std::string artist, std::string title,
                  std::string played_at = "", std::int64_t count = 1) {
  return {std::move(singer), std::move(artist), std::move(title), std::move(played_at), count};
}

// One text and what must come of it. The plays are compared only when a label is set, the error
// only when it is empty, so a row fills in one or the other.
struct Case {
  const char* name;
  std::string text;
  // Passed on as it is; {} means that the caller knows no singer, so the text needs a singer
  // column.
  std::optional<std::string> default_singer;
  std::string label;  // empty: an error is expected, `error` holds it
  Plays plays;
  std::string error;
};

// The delimiter is voted on by the header: two pipes beat one comma, a semicolon beats a comma at
// one each, and with no delimiter at all the line counts as a single pipe-separated column. A
// missing title is reported before a missing singer, so "Foo,Bar" gives the title error. Without a
// usable header, a default singer turns the text into a song list, split at the first " - ": "A -
// B - C" is artist A, title "B - C".
TEST(DelimitedHistory, TableOfTexts) {
  // Quotes may open inside a field: Ab"c,d"e reads as "Abc,de", its comma kept. A quoted field
  // closed on a later line keeps the line feed, while a quote in mid-field or never closed ends
  // with its line. Counts must be whole numbers, with a sign allowed: +3 is 3 and -2 stays -2, but
  // 3.0, "three", an empty field and a missing one all give 1.
  const std::vector<Case> cases = {
      {"comma header with three values",
       "Singer,Song,Artist\nAnn,Waterloo,Abba\n",
       {},
       "CSV export",
       {play("Ann", "Abba", "Waterloo")}},
      {"tab header, date and count columns",
       "Stage Name\tSong Title\tTimes Sung\tLast Performed\r\nAnn\tWaterloo\t3\t2024-03-02\r\n",
       {},
       "TSV export",
       {play("Ann", "", "Waterloo", "2024-03-02", 3)}},
      {"synonyms in any case with hyphens and underscores",
       "stage_name;SONG-TITLE;Artist_Name;DATE-LAST-PERFORMED;play count\nAnn;Waterloo;Abba;x;+3\n",
       {},
       "semicolon-separated export",
       {play("Ann", "Abba", "Waterloo", "x", 3)}},
      {"a comma and a semicolon tie: the semicolon wins and no title is found",
       "Singer;Title,Artist\nAnn;Waterloo,Abba\n",
       {},
       "",
       {},
       std::string(kNoTitleColumn)},
      {"one comma and two pipes is pipe-separated",
       "Singer|Title|Artist,Extra\nAnn|Waterloo|Abba,x\n",
       {},
       "pipe-separated export",
       {play("Ann", "", "Waterloo")}},
      {"no delimiter: one pipe-separated column, no title",
       "Singer\nAnn\n",
       {},
       "",
       {},
       std::string(kNoTitleColumn)},
      {"title but no singer",
       "Title,Artist\nWaterloo,Abba\n",
       {},
       "",
       {},
       std::string(kNoSingerColumn)},
      {"neither: the title is reported", "Foo,Bar\nx,y\n", {}, "", {}, std::string(kNoTitleColumn)},
      {"\"played\" is a date, \"plays\" a count",
       "Singer,Title,Played,Plays\nAnn,T,yesterday,4\n",
       {},
       "CSV export",
       {play("Ann", "", "T", "yesterday", 4)}},
      {"quoted fields",
       "Singer,Title,Artist\n\"Smith, Ann\",\"Say \"\"Hi\"\"\",Ab\"c,d\"e\n",
       {},
       "CSV export",
       {play("Smith, Ann", "Abc,de", "Say \"Hi\"")}},
      {"a quote closing before the end of the line",
       "Singer,Title\nAnn,\"Water\"loo, x\n",
       {},
       "CSV export",
       {play("Ann", "", "Waterloo")}},
      {"a quoted field across lines keeps its line feed",
       "Singer\tTitle\r\nAnn\t\"Line one\nLine two\"\r\n\t\r\nBob\t \"T\"\r\n",
       {},
       "TSV export",
       {play("Ann", "", "Line one\nLine two"), play("Bob", "", "T")}},
      {"a quote in the middle of a field, or one never closed, ends with its line",
       "Singer,Title\nAnn,12\" Mix\nBob,\"Heroes\nCy,T\n",
       {},
       "CSV export",
       {play("Ann", "", "12 Mix"), play("Bob", "", "Heroes"), play("Cy", "", "T")}},
      {"counts",
       "Singer,Title,Count\nA,1,3\nA,2,+3\nA,3,-2\nA,4,3.0\nA,5,three\nA,6,\nA,7\n",
       {},
       "CSV export",
       {play("A", "", "1", "", 3), play("A", "", "2", "", 3), play("A", "", "3", "", -2),
        play("A", "", "4"), play("A", "", "5"), play("A", "", "6"), play("A", "", "7")}},
      {"short rows: no title skips, no date keeps",
       "Singer,Title,Artist,Date\nAnn\nBob,T,B\n",
       {},
       "CSV export",
       {play("Bob", "B", "T")}},
      {"empty singer or title skips the row; a default singer does not fill a singer column",
       "Singer,Title\n,Waterloo\nAnn,\n  \nBob,Fernando\n",
       std::string("Folder Singer"),
       "CSV export",
       {play("Bob", "", "Fernando")}},
      {"a singer column is optional with a default singer",
       "Title,Artist\nWaterloo,Abba\n",
       std::string("Ann"),
       "CSV export",
       {play("Ann", "Abba", "Waterloo")}},
      {"leading blank lines before the header",
       "\n  \nSinger,Title\nAnn,T\n",
       {},
       "CSV export",
       {play("Ann", "", "T")}},
      {"song-per-line list with a default singer, its first line included",
       "Abba - Waterloo\n\nFernando\nA - B - C\n",
       std::string("Ann"),
       "song-per-line list",
       {play("Ann", "Abba", "Waterloo"), play("Ann", "", "Fernando"), play("Ann", "A", "B - C")}},
      {"only blank lines", "\n \t\r\n\n", {}, "", {}, std::string(kEmptyFile)},
      {"carriage returns alone: the whole file is the header",
       "Singer,Title\rAnn,T\r",
       {},
       "",
       {},
       std::string(kNoTitleColumn)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_delimited_text(c.text, c.default_singer);
    // ASSERT_FALSE returns from the whole test, so an unexpected success here also keeps the later
    // rows from running; the EXPECT lines let the loop go on.
    if (c.label.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->label, c.label);
    // Order counts: the plays must come in the order of the lines, with skipped rows leaving no
    // gap.
    EXPECT_EQ(read->plays, c.plays);
  }
}

// Spaces around a field go, also those outside its quotes, and a comma inside quotes belongs to
// the field. Two commas in a row give an empty field, so later columns keep their positions.
TEST(DelimitedHistory, FieldsAreTrimmedAndQuotesNeverSpanTheDelimiter) {
  EXPECT_EQ(split_delimited_fields("  a , \"b,c\" ,,d  ", ','),
            (std::vector<std::string>{"a", "b,c", "", "d"}));
  // An empty line is one empty field, not none.
  EXPECT_EQ(split_delimited_fields("", ','), (std::vector<std::string>{""}));
  // An open quote takes the rest of the line with it, comma included.
  EXPECT_EQ(split_delimited_fields("\"open, never closed", ','),
            (std::vector<std::string>{"open, never closed"}));
}

// Writes each code unit byte by byte, so the result does not depend on the byte order of the
// machine: U+00EB becomes EB 00 in little endian and 00 EB in big endian.
std::string utf16(const std::u16string& text, bool little_endian, bool mark) {
  std::string out;
  auto put = [&](char16_t u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    // The braces matter: they make a string of these two characters, zero bytes included, while
    // parentheses would read the first one as a length.
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  };
  // The mark takes the same path as the text and so comes out as FF FE or FE FF to match it.
  if (mark) put(0xFEFF);
  for (char16_t u : text) put(u);
  return out;
}

TEST(DelimitedHistory, TheSameTableInEveryEncodingGivesTheSamePlays) {
  // This literal and the UTF-16 one below must spell the same table, as a single expected list
  // serves them all.
  const std::string utf8 = "Singer,Title,Artist\nZo\u00eb,Caf\u00e9 \u266b,Beyonc\u00e9\n";
  const std::u16string u16 = u"Singer,Title,Artist\nZo\u00eb,Caf\u00e9 \u266b,Beyonc\u00e9\n";
  const Plays expected{play("Zo\u00eb", "Beyonc\u00e9", "Caf\u00e9 \u266b")};
  const std::vector<std::pair<const char*, std::string>> files = {
      {"UTF-8", utf8},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8},
      {"UTF-16 LE with a mark", utf16(u16, true, true)},
      {"UTF-16 BE with a mark", utf16(u16, false, true)},
      {"UTF-16 LE without a mark", utf16(u16, true, false)},
      {"UTF-16 BE without a mark", utf16(u16, false, false)},
  };
  // The last two files have no mark, so their encoding and byte order must be found from the bytes
  // alone.
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto read = parse_delimited_text(decode_history_text(bytes), std::nullopt);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->plays, expected);
  }
  // A legacy single-byte export (no musical note in Windows-1252).
  auto legacy = parse_delimited_text(
      decode_history_text("Singer,Title,Artist\nZo\xEB,Caf\xE9,Beyonc\xE9\n"), std::nullopt);
  ASSERT_TRUE(legacy);
  // EB and E9 would each open a multi-byte sequence in UTF-8, but a comma or a line feed follows,
  // so the bytes are read as Windows-1252, where they are the same two accented letters.
  EXPECT_EQ(legacy->plays, (Plays{play("Zo\u00eb", "Beyonc\u00e9", "Caf\u00e9")}));
}

// Strings with zero bytes are built with an explicit length, as a plain literal would end at the
// first zero. In the 7-byte one, two bytes are the mark, four spell "ok" and the last has no
// partner. In the 6-byte one, D800 is a high surrogate followed by an "a", so it becomes U+FFFD
// and the "a" survives. A single good multi-byte sequence keeps a text UTF-8, with the stray FF
// replaced.
TEST(TextDecoding, MarksInvalidSequencesAndOddBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    TextEncoding encoding;
  };
  const std::vector<Case> cases = {
      {"empty", "", "", TextEncoding::Utf8},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFok", "ok", TextEncoding::Utf8},
      {"UTF-16 LE odd last byte dropped", std::string("\xFF\xFEo\0k\0!", 7), "ok",
       TextEncoding::Utf16Le},
      {"UTF-16 BE unpaired surrogate", std::string("\xFE\xFF\xD8\x00\0a", 6), "\uFFFDa",
       TextEncoding::Utf16Be},
      {"bad UTF-8 among good multi-byte UTF-8 stays UTF-8", "caf\xC3\xA9 \xFF", "caf\u00e9 \uFFFD",
       TextEncoding::Utf8},
      {"no UTF-8 at all: Windows-1252", "\x93quoted\x94 \x80", "\u201cquoted\u201d \u20ac",
       TextEncoding::Windows1252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_history_text(c.bytes), c.text);
    // Checked apart from the text, because an empty or plain ASCII result would look the same
    // under several encodings.
    EXPECT_EQ(detect_history_encoding(c.bytes).encoding, c.encoding);
  }
}

}  // namespace
}  // namespace orv::history
