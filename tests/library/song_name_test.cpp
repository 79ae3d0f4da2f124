#include "library/song_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orv::catalog {
void PrintTo(const ParsedSongName& p, std::ostream* os) {
  *os << "{" << p.artist << " | " << p.title << " | " << p.manufacturer_code << " | "
      << p.disk_number << " | " << p.track_number << "}";
}
}  // namespace orv::catalog

namespace orv::library {
namespace {

struct NameCase {
  std::string file_name;
  ParsedSongName expected;  // artist, title, code, disc, track
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.file_name;
}

class ParseSongFilename : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParseSongFilename, YieldsTheFiveFields) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_song_filename(c.file_name), c.expected) << c.file_name;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ParseSongFilename,
    ::testing::Values(
        NameCase{"AB1234-05 - Artist - Title.mp3", {"Artist", "Title", "AB", "1234", "05"}},
        NameCase{"ab1234-05 Artist - Title.mp3", {"Artist", "Title", "AB", "1234", "05"}},
        NameCase{"AB-1234 - Artist - Title.mp3", {"Artist", "Title", "AB", "1234", ""}},
        // The brand-dash-number prefix only counts when artist and title follow it.
        NameCase{"AB-12 - Title.mp3", {"AB-12", "Title", "", "", ""}},
        NameCase{"Artist - Title (AB1234-05).mp3", {"Artist", "Title", "AB", "1234", "05"}},
        NameCase{"Artist - Title [AB1234-05].mp3", {"Artist", "Title", "AB", "1234", "05"}},
        NameCase{"artist - title [ab12-3 ].MP3", {"artist", "title", "AB", "12", "3"}},
        // A leading code wins and the bracketed one stays in the title.
        NameCase{"AB1-2 Artist - Title (XY1234-05).mp3",
                 {"Artist", "Title (XY1234-05)", "AB", "1", "2"}},
        NameCase{"ZZ123 - 07 - Artist - Title.mp3", {"Artist", "Title", "", "", "07"}},
        NameCase{"Q7 - Song - Live.mp3", {"Song", "Live", "", "", ""}},
        NameCase{"BAND - Song - Live.mp3", {"BAND", "Song - Live", "", "", ""}},
        NameCase{"Artist - Title - Live.mp3", {"Artist", "Title - Live", "", "", ""}},
        NameCase{"Artist_-_Title.mp3", {"Artist", "Title", "", "", ""}},
        NameCase{"Artist-Title.mp3", {"", "Artist-Title", "", "", ""}},
        NameCase{"Mr. Title.mp3", {"", "Mr. Title", "", "", ""}},
        NameCase{"Mr. Title", {"", "Mr", "", "", ""}},
        NameCase{"AB1234-05.mp3", {"", "", "AB", "1234", "05"}}, NameCase{"", {"", "", "", "", ""}},
        NameCase{".mp3", {"", "", "", "", ""}},
        NameCase{"  Artist   Name  -  Title  .mp3", {"Artist Name", "Title", "", "", ""}}));

// \d is any decimal digit and \s any White_Space character, so these decide the code patterns.
INSTANTIATE_TEST_SUITE_P(
    Unicode, ParseSongFilename,
    ::testing::Values(
        NameCase{"AB\u0661\u0662\u0663-\u0660\u0665 - Artist - Title.mp3",
                 {"Artist", "Title", "AB", "\u0661\u0662\u0663", "\u0660\u0665"}},
        NameCase{"Artist - Title (SC\uFF18\uFF11-\uFF10\uFF13).mp3",
                 {"Artist", "Title", "SC", "\uFF18\uFF11", "\uFF10\uFF13"}},
        // NEL (U+0085) and the ideographic space are white space on both sides of the dash.
        NameCase{"AB-1234\u0085-\u3000Artist - Title.mp3", {"Artist", "Title", "AB", "1234", ""}},
        NameCase{"AB-1234\u00A0-\u00A0Artist - Title.mp3", {"Artist", "Title", "AB", "1234", ""}},
        // Case-insensitive by Unicode folding: the long s folds to s and upper-cases to S.
        NameCase{"\u017Fc12-3 - Artist - Title.mp3", {"Artist", "Title", "SC", "12", "3"}},
        NameCase{"\u00C9t\u00E9 - Caf\u00E9\u2003Cr\u00E8me.mp3",
                 {"\u00C9t\u00E9", "Caf\u00E9 Cr\u00E8me", "", "", ""}},
        // Codes of five letters are not brand codes.
        NameCase{"ABCDE12-3 Artist - Title.mp3", {"ABCDE12-3 Artist", "Title", "", "", ""}}));

TEST(ParseSongFilenameText, IllFormedBytesBecomeReplacementCharacters) {
  const auto p = parse_song_filename("Art\xFFist - Ti\xC3tle.mp3");
  EXPECT_EQ(p.artist, "Art\uFFFDist");
  EXPECT_EQ(p.title, "Ti\uFFFDtle");
}

TEST(ParseSongFilenameText, IsSafeFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto p = parse_song_filename("SC" + std::to_string(i) + "-05 - Artist - Title.mp3");
        if (p.disk_number != std::to_string(i) || p.artist != "Artist") ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace orv::library
