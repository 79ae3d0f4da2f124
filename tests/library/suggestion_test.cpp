/*
 * Checks how an artist, a title and a brand code are guessed from a karaoke file name, and which
 * rule gave the guess. The table cases build an artist index from a short list of spellings with
 * their counts and pass it in with the name. The index tests settle which spelling represents an
 * artist, and the last test takes the same path from a catalog row, where the file name and the
 * known artists come out of the database.
 */
#include "library/suggestion.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library_fixture.hpp"

namespace orv::library {

// GoogleTest finds this overload through the argument's type, so a failed comparison prints the
// fields instead of raw bytes.
void PrintTo(const MetadataSuggestion& s, std::ostream* os) {
  *os << "{" << s.artist << " | " << s.title << " | " << s.manufacturer_code << " | " << s.source
      << "}";
}

namespace {

struct SuggestCase {
  std::string filename;
  // Each pair is a spelling and how often it occurs. With an empty list no name can be matched to
  // a known artist.
  std::vector<std::pair<std::string, std::int64_t>> artists;
  MetadataSuggestion expected;
};

void PrintTo(const SuggestCase& c, std::ostream* os) {
  *os << c.filename;
}

class SuggestFromFilename : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(SuggestFromFilename, GuessesArtistAndTitle) {
  const auto& c = GetParam();
  EXPECT_EQ(suggest_from_filename(c.filename, build_artist_index(c.artists)), c.expected)
      << c.filename;
}

// The last expected field names the rule that split the name, and it stays empty when no artist
// was found, as for "Untitled.mp3". Commas split after the second part: "Last, First, A, B" gives
// "Last, First" and "A, B".
INSTANTIATE_TEST_SUITE_P(
    Names, SuggestFromFilename,
    ::testing::Values(
        SuggestCase{
            "Artist_-_Title_(Karaoke_Version).mp3", {}, {"Artist", "Title", "KV", "parsed"}},
        SuggestCase{"Artist - Title_1234567.mp3", {}, {"Artist", "Title", "KV", "parsed"}},
        SuggestCase{"Artist - Title (2).mp3", {}, {"Artist", "Title", "", "parsed"}},
        SuggestCase{"BAND_-_DON_T_GO.mp3", {}, {"Band", "Don't Go", "", "parsed"}},
        SuggestCase{"I_M_SURE_YOU_RE_RIGHT.mp3", {}, {"", "I'm Sure You're Right", "", ""}},
        // Apostrophes only come back in names that were cleaned of underscores or decorations.
        SuggestCase{"Artist - Don t.mp3", {}, {"Artist", "Don t", "", "parsed"}},
        SuggestCase{
            "SC1234-05 - Artist - Title (Karaoke).mp3", {}, {"Artist", "Title", "SC", "parsed"}},
        SuggestCase{"Artist \u2013 Title.mp3", {}, {"Artist", "Title", "", "separator"}},
        SuggestCase{"Artist -Title.mp3", {}, {"Artist", "Title", "", "separator"}},
        SuggestCase{
            "Last, First, Song Name.mp3", {}, {"Last, First", "Song Name", "", "separator"}},
        SuggestCase{"Last, First, A, B.mp3", {}, {"Last, First", "A, B", "", "separator"}},
        SuggestCase{"Jane Doe Song Title.mp3",
                    {{"Doe, Jane", 2}},
                    {"Doe, Jane", "Song Title", "", "known-artist"}},
        SuggestCase{"Jane Doe Song Title.mp3",
                    {{"Doe, Jane & The Band", 1}},
                    {"Doe, Jane & The Band", "Song Title", "", "known-artist"}},
        // The longest known prefix wins, and at least one word stays for the title.
        SuggestCase{"The Band Plays On.mp3",
                    {{"The", 9}, {"The Band", 1}},
                    {"The Band", "Plays On", "", "known-artist"}},
        SuggestCase{"Madonna.mp3", {{"Madonna", 5}}, {"", "Madonna", "", ""}},
        SuggestCase{"MY_SONG.mp3", {{"Other", 1}}, {"", "My Song", "", ""}},
        SuggestCase{"Untitled.mp3", {}, {"", "Untitled", "", ""}},
        SuggestCase{
            "\u00C9T\u00C9 - \u00C7A VA.mp3", {}, {"\u00C9t\u00E9", "\u00C7a Va", "", "parsed"}}));

TEST(ArtistIndex, KeepsTheMostFrequentSpellingAndTheFirstOnTies) {
  EXPECT_EQ(artist_match_key("Doe, Jane"), "doejane");
  EXPECT_EQ(artist_match_key("DOE-JANE"), "doejane");
  EXPECT_EQ(artist_match_key("Beyonc\u00E9 & Co."), "beyonceco");
  // The three spellings share the key "theband". Five beats three, and of the two with five the
  // earlier one stays.
  auto index = build_artist_index({{"The Band", 3}, {"THE BAND", 5}, {"the band", 5}});
  EXPECT_EQ(index.at("theband").first, "THE BAND");
  const auto s = suggest_from_filename("the band new song.mp3", index);
  EXPECT_EQ(s.artist, "THE BAND");
  EXPECT_EQ(s.title, "New Song");
}

class SuggestArtistTitle : public testing::LibraryTest {};

TEST_F(SuggestArtistTitle, ReadsTheFileNameAndTheCatalogsArtists) {
  add_row("a.mp3", "Doe, Jane", "Known", 1);
  // The empty artist leaves "Doe, Jane" from the other row as the only artist to match.
  add_row("Jane Doe Song Title.mp3", "", "Jane Doe Song Title", 1);
  const auto id =
      testing::q_int(*db, "SELECT id FROM songs WHERE filepath = 'Jane Doe Song Title.mp3'");
  auto s = suggest_artist_title(*db, id);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(
      nlohmann::ordered_json(*s).dump(),
      R"({"artist":"Doe, Jane","title":"Song Title","manufacturer_code":"","source":"known-artist"})");
  // Only two rows were added, so this id is past both of them.
  auto missing = suggest_artist_title(*db, id + 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

}  // namespace
}  // namespace orv::library
