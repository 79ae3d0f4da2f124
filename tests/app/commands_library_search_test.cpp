// Catalog search and counts, and the overview figures of the library screen.
#include <gtest/gtest.h>

#include "app/library_command_fixture.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

class LibrarySearch : public LibraryCommands {
 protected:
  // Page and size are passed on exactly as given, signed and 64 bits wide, so the tests can send
  // zero, negative and oversized values.
  ordered_json search(const std::string& query, std::int64_t page, std::int64_t size) {
    return ok_with("search_songs_cmd", {{"query", query}, {"page", page}, {"pageSize", size}});
  }
  // Keeps the order of the result, so comparing the lists checks the sorting too. Each title must
  // be a JSON string, since the conversion throws on null.
  static std::vector<std::string> titles(const ordered_json& songs) {
    std::vector<std::string> out;
    for (const auto& s : songs) out.push_back(s["title"]);
    return out;
  }
  // Songs "T00" .. of one artist, each its own file.
  void add_many(int n) {
    for (int i = 0; i < n; ++i) {
      // The leading zero makes text order equal to the order of adding, as in T07 before T10. This
      // holds for up to 100 songs, since "T100" would sort before "T11".
      const std::string t = (i < 10 ? "T0" : "T") + std::to_string(i);
      add_song({.artist = "Orrin Pell", .title = t, .filepath = t + ".mp3"});
    }
  }
};

TEST_F(LibrarySearch, PagesAreClampedAndEchoed) {
  add_many(7);
  // The first pair is what is sent, and the second is what the answer must report after clamping.
  // The last two describe the page cut from the seven songs.
  struct Case {
    std::int64_t page, size;
    std::int64_t page_used, size_used;
    std::size_t songs;
    bool has_more;
  };
  // Pages are held between 1 and 1,000,000 and sizes between 1 and 100. For page 3 of size 3, six
  // songs come before it, so one is left and nothing follows. A page past the end, such as 4 of
  // size 3, is empty but keeps its number and is not pulled back to the last page.
  const std::vector<Case> cases = {
      {0, 3, 1, 3, 3, true},  {-3, 3, 1, 3, 3, true},     {3, 3, 3, 3, 1, false},
      {4, 3, 4, 3, 0, false}, {1, 500, 1, 100, 7, false}, {1, 0, 1, 1, 1, true},
      {1, -5, 1, 1, 1, true}, {7, 1, 7, 1, 1, false},     {5'000'000, 1, 1'000'000, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " / " + std::to_string(c.size));
    const auto p = search("", c.page, c.size);
    // The keys are gathered in the order they are sent, so a reordered answer fails as well as a
    // missing key.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"songs", "total_count", "page", "page_size", "has_more"}));
    EXPECT_EQ(p["page"], c.page_used);
    EXPECT_EQ(p["page_size"], c.size_used);
    EXPECT_EQ(p["songs"].size(), c.songs);
    EXPECT_EQ(p["has_more"], c.has_more);
    // The total counts every match and not the page, so it stays 7 even where the page is empty.
    EXPECT_EQ(p["total_count"], 7);
  }
}

TEST_F(LibrarySearch, BrowseAndSearchShowBrowseableSongsOnlyWhileTheCountCountsEveryRow) {
  // One version group of three: only its default is browseable.
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "SC", .filepath = "a.zip"});
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "ZM", .filepath = "b.zip"});
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "CB", .filepath = "c.zip"});
  // This count takes in all three versions, unlike the totals of browsing and searching below,
  // which are 1.
  EXPECT_EQ(ok("get_song_count_cmd"), 3);
  // A query of blanks alone is treated as no query, so it browses the catalog.
  const auto browse = search("   ", 1, 10);
  EXPECT_EQ(browse["total_count"], 1);
  ASSERT_EQ(browse["songs"].size(), 1u);
  EXPECT_EQ(browse["songs"][0]["is_default_version"], true);
  // The JSON form of one song: fourteen keys in column order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : browse["songs"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "artist", "title", "manufacturer_code",
                                            "disk_number", "track_number", "filename", "filepath",
                                            "format", "cdg_path", "version_group_id",
                                            "is_default_version", "play_count", "date_added"}));
  // All three rows contain "night", yet the total is 1: the limit to default versions applies to
  // the total too, not just to the rows shown.
  EXPECT_EQ(search("night", 1, 10)["total_count"], 1);
}

