// The host's catalog reads on a real SQLite file: matching phone requests to songs, and the
// search behind library browsing with whatever a phone types.
#include "hostlink/catalog_lookups.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"

namespace orv::hostlink {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives each test its own folder with a fresh seven-song catalog. The rows are chosen so that the
// default version, the lowest id and the path order point to different files.
class CatalogLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number and the test's name keep runs at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("orv-hostlink-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    db_path_ = dir_ / "karaoke_catalog.db";
    auto db = catalog::open_connection(db_path_);
    ASSERT_TRUE(db);
    // Creates the songs table, so it has to come before the first add.
    ASSERT_TRUE(catalog::init_catalog_db(*db));
    // id, artist, title, filepath, group, default
    add(*db, 1, "ABBA", "Waterloo", "abba/waterloo.zip", 0, 0);
    add(*db, 2, "Queen", "Bohemian Rhapsody", "queen/bohemian-sc.zip", 7, 0);
    // Group 7's default has the higher id, so a lookup that took the lowest would give id 2.
    add(*db, 3, "Queen", "Bohemian Rhapsody", "queen/bohemian-dk.zip", 7, 1);
    // Group 9 has no default. Its lower id has the later path, africa-2, which tells a choice by
    // id from one by path.
    add(*db, 4, "Toto", "Africa", "toto/africa-2.zip", 9, 0);
    add(*db, 5, "Toto", "Africa", "toto/africa-1.zip", 9, 0);
    add(*db, 6, "Beyoncé", "Halo", "beyonce/halo.zip", 0, 0);
    add(*db, 7, "Queen", "Don't Stop Me Now", "queen/dont-stop.zip", 0, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Ids are given explicitly because the tests refer to songs by number; the file name is taken
  // from the path's last part.
  static void add(catalog::Connection& db, int id, const char* artist, const char* title,
                  const char* path, int group, int is_default) {
    SQLite::Statement st(db,
                         "INSERT INTO songs (id, artist, title, filename, filepath, "
                         "version_group_id, is_default_version) VALUES (?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, id);
    st.bind(2, artist);
    st.bind(3, title);
    st.bind(4, fs::path(path).filename().string());
    st.bind(5, path);
    st.bind(6, group);
    st.bind(7, is_default);
    st.exec();
  }

  fs::path dir_;
  fs::path db_path_;
};

TEST_F(CatalogLookups, MatchesPhoneRequestsToLibrarySongs) {
  struct Case {
    const char* name;
    std::int64_t id;
    std::string artist, title;
    // The song found, or a placeholder with an empty path and a title that says it is not in the
    // library.
    CatalogMatch want;
    std::string log;  // "" for none
  };
  // The id is tried first and kept only if artist and title agree with it; otherwise the name
  // decides. Id 1 asked for as Queen's song finds Waterloo, is rejected, and the name then leads
  // to id 3. With a blank title there is nothing to compare, so the id alone counts.
  const Case cases[] = {
      {"id agrees up to case and blanks",
       1,
       "  abba ",
       "WATERLOO  ",
       {"abba/waterloo.zip", "Waterloo", "ABBA"},
       ""},
      {"id of another song: by name, default version first",
       1,
       "queen",
       "bohemian rhapsody",
       {"queen/bohemian-dk.zip", "Bohemian Rhapsody", "Queen"},
       "hostlink: Request id 1 resolved to Some(\"ABBA - Waterloo\") but singer asked for "
       "'queen - bohemian rhapsody'; re-resolving by name\n"},
      {"no default version: the lowest id",
       99,
       "Toto",
       "Africa",
       {"toto/africa-2.zip", "Africa", "Toto"},
       "hostlink: Request id 99 resolved to None but singer asked for 'Toto - Africa'; "
       "re-resolving by name\n"},
      {"accents differ in case: no match",
       99,
       "BEYONCÉ",
       "Halo",
       {"", "Halo (not in library)", "BEYONCÉ"},
       "hostlink: Request id 99 resolved to None but singer asked for 'BEYONCÉ - Halo'; "
       "re-resolving by name\nhostlink: Request for song id 99 not found in local catalog\n"},
      {"blank title skips the name check",
       42,
       " Nobody ",
       "   ",
       {"", "Unknown song (id 42 not in library)", "Nobody"},
       "hostlink: Request for song id 42 not found in local catalog\n"},
      {"blank title keeps whatever the id found",
       3,
       "x",
       "",
       {"queen/bohemian-dk.zip", "Bohemian Rhapsody", "Queen"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const CatalogMatch got = match_request_song(db_path_, c.id, c.artist, c.title);
    // The whole output is compared, so a stray line fails the case, and an empty log means the
    // lookup must stay silent.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(CatalogLookups, AnUnusableCatalogGivesThePlaceholder) {
  // The folder itself does not exist, so SQLite cannot create the file even if asked to.
  const fs::path missing = dir_ / "no-such-folder" / "karaoke_catalog.db";
  ::testing::internal::CaptureStderr();
  const CatalogMatch got = match_request_song(missing, 1, "ABBA", "  Waterloo ");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (CatalogMatch{"", "Waterloo (not in library)", "ABBA"}));
  // Only a part is looked for, leaving room for other lines about the catalog that could not be
  // opened.
  EXPECT_THAT(err, HasSubstr("Request for song id 1 not found in local catalog"));
  EXPECT_EQ(lookup_song_file(missing, 1), std::nullopt);
  // A lookup must not leave a new folder behind.
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // A catalog without the songs table answers nothing too.
  const fs::path empty = dir_ / "empty.db";
  EXPECT_EQ(find_song_by_artist_title(empty, "ABBA", "Waterloo"), std::nullopt);
}

TEST_F(CatalogLookups, MatchRuleIsTrimmedAsciiCaseOnly) {
  // The fields are path, title, artist. The blanks around the stored title show that the library's
  // side is trimmed too, not only the request's.
  const std::optional<CatalogMatch> found = CatalogMatch{"p", " Halo ", "Beyoncé"};
  // Takes the title before the artist, the other way round from match_request_song; swapping them
  // would compile.
  EXPECT_TRUE(song_matches_request(found, "HALO", " beyoncé"));
  EXPECT_FALSE(song_matches_request(found, "Halo", "BEYONCÉ"));
  EXPECT_FALSE(song_matches_request(found, "Halo!", "Beyoncé"));
  EXPECT_FALSE(song_matches_request(std::nullopt, "Halo", "Beyoncé"));
  // The label does not trim: the separator's blank and the title's own stand side by side.
  EXPECT_EQ(song_display_label(found), "Beyoncé -  Halo ");
  EXPECT_EQ(song_display_label(std::nullopt), std::nullopt);
}

// Keeps the page's order, so comparing the ids also checks the sorting.
std::vector<std::int64_t> ids_of(const catalog::SongSearchPage& page) {
  std::vector<std::int64_t> ids;
  for (const auto& s : page.songs) ids.push_back(s.id);
  return ids;
}

// Search operators typed on a phone are plain words: no error and no wider match.
TEST_F(CatalogLookups, PhoneSearchTextCannotSteerTheFullTextIndex) {
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  // As operators, "waterloo OR queen" would find 1, 3 and 7, and "queen NOT rhapsody" would find
  // 7. As plain words they find nothing, because every word has to match. Plain "queen" leaves out
  // id 2, which is not its group's default.
  const Case cases[] = {
      {"queen", {3, 7}},    {"waterloo OR queen", {}}, {"queen NOT rhapsody", {}},
      {"\"waterloo", {1}},  {"waterloo\"", {1}},       {"NEAR(queen now", {}},
      {"artist:queen", {}}, {"title : rhapsody", {}},  {"-abba", {1}},
      {"^abba*", {1}},      {"(abba)", {1}},           {"{artist title}: abba", {}},
      {"AND", {}},          {"\" OR \"\"", {}},        {"' OR 1=1 --", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = search_catalog(db_path_, c.query, 1, 50);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(ids_of(*page), c.ids);
    // With room for 50 on the page, every match is on it, so the total must equal the ids listed.
    EXPECT_EQ(page->total_count, static_cast<std::int64_t>(c.ids.size()));
  }
}

TEST_F(CatalogLookups, SearchPagesAndFailures) {
  // Browseable: the ungrouped songs and each group's default (Toto's group has none).
  auto first = search_catalog(db_path_, "", 1, 3);
  ASSERT_TRUE(first);
  // Sorted by artist, then title: ABBA, Beyoncé, then Queen's Bohemian Rhapsody, with Don't Stop
  // Me Now left for the second page.
  EXPECT_EQ(ids_of(*first), (std::vector<std::int64_t>{1, 6, 3}));
  // Four of the seven songs: id 2 is not its group's default, and ids 4 and 5 have none.
  EXPECT_EQ(first->total_count, 4);
  EXPECT_TRUE(first->has_more);
  auto second = search_catalog(db_path_, "", 2, 3);
  ASSERT_TRUE(second);
  EXPECT_EQ(ids_of(*second), (std::vector<std::int64_t>{7}));
  EXPECT_FALSE(second->has_more);
  // The rows to skip, about the largest 64-bit number times 100, do not fit in 64 bits; the answer
  // must still be an empty page and not a wrapped-around one.
  auto far = search_catalog(db_path_, "queen", std::numeric_limits<std::int64_t>::max(), 100);
  ASSERT_TRUE(far);
  EXPECT_TRUE(far->songs.empty());
  EXPECT_FALSE(far->has_more);

  ::testing::internal::CaptureStderr();
  // A catalog that cannot be opened gives no page at all, which a caller can tell from a search
  // without matches.
  EXPECT_EQ(search_catalog(dir_ / "missing" / "x.db", "queen", 1, 10), std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("hostlink: Host client failed to open catalog DB: "));
}

}  // namespace
}  // namespace orv::hostlink
