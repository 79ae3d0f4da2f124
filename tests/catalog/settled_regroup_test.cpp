// A whole regrouping that found nothing to change is remembered, and a scan's regrouping of the
// very same rows is then skipped: these pin that the skip happens only while every value the
// pass reads is as it was, and that the result is always the one a full pass gives.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "catalog/host_tables.hpp"
#include "catalog/song_rows.hpp"
#include "catalog/versions.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::open_or_die;
using testing::q_int;
using testing::scanned;

// Three versions of one title, two of another, a song alone, a brand order, and the settings
// table a scan makes; built the same way every time, ids included.
Connection settled_catalog() {
  Connection db = open_or_die(":memory:");
  if (auto r = init_catalog_db(db); !r) throw std::runtime_error(display(r.error()));
  if (auto r = ensure_app_settings_table(db); !r) throw std::runtime_error(r.error());
  for (const ScannedSong& s : {
           scanned("Marla Venn", "Glass", "SC/glass.mp3", "SC", "1", "1"),
           scanned("Marla Venn", "Glass", "ZM/glass.mp3", "ZM", "2", "4"),
           scanned("Marla Venn", "Glass", "CB/glass.mp3", "CB", "3", "2"),
           scanned("Orrin Pell", "Rain", "SC/rain.mp3", "SC", "1", "2"),
           scanned("Orrin Pell", "Rain", "ZM/rain.mp3", "ZM", "7", "5"),
           scanned("Ida Quill", "Tide", "SC/tide.mp3", "SC"),
       }) {
    if (auto r = upsert_song(db, s); !r) throw std::runtime_error(display(r.error()));
  }
  db.exec(
      "UPDATE songs SET date_added = '2024-05-01 20:00:00';"
      "INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES "
      "('ZM', 0), ('SC', 1), ('CB', 2)");
  // The first pass takes up the brand order; the second finds nothing to change.
  for (int i = 0; i < 2; ++i) {
    if (auto r = regroup_all_versions_checking_paths(db); !r) {
      throw std::runtime_error(display(r.error()));
    }
  }
  return db;
}

