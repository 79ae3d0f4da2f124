/*
 * Checks the catalog work around a library scan: bulk upserts inside one transaction, pruning of
 * rows whose files are gone, detecting commits by other connections, and parsing names again for
 * rows without an artist. Most tests use the fixture's database; the data version test opens two
 * connections to one file, because it needs a second writer. Literal ids in the SQL rely on rows
 * being numbered from 1 in the order they were added.
 */
#include "catalog/scan_support.hpp"

#include <gtest/gtest.h>

#include "catalog/init.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/text_keys.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;
using testing::q_text;
using testing::scanned;

TEST_F(CatalogTest, BulkImportRebuildsTheIndexOnce) {
  add(scanned("Old", "Song", "old.mp3", "", "", "", std::nullopt, 10));
  auto sizes = load_song_sizes(*db).value();
  EXPECT_EQ(sizes.at("old.mp3"), 10);
  // Prepared before the transaction and used again after it, so one statement has to survive the
  // whole import and a later failure.
  auto upsert = SongUpsert::prepare(*db);
  ASSERT_TRUE(upsert);
  ASSERT_TRUE(run_in_transaction(*db, [&]() -> std::expected<void, CatalogError> {
    if (auto r = begin_bulk_import(*db); !r) return r;
    for (int i = 0; i < 300; ++i) {
      auto s = scanned("Zoë Park", "Song " + std::to_string(i), "bulk/" + std::to_string(i));
      if (auto r = upsert->run(s, search_norm_for(s.artist, s.title, s.filename),
                               make_group_key(s.artist, s.title));
          !r)
        return r;
    }
    return end_bulk_import(*db);
  }));
  // "zoe" has to match "Zoë", and total_count covers all 300 matches, not just the ten asked for.
  // The row added first doesn't match.
  EXPECT_EQ(search_songs(*db, "zoe song", 1, 10).value().total_count, 300);
  // The triggers must be in place once the import ends. Temporary triggers are listed in
  // sqlite_temp_master and don't count here.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 3);
  // A failing run leaves the prepared statement usable.
  auto bad = scanned("A", "B", "bulk/0");
  // "bulk/0" is already stored, so the upsert turns into an update and sets off the trigger below;
  // a new path would not.
  bad.filename = "";
  db->exec(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON songs BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(upsert->run(bad, "", ""));
  db->exec("DROP TRIGGER refuse");
  EXPECT_TRUE(upsert->run(scanned("New", "One", "new.mp3"), "", ""));
}

TEST_F(CatalogTest, PruneDropsVanishedFilesAndRepairsTheirGroups) {
  add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  add(scanned("Orrin Pell", "Rain", "c.mp3"));
  // Only a.mp3 is missing from the list, hence 1. A listed path without a row, never.mp3, is
  // ignored.
  EXPECT_EQ(prune_songs_not_in(*db, {"b.mp3", "c.mp3", "never.mp3"}).value(), 1);
  EXPECT_EQ(q_text(*db, "SELECT group_concat(filepath) FROM songs"), "b.mp3,c.mp3");
  // b.mp3 is the only version left, and a group of one is dissolved: its id goes back to 0 and its
  // version rows go.
  EXPECT_EQ(q_int(*db, "SELECT version_group_id FROM songs WHERE filepath = 'b.mp3'"), 0);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 0);
  // The temporary table must be gone, or it would still be there when the next prune runs on this
  // connection.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'keep_paths'"), 0);
  EXPECT_EQ(prune_songs_not_in(*db, {"b.mp3", "c.mp3"}).value(), 0);
}

