/*
 * Runs the catalog's read functions against a fixture database: search and browse with paging,
 * version listing, lookups by id and path, row reading with JSON output, and the check for missing
 * files. SearchTest puts five songs in first and compares the titles that come back, so order
 * counts as well as content. The other tests add their own songs through add, which also forms
 * version groups, and then break or adjust rows by direct SQL where a scan could not produce the
 * state they need.
 */
#include "catalog/song_queries.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "catalog/versions.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;
using testing::scanned;

std::vector<std::string> titles(const SongSearchPage& page) {
  std::vector<std::string> out;
  for (const auto& s : page.songs) out.push_back(s.title);
  return out;
}

// Each song stands for one way a typed query can differ from the stored text: accents, a slash
// inside a word, an apostrophe, words joined by chance, and words run together in a file name.
class SearchTest : public CatalogTest {
 protected:
  // GoogleTest calls only the most derived SetUp, so the base one has to be called here, before
  // the first add.
  void SetUp() override {
    CatalogTest::SetUp();
    add(scanned("Zoë Park", "Crème Brûlée", "Pop/Zoë Park - Crème Brûlée.mp3"));
    add(scanned("AB/CD", "Thunder Road", "Rock/AB-CD - Thunder Road.mp3"));
    add(scanned("Marla Venn", "Don't Stop", "Pop/Marla Venn - Don't Stop.mp3"));
    add(scanned("Orrin Pell", "Aorbit", "Pop/Orrin Pell - Aorbit.mp3"));
    // The title has two words; only the file name runs them together. It normalises to
    // "blueskymp3", which the prefix query "bluesky" reaches.
    add(scanned("Orrin Pell", "Blue Sky", "Pop/blue_sky.mp3"));
  }

  std::vector<std::string> find(const char* query) {
    auto page = search_songs(*db, query, 1, 50);
    // The message is evaluated only on failure, when error() holds something. A failed search then
    // yields an empty list, so the caller's comparison fails too instead of reading a missing
    // page.
    EXPECT_TRUE(page) << display(page.error());
    return page ? titles(*page) : std::vector<std::string>{};
  }
};

TEST_F(SearchTest, MatchesFoldedJoinedAndPrefixForms) {
  using V = std::vector<std::string>;
  EXPECT_EQ(find("zoe"), V{"Crème Brûlée"});
  EXPECT_EQ(find("creme brul"), V{"Crème Brûlée"});
  EXPECT_EQ(find("Zoë"), V{"Crème Brûlée"});
  EXPECT_EQ(find("ab cd"), V{"Thunder Road"});
  // Found through the joined form of "AB/CD"; "ab cd" above finds the same song from the other
  // side.
  EXPECT_EQ(find("abcd"), V{"Thunder Road"});
  EXPECT_EQ(find("AB/CD thun"), V{"Thunder Road"});
  EXPECT_EQ(find("dont"), V{"Don't Stop"});
  EXPECT_EQ(find("don't"), V{"Don't Stop"});
  EXPECT_EQ(find("bluesky"), V{"Blue Sky"});
  // Operator words are plain words; "a or b" also reaches "aorb..." through the joined form.
  EXPECT_EQ(find("a or b"), V{"Aorbit"});
  // Searched as an ordinary prefix that no song has. Read as an FTS operator it would be a syntax
  // error, which find reports.
  EXPECT_EQ(find("NOT"), V{});
  // The stray quote must be escaped into the term: the result is an empty page, not a failed
  // query.
  EXPECT_EQ(find("\"unbalanced"), V{});
}

TEST_F(SearchTest, BlankQueryBrowsesEverythingInArtistOrder) {
  auto page = search_songs(*db, "   ", 1, 50).value();
  EXPECT_EQ(page.total_count, 5);
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Thunder Road", "Don't Stop", "Aorbit",
                                                    "Blue Sky", "Crème Brûlée"}));
}

TEST_F(CatalogTest, SearchPagesAreClampedAndCounted) {
  for (int i = 0; i < 25; ++i) {
    char title[32];
    // Zero padding makes text order equal number order, so "Song 10" is the eleventh title.
    std::snprintf(title, sizeof title, "Song %02d", i);
    add(scanned("Pager", title, std::string("p/") + title + ".mp3"));
  }
  // The first two fields are the request; page_out and size_out are what the result reports after
  // clamping.
  struct Case {
    std::int64_t page, size;
    std::size_t songs;
    std::int64_t page_out, size_out;
    bool more;
  };
  // Page 3 of size 10 skips 20 of 25 songs and gets 5. Pages below 1 become 1, and sizes are held
  // within 1 to 200. Page 9 is past the end: it stays 9 and comes back empty with the full count.
  // Five pages of 5 end exactly on the last song, so has_more is false there.
  const Case cases[] = {
      {3, 10, 5, 3, 10, false},  {2, 10, 10, 2, 10, true}, {0, 10, 10, 1, 10, true},
      {-3, 10, 10, 1, 10, true}, {1, 0, 1, 1, 1, true},    {1, 500, 25, 1, 200, false},
      {9, 10, 0, 9, 10, false},  {5, 5, 5, 5, 5, false},
  };
  // A word goes through the search and an empty query through browsing; both must page and count
  // alike.
  for (const char* query : {"pager", ""}) {
    for (const auto& c : cases) {
      auto page = search_songs(*db, query, c.page, c.size).value();
      EXPECT_EQ(page.songs.size(), c.songs) << query << " page " << c.page << " size " << c.size;
      EXPECT_EQ(page.total_count, 25);
      EXPECT_EQ(page.page, c.page_out);
      EXPECT_EQ(page.page_size, c.size_out);
      EXPECT_EQ(page.has_more, c.more) << query << " page " << c.page << " size " << c.size;
    }
  }
  EXPECT_EQ(search_songs(*db, "pager", 2, 10).value().songs.front().title, "Song 10");
}

