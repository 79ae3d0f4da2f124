// The search page chosen in memory against the page and count statements it replaces, on rows
// whose sort keys tie, differ only in case, hold bytes NOCASE does not fold, or are not text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalog/catalog_song.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::scanned;

// What a search answered: the page's ids and the count, or the error text.
struct PageAnswer {
  std::vector<std::int64_t> ids;
  std::int64_t total = 0;
  std::string error;
  bool operator==(const PageAnswer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PageAnswer& a) {
  os << "total " << a.total << " error '" << a.error << "' ids";
  for (auto id : a.ids) os << ' ' << id;
  return os;
}

// The two statements: the sorted page, then the count of the same match.
PageAnswer page_by_statements(Connection& db, std::string_view query, std::int64_t offset,
                              std::int64_t limit) {
  PageAnswer a;
  auto r = sql::catching([&] {
    SQLite::Statement page(
        db, fmt::format("SELECT {} FROM songs_fts f JOIN songs s ON s.id = f.rowid "
                        "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR "
                        "s.is_default_version = 1) ORDER BY s.artist COLLATE NOCASE, s.title "
                        "COLLATE NOCASE LIMIT ? OFFSET ?",
                        kSongColumnsS));
    sql::bind_all(page, build_fts_query(query), limit, offset);
    for (const auto& s : read_songs(page)) a.ids.push_back(s.id);
    a.total = sql::query_int(db,
                             "SELECT COUNT(*) FROM songs_fts f JOIN songs s ON s.id = f.rowid "
                             "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR "
                             "s.is_default_version = 1)",
                             build_fts_query(query));
  });
  if (!r) return PageAnswer{{}, 0, r.error().message};
  return a;
}

PageAnswer by_search(Connection& db, std::string_view query, std::int64_t page, std::int64_t size) {
  auto r = search_songs(db, query, page, size);
  if (!r) return PageAnswer{{}, 0, r.error().message};
  PageAnswer a;
  for (const auto& s : r->songs) a.ids.push_back(s.id);
  a.total = r->total_count;
  return a;
}

class SearchPageTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // Equal keys in every case mix, prefixes of each other, bytes above ASCII, and versions.
    const char* artists[] = {"Love Hour", "LOVE HOUR", "love hour", "Love Hours", "Love",
                             "Lové Hour", "LOVÉ Hour", "Love_Hour", "Love[Hour",  "Love Hour"};
    const char* titles[] = {"Rain", "rain", "RAIN", "Rain Dance", "Rai", "Raín", "Rain"};
    add_crossed_catalog(artists, titles);
    ASSERT_FALSE(HasFatalFailure());
  }

  void expect_same(const char* what) {
    const char* queries[] = {"love", "LOVE rain", "rain", "lové", "hour rai", "xyzzy", "love_"};
    for (const char* query : queries) {
      for (std::int64_t size : {1, 7, 50, 200}) {
        for (std::int64_t page : {1, 2, 3, 40}) {
          EXPECT_EQ(by_search(*db, query, page, size),
                    page_by_statements(*db, query, (page - 1) * size, size))
              << what << ": " << query << " page " << page << " size " << size;
        }
      }
    }
  }
};

TEST_F(SearchPageTest, PageAndCountEqualTheStatementsTheyReplace) {
  ASSERT_GT(testing::q_int(*db, "SELECT COUNT(*) FROM songs WHERE is_default_version = 0"), 0);
  expect_same("plain rows");
  // Rows the in-memory order does not model are ordered and reported by SQLite.
  // NOCASE stops at a NUL byte: these three tie whatever follows it.
  db->exec(
      "UPDATE songs SET artist = CAST(X'4C6F766500' AS TEXT) || char(90 - id % 3) "
      "WHERE id % 17 = 3");
  expect_same("a NUL byte inside an artist");
  db->exec("UPDATE songs SET title = X'52' WHERE id % 23 = 5");
  expect_same("a title stored as a blob");
}

TEST_F(SearchPageTest, InsideTheCallersTransactionItSeesTheCallersRows) {
  db->exec("BEGIN");
  db->exec(
      "INSERT INTO songs (artist, title, filename, filepath) "
      "VALUES ('Aardvark Love', 'Rain', 'first.mp3', 'Love/first.mp3')");
  EXPECT_EQ(by_search(*db, "love", 1, 1), page_by_statements(*db, "love", 0, 1));
  EXPECT_EQ(by_search(*db, "aardvark", 1, 5).total, 1);
  db->exec("ROLLBACK");
  EXPECT_EQ(by_search(*db, "aardvark", 1, 5).total, 0);
}

}  // namespace
}  // namespace orv::catalog