TEST_F(LibrarySearch, SearchTextIsMatchedAsWordsNeverAsQuerySyntax) {
  add_song({.artist = "Zoë Park", .title = "Café Rain", .filepath = "a.mp3"});
  add_song({.artist = "Marla Venn", .title = "Glass", .filepath = "b.mp3"});
  // The index ignores accents, so plain "cafe" finds "Café".
  EXPECT_EQ(titles(search("cafe", 1, 10)["songs"]), std::vector<std::string>{"Café Rain"});
  // Case is ignored as well, the words may come from the artist while the title is what is listed,
  // and "pa" is enough to match the start of "Park".
  EXPECT_EQ(titles(search("ZOE pa", 1, 10)["songs"]), std::vector<std::string>{"Café Rain"});
  // Operators, quotes and column filters of the index's query language are plain words here:
  // "OR" must be found as a word, "-" does not exclude, a column name is a word of the text.
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // Every word of the query must be found in the song. "glass OR rain" asks for three words and no
  // song has all of them, while "-glass" comes down to "glass" and finds one. A query with no word
  // in it, such as a lone quote or star, finds nothing; it does not fall back to browsing as a
  // blank query does.
  const std::vector<Case> cases = {
      {"glass OR rain", {}},
      {"-glass", {"Glass"}},
      {"artist:marla", {}},
      {"NEAR(glass rain)", {}},
      {"\"", {}},
      {"*", {}},
      {"a\" OR \"b", {}},
      {"')); DROP TABLE songs; --", {}},
  };
  for (const auto& c : cases) {
    const ordered_json page =
        ok_with("search_songs_cmd", {{"query", c.query}, {"page", 1}, {"pageSize", 10}});
    EXPECT_EQ(titles(page["songs"]), c.found) << c.query;
  }
  // Both songs are still there, so the text that looks like a statement was never run as one.
  EXPECT_EQ(ok("get_song_count_cmd"), 2);
}

TEST_F(LibrarySearch, EachSearchSeesWhatChangedSinceTheLastOne) {
  add_song({.artist = "Orrin Pell", .title = "Rain", .filepath = "a.mp3"});
  EXPECT_EQ(titles(search("rain", 1, 10)["songs"]), std::vector<std::string>{"Rain"});
  add_song({.artist = "Marla Venn", .title = "Rain Dance", .filepath = "b.mp3"});
  // The rows are ordered by artist: Marla Venn's "Rain Dance" comes before Orrin Pell's "Rain",
  // although it was added later.
  EXPECT_EQ(titles(search("rain", 1, 10)["songs"]),
            (std::vector<std::string>{"Rain Dance", "Rain"}));
  // This change goes straight to the database, past the commands. A result kept from the previous
  // search would still show the old order, whereas the artist Zed now puts "Rain Dance" last.
  connection().exec("UPDATE songs SET artist = 'Zed' WHERE filepath = 'b.mp3'");
  const auto page = search("rain", 1, 1);
  EXPECT_EQ(titles(page["songs"]), std::vector<std::string>{"Rain"});
  // One row fits the page but two match, so the total is 2 and there is more to fetch.
  EXPECT_EQ(page["total_count"], 2);
  EXPECT_EQ(page["has_more"], true);
}

TEST_F(LibrarySearch, DatabaseFailuresCarryTheCatalogPrefix) {
  // The lock is held by a temporary and released at the end of the statement, so the command that
  // follows can take it. A folder that does not exist makes opening the database fail, and that
  // failure is answered without the prefix.
  db().lock()->db_path = data_dir() / "missing-folder" / "catalog.db";
  EXPECT_EQ(error("get_song_count_cmd"), "unable to open database file");
  // The real path goes back before the index table is dropped, so the second failure comes from
  // the search query and not from opening the file.
  db().lock()->db_path = db_path();
  connection().exec("DROP TABLE songs_fts");
  const std::string failed =
      error_with("search_songs_cmd", {{"query", "x"}, {"page", 1}, {"pageSize", 5}});
  EXPECT_TRUE(failed.starts_with("Database error: ")) << failed;
}

class LibraryOverview : public LibraryCommands {};