TEST_F(CatalogTest, VersionsShowOnceThroughTheirDefault) {
  // Stored before the songs, so the preference is in place when add forms their group. ZM is the
  // only listed brand and wins over the smaller id a.
  db->exec("INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES ('ZM', 0)");
  const auto a = add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  const auto b = add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  // Case and punctuation drop out of the group key, so this row joins the other two.
  const auto c = add(scanned("MARLA VENN", "Glass!", "c.mp3", "CB"));
  auto browse = search_songs(*db, "", 1, 10).value();
  ASSERT_EQ(browse.songs.size(), 1u);
  EXPECT_EQ(browse.songs[0].id, b);
  auto found = search_songs(*db, "glass", 1, 10).value();
  ASSERT_EQ(found.songs.size(), 1u);
  // Search totals count a group once, while count_songs below counts all three rows.
  EXPECT_EQ(found.total_count, 1);
  EXPECT_EQ(found.songs[0].id, b);
  EXPECT_EQ(count_songs(*db).value(), 3);
  std::vector<std::int64_t> ids;
  const auto versions = get_song_versions(*db, a).value();
  for (const auto& s : versions) ids.push_back(s.id);
  // Asked for through a, which is not the default: the default b still comes first, then a before
  // c.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{b, a, c}));
}

TEST_F(CatalogTest, LookupsByIdAndStoredPathAreExact) {
  const auto id = add(scanned("A", "B", "Folder/Song.mp3"));
  EXPECT_EQ(get_song(*db, id).value()->filepath, "Folder/Song.mp3");
  // An unknown id is a successful lookup with an empty optional, not an error; value() would throw
  // on an error.
  EXPECT_FALSE(get_song(*db, id + 100).value());
  EXPECT_TRUE(get_song_by_filepath(*db, "Folder/Song.mp3").value());
  add(scanned("A", "C", "folder/song2.mp3"));
  EXPECT_FALSE(get_song_by_filepath(*db, "folder/song.mp3").value());
  EXPECT_FALSE(get_song_by_filepath(*db, "Folder\\Song.mp3").value());
}

TEST_F(CatalogTest, RowsReadStrictlyAndSerialiseInColumnOrder) {
  const auto id = add(scanned("Zoë", "Song", "x/Song.mp3"));
  // Replaces the time of insertion with a fixed one, so the JSON below can be compared as text.
  db->exec("UPDATE songs SET date_added = '2024-05-01 10:00:00'");
  const auto song = get_song(*db, id).value().value();
  EXPECT_FALSE(song.cdg_path);
  // ordered_json keeps the order in which keys are added; plain json would sort them by name.
  EXPECT_EQ(nlohmann::ordered_json(song).dump(),
            R"({"id":1,"artist":"Zoë","title":"Song","manufacturer_code":"","disk_number":"",)"
            R"("track_number":"","filename":"Song.mp3","filepath":"x/Song.mp3","format":"mp3g",)"
            R"("cdg_path":null,"version_group_id":0,"is_default_version":true,"play_count":0,)"
            R"("date_added":"2024-05-01 10:00:00"})");
  SongSearchPage page;
  EXPECT_EQ(nlohmann::ordered_json(page).dump(),
            R"({"songs":[],"total_count":0,"page":1,"page_size":1,"has_more":false})");

  add(scanned("Other", "Row", "y.mp3"));
  // SQLite keeps text it cannot convert even in an integer column. Reading must report the column
  // rather than turn the value into 0.
  db->exec("UPDATE songs SET play_count = 'many' WHERE filepath = 'y.mp3'");
  auto listed = get_all_songs_paginated(*db, -1, 0);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, CatalogErrorKind::Database);
  EXPECT_NE(listed.error().message.find("play_count"), std::string::npos);
  // The byte FF is never valid UTF-8. play_count is put right in the same statement, so only the
  // artist can make the read fail.
  db->exec(
      "UPDATE songs SET play_count = 0, artist = CAST(X'FF' AS TEXT) WHERE filepath = 'y.mp3'");
  EXPECT_FALSE(get_all_songs_paginated(*db, -1, 0));
}

TEST_F(CatalogTest, MissingFilesAreFoundUnderTheRootOrByAbsolutePath) {
  const auto root = dir.path() / "lib";
  std::filesystem::create_directories(root / "Pop");
  std::ofstream(root / "Pop" / "here.mp3") << "x";
  std::filesystem::create_directories(root / "AFolder");
  // The audio file exists and only its cdg companion is gone; the song is not reported, as the
  // check looks at filepath alone.
  add(scanned("A", "Here", "Pop/here.mp3", "", "", "", std::string("Pop/gone.cdg")));
  add(scanned("A", "Gone", "Pop/gone.mp3"));
  // This path names an existing folder, which counts as present.
  add(scanned("A", "Dir", "AFolder"));
  add(scanned("A", "Abs", (dir.path() / "elsewhere.mp3").string()));
  auto paths = [](const std::vector<CatalogSong>& songs) {
    std::vector<std::string> out;
    for (const auto& s : songs) out.push_back(s.filepath);
    return out;
  };
  // Without a root a relative path cannot be resolved, so "Pop/gone.mp3" is left out and only the
  // absolute path is reported.
  EXPECT_EQ(paths(find_missing_songs(*db, std::nullopt).value()),
            std::vector<std::string>{(dir.path() / "elsewhere.mp3").string()});
  EXPECT_EQ(paths(find_missing_songs(*db, root).value()),
            (std::vector<std::string>{(dir.path() / "elsewhere.mp3").string(), "Pop/gone.mp3"}));
}

}  // namespace
}  // namespace orv::catalog