TEST_F(CatalogTest, PruneDropsVersionRowsOfGoneSongsAndStaleCopies) {
  add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  add(scanned("Marla Venn", "Glass", "c.mp3", "CB"));
  // A version row whose path copy went stale while its song stayed.
  db->exec("UPDATE song_versions SET filepath = 'moved.mp3' WHERE song_id = 3");
  // Only b.mp3 is counted. c.mp3 is song 3, and its stale version row must not make the song
  // itself look vanished.
  EXPECT_EQ(prune_songs_not_in(*db, {"a.mp3", "c.mp3"}).value(), 1);
  EXPECT_EQ(q_text(*db, "SELECT group_concat(filepath) FROM songs"), "a.mp3,c.mp3");
  // The repair then rebuilt the group of the two songs left.
  EXPECT_EQ(q_text(*db, "SELECT group_concat(song_id || ':' || filepath) FROM song_versions"),
            "1:a.mp3,3:c.mp3");
  // Paths compare byte for byte.
  EXPECT_EQ(prune_songs_not_in(*db, {"A.mp3", "c.mp3"}).value(), 1);
}

TEST(DataVersion, ChangesOnlyForCommitsOfOtherConnections) {
  testing::TempDir dir;
  const auto path = dir.path() / "karaoke_catalog.db";
  Connection a = testing::open_or_die(path);
  ASSERT_TRUE(init_catalog_db(a));
  // Opened after a has created the tables, so b can write to them straight away.
  Connection b = testing::open_or_die(path);
  const std::int64_t v0 = data_version(a).value();
  a.exec("INSERT INTO manufacturer_pref (manufacturer_code) VALUES ('SC')");
  EXPECT_EQ(data_version(a).value(), v0);  // its own commit
  a.exec("BEGIN");
  // In SQLite a plain BEGIN takes no snapshot; the first read does. This read therefore has to
  // come before b writes. For b to commit while a is still reading, the database must be in WAL
  // mode.
  const std::int64_t in_snapshot = data_version(a).value();
  b.exec("INSERT INTO manufacturer_pref (manufacturer_code) VALUES ('ZM')");
  EXPECT_EQ(data_version(a).value(), in_snapshot);  // the snapshot has not seen it
  a.exec("COMMIT");
  // Once the snapshot is released, a sees the commit made by b.
  EXPECT_NE(data_version(a).value(), v0);
}

TEST_F(CatalogTest, ReparseFillsBlankRowsTheOperatorLeftAlone) {
  add(scanned("", "Marla Venn - Glass", "Marla Venn - Glass.mp3"));
  add(scanned("", "Orrin Pell - Rain", "Orrin Pell - Rain.mp3"));
  add(scanned("Marla Venn", "Glass", "other.mp3"));
  add(scanned("", "unparseable", "unparseable.mp3"));
  db->exec("UPDATE songs SET is_manual_meta = 1 WHERE filepath LIKE 'Orrin%'");
  // Splits at the first " - " only. A name without one becomes the title and leaves the artist
  // unset.
  const SongNameParser parse = [](std::string_view name) {
    ParsedSongName p;
    const std::string stem(name.substr(0, name.rfind('.')));
    if (const auto sep = stem.find(" - "); sep != std::string::npos) {
      p.artist = stem.substr(0, sep);
      p.title = stem.substr(sep + 3);
      p.manufacturer_code = "XX";
    } else {
      p.title = stem;
    }
    return p;
  };
  // Only row 1 counts: row 2 is marked manual, row 3 already has an artist, and row 4 yields none.
  EXPECT_EQ(reparse_unparsed_songs(*db, parse).value(), 1);
  EXPECT_EQ(q_text(*db,
                   "SELECT artist || '|' || title || '|' || manufacturer_code FROM songs "
                   "WHERE id = 1"),
            "Marla Venn|Glass|XX");
  // Row 1 now has the artist and title of row 3, so the two are grouped as versions of one song.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE version_group_id = 1"), 2);
  EXPECT_EQ(q_text(*db, "SELECT artist FROM songs WHERE id = 2"), "");
  // A second run finds nothing to fill, and the name that can't be split is still not counted.
  EXPECT_EQ(reparse_unparsed_songs(*db, parse).value(), 0);
}

}  // namespace
}  // namespace orv::catalog