std::vector<std::string> regroup_dump(Connection& db) {
  std::vector<std::string> out;
  for (const char* q :
       {"SELECT * FROM songs ORDER BY id", "SELECT * FROM song_versions ORDER BY id",
        "SELECT * FROM sqlite_sequence ORDER BY name"}) {
    SQLite::Statement st(db, q);
    while (st.executeStep()) {
      std::string line;
      for (int i = 0; i < st.getColumnCount(); ++i) {
        const SQLite::Column c = st.getColumn(i);
        line += std::to_string(c.getType()) + ':' + (c.isNull() ? "<null>" : c.getString()) + '|';
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

// Whether the statements run while it lived show a whole pass: a read of the songs other than
// the scan's own (which also takes the file sizes), or a write, which a whole pass always makes
// where the settings table exists (the rows it changes, or else its record). A skipped pass
// reads only the version rows and the record.
class PassSigns {
 public:
  explicit PassSigns(Connection& db) : db_(db.getHandle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &PassSigns::on_statement, this);
  }
  ~PassSigns() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  PassSigns(const PassSigns&) = delete;
  PassSigns& operator=(const PassSigns&) = delete;
  bool seen() const { return seen_; }
  // Whether the settings table was read or written.
  bool record_used() const { return record_used_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* signs = static_cast<PassSigns*>(self);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    auto has = [&sql](const char* word) { return sql.find(word) != std::string::npos; };
    if ((has("FROM songs") && !has("file_size")) || has("INSERT") || has("UPDATE") ||
        has("DELETE")) {
      signs->seen_ = true;
    }
    if (has("FROM app_settings") || has("INTO app_settings")) signs->record_used_ = true;
    return 0;
  }
  sqlite3* db_;
  bool seen_ = false;
  bool record_used_ = false;
};

std::expected<bool, CatalogError> regroup_as_a_scan(Connection& db) {
  auto rows = SongRows::load(db);
  if (!rows) throw std::runtime_error("the song rows were refused");
  return regroup_all_versions_checking_paths(db, std::move(rows));
}

TEST(SettledRegroup, AnUnchangedCatalogIsNotReadAgainAndGivesTheRememberedAnswer) {
  Connection db = settled_catalog();
  const auto before = regroup_dump(db);
  PassSigns reads(db);
  auto r = regroup_as_a_scan(db);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_TRUE(*r);  // every version row copies its song
  EXPECT_FALSE(reads.seen());
  EXPECT_EQ(regroup_dump(db), before);
}

TEST(SettledRegroup, AnyChangeToWhatThePassReadsBringsTheFullPassBack) {
  struct Case {
    const char* change;
    const char* sql;
    bool settles = true;  // false: the pass cannot model the rows, so nothing is remembered
  };
  const Case cases[] = {
      {"a member's brand", "UPDATE songs SET manufacturer_code = 'CB' WHERE id = 2"},
      {"a pin", "UPDATE songs SET is_manual_default = 1 WHERE id = 3"},
      {"a key",
       "UPDATE songs SET group_key = (SELECT group_key FROM songs WHERE id = 1) "
       "WHERE id = 6"},
      {"a copied column", "UPDATE songs SET filename = 'moved.mp3' WHERE id = 4"},
      {"a song's group alone", "UPDATE songs SET version_group_id = 9 WHERE id = 6"},
      {"a value's type alone", "UPDATE songs SET disk_number = CAST('7' AS BLOB) WHERE id = 5",
       false},
      {"a lone song's value type",
       "UPDATE songs SET track_number = CAST('9' AS BLOB) WHERE id = 6"},
      {"a song's id far from the others", "UPDATE songs SET id = 1000 WHERE id = 6"},
      {"a version row whose song is gone",
       "PRAGMA foreign_keys = OFF; DELETE FROM songs WHERE id = 3; PRAGMA foreign_keys = ON"},
      {"a version row's flag",
       "UPDATE song_versions SET is_default = 1 - is_default WHERE "
       "song_id = 1"},
      {"a version row's copy", "UPDATE song_versions SET filepath = 'gone.mp3' WHERE song_id = 4"},
      {"a lost version row", "DELETE FROM song_versions WHERE song_id = 3"},
      {"a stray version row",
       "INSERT INTO song_versions (version_group_id, song_id, filename, "
       "filepath) VALUES (0, 6, 'tide.mp3', 'SC/tide.mp3')"},
      {"a stray version row holding a blob",
       "INSERT INTO song_versions (version_group_id, song_id, filename, "
       "filepath) VALUES (0, 6, CAST('tide.mp3' AS BLOB), 'SC/tide.mp3')"},
      {"the brand order",
       "UPDATE manufacturer_pref SET preference_order = 5 WHERE "
       "manufacturer_code = 'ZM'"},
      {"a brand no song has",
       "INSERT INTO manufacturer_pref (manufacturer_code, "
       "preference_order) VALUES ('AA', 3)"},
      {"an unreadable record", "UPDATE app_settings SET value = 'garbage'"},
      {"no record", "DELETE FROM app_settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Connection db = settled_catalog();
    Connection full = settled_catalog();
    db.exec(c.sql);
    full.exec(c.sql);
    std::expected<bool, CatalogError> r;
    {
      PassSigns reads(db);
      r = regroup_as_a_scan(db);
      EXPECT_TRUE(reads.seen());
    }
    const auto f = regroup_all_versions_checking_paths(full);  // given no rows: always in full
    ASSERT_EQ(r.has_value(), f.has_value());
    if (r) {
      EXPECT_EQ(*r, *f);
    } else {
      EXPECT_EQ(r.error(), f.error());
    }
    EXPECT_EQ(regroup_dump(db), regroup_dump(full));
    // Once a pass has settled the change, the catalog is skipped again with the same answer;
    // rows the pass cannot model are never taken for settled.
    const auto settle = regroup_all_versions_checking_paths(db);
    if (c.settles) {
      ASSERT_TRUE(settle) << display(settle.error());
    }
    (void)regroup_all_versions_checking_paths(full);
    std::expected<bool, CatalogError> skipped;
    {
      PassSigns reads(db);
      skipped = regroup_as_a_scan(db);
      EXPECT_EQ(reads.seen(), !c.settles);
    }
    const auto again = regroup_all_versions_checking_paths(full);
    ASSERT_EQ(skipped.has_value(), again.has_value());
    if (skipped) {
      EXPECT_EQ(*skipped, *again);
    } else {
      EXPECT_EQ(skipped.error(), again.error());
    }
    EXPECT_EQ(regroup_dump(db), regroup_dump(full));
  }
}

TEST(SettledRegroup, ASettledBlobThatChangesBringsTheFullPassBack) {
  Connection db = settled_catalog();
  db.exec("UPDATE songs SET track_number = CAST('9' AS BLOB) WHERE id = 6");
  ASSERT_TRUE(regroup_all_versions_checking_paths(db));  // takes the blob for settled
  {
    PassSigns reads(db);
    ASSERT_TRUE(regroup_as_a_scan(db));
    EXPECT_FALSE(reads.seen()) << "the blob is part of the settled record";
  }
  db.exec("UPDATE songs SET track_number = CAST('8' AS BLOB) WHERE id = 6");
  PassSigns reads(db);
  ASSERT_TRUE(regroup_as_a_scan(db));
  EXPECT_TRUE(reads.seen());
}

TEST(SettledRegroup, APassThatWritesLeavesNoRecord) {
  Connection db = settled_catalog();
  db.exec("DELETE FROM app_settings; UPDATE songs SET is_manual_default = 1 WHERE id = 3");
  ASSERT_TRUE(regroup_all_versions_checking_paths(db));
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM app_settings"), 0);
  // Its result is checked by the next pass, which finds nothing to change.
  ASSERT_TRUE(regroup_all_versions_checking_paths(db));
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM app_settings"), 1);
}

TEST(SettledRegroup, ACatalogWithoutItsSettingsTableIsRegroupedEveryTime) {
  Connection db = open_or_die(":memory:");
  ASSERT_TRUE(init_catalog_db(db));
  ASSERT_TRUE(upsert_song(db, scanned("Marla Venn", "Glass", "SC/glass.mp3", "SC")));
  ASSERT_TRUE(upsert_song(db, scanned("Marla Venn", "Glass", "ZM/glass.mp3", "ZM")));
  for (int i = 0; i < 2; ++i) {
    PassSigns reads(db);
    ASSERT_TRUE(regroup_as_a_scan(db));
    EXPECT_FALSE(reads.record_used());  // so nothing is ever taken for settled
  }
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'app_settings'"), 0);
}

}  // namespace
}  // namespace orv::catalog