TEST_F(LibraryOverview, StatsCountRowsBlanksGroupsArtistsAndBrands) {
  // An empty catalog gives zeros and an empty brand list, not null or an error.
  EXPECT_EQ(
      ok("get_library_stats_cmd").dump(),
      R"({"total_songs":0,"unparsed":0,"duplicate_groups":0,"distinct_artists":0,"brands":[]})");
  add_song({.artist = "  ", .title = "Blank Artist", .code = "SC", .filepath = "1.mp3"});
  add_song({.artist = "\t", .title = "Tab Artist", .code = "ZM", .filepath = "2.mp3"});
  add_song({.artist = "Moonfall", .title = "One", .code = "ZM", .filepath = "3.mp3"});
  add_song({.artist = "MOONFALL", .title = "One", .code = "SC", .filepath = "4.mp3"});
  add_song({.artist = "Moonfall ", .title = "Two", .code = " ", .filepath = "5.mp3"});
  add_song({.artist = "Orrin", .title = "", .filepath = "6.mp3"});
  // The artist of blanks and the empty title make two unparsed songs; a tab as artist does not
  // count as blank. "Moonfall" and "MOONFALL" with the title "One" form the one duplicate group,
  // so grouping ignores case. Brands run from most songs to fewest; a code of one space is a brand
  // of its own, while the song without a code adds to none.
  EXPECT_EQ(ok("get_library_stats_cmd").dump(),
            R"({"total_songs":6,"unparsed":2,"duplicate_groups":1,"distinct_artists":5,)"
            R"("brands":[["SC",2],["ZM",2],[" ",1]]})");
  // The list holds the same two songs that the "unparsed" figure counts, so the two commands agree
  // on what is blank.
  const auto unparsed = ok("get_unparsed_songs_cmd");
  ASSERT_EQ(unparsed.size(), 2u);
  EXPECT_EQ(unparsed[0]["filename"], "1.mp3");
  EXPECT_EQ(unparsed[1]["filename"], "6.mp3");
}

TEST_F(LibraryOverview, MissingFilesNeedTheFolderForRelativePaths) {
  put("Pop/here.mp3");
  // A folder bearing the name of a song's file counts as present: Folder.mp3 is not in the list of
  // missing files below. What is tested is that the path exists, not that it is a regular file.
  std::filesystem::create_directories(library() / "Folder.mp3");
  const auto gone_abs = (data_dir() / "elsewhere" / "gone.mp3").string();
  add_song({.title = "Here", .filepath = "Pop/here.mp3"});
  add_song({.title = "Gone", .filepath = "Pop/gone.mp3"});
  add_song({.title = "Folder", .filepath = "Folder.mp3"});
  add_song({.title = "Absolute", .filepath = gone_abs});
  // No folder: only the song stored with its whole path can be looked up.
  auto missing = ok("get_missing_files_cmd");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0]["filepath"], gone_abs);
  // From here on there is a folder to resolve relative paths against, so Pop/gone.mp3 can be
  // reported too.
  record_library(library());
  missing = ok("get_missing_files_cmd");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0]["filepath"], gone_abs);  // '/' sorts before 'P'
  EXPECT_EQ(missing[1]["filepath"], "Pop/gone.mp3");
}

TEST_F(LibraryOverview, SyncBatchesAreClampedAndCarryIdsAsText) {
  const auto a = add_song({.artist = "A", .title = "One", .code = "SC", .filepath = "a.zip"});
  add_song({.artist = "A", .title = "One", .code = "ZM", .filepath = "b.zip"});
  add_song({.artist = "B", .title = "Two", .filepath = "c.zip"});
  // A limit of 0 is raised to 1 and an offset of -5 to 0, so exactly the first song comes back.
  // Its id is in quotes, as text.
  EXPECT_EQ(ok_with("get_songs_batch_for_sync", {{"limit", 0}, {"offset", -5}}).dump(),
            R"([{"id":")" + std::to_string(a) + R"(","artist":"A","title":"One"}])");
  // Three rows are stored but two are sent: the second version of "One" is not its group's
  // default.
  EXPECT_EQ(ok_with("get_songs_batch_for_sync", {{"limit", 100000}, {"offset", 0}}).size(), 2u);
  // An offset just past the last of the two songs gives an empty array, so a caller that reads
  // batch after batch can stop there.
  EXPECT_EQ(ok_with("get_songs_batch_for_sync", {{"limit", 10}, {"offset", 2}}),
            ordered_json::array());
}

// The overview answers the database's own words, without the catalog prefix.
TEST_F(LibraryOverview, DatabaseFailuresAnswerTheDatabasesOwnText) {
  record_library(library());  // else the folder rule prepares the catalog file again
  connection().exec("DROP TABLE song_versions; DROP TABLE songs");
  // The whole text is compared, so a prefix put in front of it would fail this test.
  EXPECT_EQ(error("get_library_stats_cmd"), "no such table: songs");
  EXPECT_EQ(error("get_unparsed_songs_cmd"), "no such table: songs");
  EXPECT_EQ(error("get_missing_files_cmd"), "no such table: songs");
  EXPECT_EQ(error_with("get_songs_batch_for_sync", {{"limit", 1}, {"offset", 0}}),
            "no such table: songs");
}

}  // namespace
}  // namespace orv::testing
