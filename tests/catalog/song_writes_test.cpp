/*
 * Checks what writing to the catalog does to a song's row, its version group and the search index.
 * Upserts are matched on the file path: a second scan of a path refreshes the row, except for play
 * history and for metadata an operator has edited. Changing a song's key or deleting songs must
 * regroup the songs left behind, so the tests read songs and song_versions directly afterwards.
 * The last test covers adding unseen brand codes to the preference list.
 */
#include "catalog/song_writes.hpp"

#include <gtest/gtest.h>

#include "catalog/library_edits.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/versions.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;
using testing::q_text;
using testing::scanned;

TEST_F(CatalogTest, UpsertInsertsThenRefreshesTheSameRow) {
  const auto id = add(
      scanned("Marla Venn", "Glass", "Pop/a.mp3", "SC", "1", "2", std::string("Pop/a.cdg"), 100));
  auto first = get_song(*db, id).value().value();
  // A song without other versions carries group 0 and is its own default, so queries for default
  // versions still show it.
  EXPECT_EQ(first.version_group_id, 0);
  EXPECT_TRUE(first.is_default_version);
  // A scan carries neither of these columns; the odd values would show if the second upsert reset
  // them.
  db->exec("UPDATE songs SET play_count = 7, date_added = '2020-01-01 00:00:00'");

  // Only the path ties this to the stored row; the title, cdg path, size and format differ.
  auto again =
      scanned("Marla Venn", "Glass (Live)", "Pop/a.mp3", "SC", "1", "2", std::nullopt, 200);
  again.format = "zip";
  ASSERT_TRUE(upsert_song(*db, again));
  auto second = get_song(*db, id).value().value();
  EXPECT_EQ(count_songs(*db).value(), 1);
  EXPECT_EQ(second.title, "Glass (Live)");
  EXPECT_EQ(second.play_count, 7);
  EXPECT_EQ(second.date_added, "2020-01-01 00:00:00");
  // A scan without a cdg path clears the stored one rather than keeping it.
  EXPECT_FALSE(second.cdg_path);
  EXPECT_EQ(second.format, "zip");
  EXPECT_EQ(q_int(*db, "SELECT file_size FROM songs"), 200);
}

TEST_F(CatalogTest, RescanKeepsEditedMetadataButFollowsTheFile) {
  const auto id = add(scanned("Marla Venn", "Glass", "Pop/a.mp3", "SC"));
  // is_manual_meta marks the row as edited. 'manual' and 'k' are values no scan would compute, so
  // they reveal it if the upsert recalculates the search text or the key.
  db->exec(
      "UPDATE songs SET artist = 'Edited', title = 'Kept', is_manual_meta = 1, "
      "is_manual_default = 1, search_norm = 'manual', group_key = 'k'");
  auto rescan = scanned("Parsed Artist", "Parsed Title", "Pop/a.mp3", "ZZ", "9", "9",
                        std::string("Pop/a.cdg"), 555);
  rescan.filename = "renamed.mp3";
  ASSERT_TRUE(upsert_song(*db, rescan));
  auto s = get_song(*db, id).value().value();
  // Artist, title and brand belong to the operator once edited, together with the search text and
  // key derived from them.
  EXPECT_EQ(s.artist, "Edited");
  EXPECT_EQ(s.title, "Kept");
  EXPECT_EQ(s.manufacturer_code, "SC");
  EXPECT_EQ(q_text(*db, "SELECT search_norm || '|' || group_key FROM songs"), "manual|k");
  // File name, cdg path and size describe the file on disk and follow the scan even for an edited
  // row.
  EXPECT_EQ(s.filename, "renamed.mp3");
  EXPECT_EQ(s.cdg_path, "Pop/a.cdg");
  EXPECT_EQ(q_int(*db, "SELECT file_size FROM songs"), 555);
  // The key did not change, so the pin stays.
  EXPECT_EQ(q_int(*db, "SELECT is_manual_default FROM songs"), 1);
}

TEST_F(CatalogTest, KeyChangeLeavesTheOldGroupAndDropsAManualDefault) {
  const auto a = add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  const auto b = add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  db->exec("UPDATE songs SET is_manual_default = 1 WHERE id = " + std::to_string(b));
  // A case-only change keeps the key and the pin.
  ASSERT_TRUE(upsert_song(*db, scanned("MARLA VENN", "GLASS", "b.mp3", "ZM")));
  EXPECT_EQ(q_int(*db, "SELECT is_manual_default FROM songs WHERE id = " + std::to_string(b)), 1);
  EXPECT_EQ(q_int(*db, "SELECT id FROM songs WHERE is_default_version = 1"), b);
  // A new title takes b out of the group: both songs end up alone and default.
  ASSERT_TRUE(upsert_song(*db, scanned("Marla Venn", "Other", "b.mp3", "ZM")));
  EXPECT_EQ(q_int(*db, "SELECT is_manual_default FROM songs WHERE id = " + std::to_string(b)), 0);
  EXPECT_EQ(q_int(*db,
                  "SELECT COUNT(*) FROM songs WHERE version_group_id = 0 AND "
                  "is_default_version = 1"),
            2);
  // Only groups of two or more songs have rows in song_versions, so splitting the pair empties the
  // table.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 0);
  (void)a;
}

// The song that names a group moves to another title's group, whose id it then names too, while
// the song it leaves behind is pinned: both groups keep exactly one default, by a rescan of the
// file or by the operator's edit.
TEST_F(CatalogTest, AKeyChangeLeavesEveryGroupItTouchesADefault) {
  // Both routes change the key of the same song and must end in the same grouping.
  for (const bool by_edit : {false, true}) {
    SCOPED_TRACE(by_edit ? "metadata edit" : "rescan");
    // Version rows refer to songs by song_id, so they go first. New ids may repeat or continue
    // after this; the test uses only those that add returns.
    db->exec("DELETE FROM song_versions; DELETE FROM songs");
    // Added first, so it has the smallest id and its id names the Glass group.
    const auto moving = add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
    const auto pinned = add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
    const auto third = add(scanned("Marla Venn", "Glass", "c.mp3", "SC"));
    const auto other = add(scanned("Marla Venn", "Rain", "d.mp3", "SC"));
    ASSERT_TRUE(set_version_default(*db, pinned));
    if (by_edit) {
      ASSERT_TRUE(update_song_metadata(*db, moving, "Marla Venn", "Rain", "SC"));
    } else {
      ASSERT_TRUE(upsert_song(*db, scanned("Marla Venn", "Rain", "a.mp3", "SC")));
    }
    const auto group_of = [&](std::int64_t id) {
      return q_int(*db, "SELECT version_group_id FROM songs WHERE id = " + std::to_string(id));
    };
    // With ids 1 to 4, group 1 held songs 1, 2 and 3. After the move songs 1 and 4 form group 1,
    // and songs 2 and 3 form group 2. Id 1 thus names a different group than before, and a row
    // left with the old number would be counted in the wrong one.
    EXPECT_EQ(group_of(other), moving);
    EXPECT_EQ(group_of(third), pinned);
    // A missing default would hide the group from browsing, and a second one would show it twice.
    for (const std::int64_t group : {moving, pinned}) {
      EXPECT_EQ(q_int(*db,
                      "SELECT COUNT(*) FROM songs WHERE is_default_version = 1 AND "
                      "version_group_id = " +
                          std::to_string(group)),
                1)
          << "group " << group;
    }
    EXPECT_EQ(
        q_int(*db, "SELECT is_default_version FROM songs WHERE id = " + std::to_string(pinned)), 1);
  }
}

TEST_F(CatalogTest, FolderDeleteMatchesWholeComponentsOnly) {
  for (const char* p :
       {"Pop/a.mp3", "Pop/Sub/b.mp3", "Pop Classics/c.mp3", "pop/d.mp3", "/abs.mp3"})
    add(scanned("A", p, p));
  struct Case {
    const char* folder;
    std::int64_t deleted;
  };
  // The cases run in turn on the same rows. "Pop///" loses its trailing slashes and takes
  // "Pop/a.mp3" and "Pop/Sub/b.mp3"; "Pop" then finds nothing, since "Pop Classics" is another
  // folder and "pop" differs in case. The empty folder takes only the path that begins with a
  // slash, not the whole catalog.
  for (const Case c : {Case{"Pop///", 2}, Case{"Pop", 0}, Case{"", 1}, Case{"nothing", 0}}) {
    auto n = delete_songs_under_path(*db, c.folder);
    ASSERT_TRUE(n) << display(n.error());
    EXPECT_EQ(*n, c.deleted) << c.folder;
  }
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 2);  // Pop Classics/c.mp3, pop/d.mp3
  // An unknown path is a success that reports false, not an error.
  EXPECT_FALSE(delete_song_by_path(*db, "missing.mp3").value());
  EXPECT_TRUE(delete_song_by_path(*db, "pop/d.mp3").value());
}

TEST_F(CatalogTest, DeletingGroupedSongsByIdRemovesTheirVersionRowsFirst) {
  const auto a = add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  const auto b = add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  const auto c = add(scanned("Marla Venn", "Glass", "c.mp3", "CB"));
  // Makes sure the songs are grouped; otherwise the deletes below would have no version rows to
  // remove.
  ASSERT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 3);
  // The repeated id counts once and the unknown one is skipped, which gives 1.
  auto n = delete_songs_by_id(*db, {a, a, 9999});
  ASSERT_TRUE(n) << display(n.error());
  EXPECT_EQ(*n, 1);
  // The group is rebuilt under its smallest remaining id.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE version_group_id = " + std::to_string(b)),
            2);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 2);
  // With b gone only c is left, so the group dissolves: c returns to group 0 and the last version
  // rows go.
  ASSERT_EQ(delete_songs_by_id(*db, {b}).value(), 1);
  EXPECT_EQ(q_int(*db, "SELECT version_group_id FROM songs WHERE id = " + std::to_string(c)), 0);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 0);
  EXPECT_EQ(delete_songs_by_id(*db, {}).value(), 0);
  // The index followed the deletes.
  EXPECT_EQ(search_songs(*db, "glass", 1, 10).value().total_count, 1);
}

TEST_F(CatalogTest, NewBrandCodesGoBehindTheOperatorsOrderMostUsedFirst) {
  db->exec("INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES ('AA', 4)");
  // Shared by all calls of many, so no two songs get the same path; a repeated path would update a
  // row instead of adding one.
  int n = 0;
  auto many = [&](const char* code, int count) {
    for (int i = 0; i < count; ++i)
      add(scanned("A", "T", std::string(code) + std::to_string(n++) + ".mp3", code));
  };
  many("SC", 40);
  many("ZM", 12);
  // Ties with ZM at 12 songs and is added later, yet gets the earlier place below: equal counts go
  // by code.
  many("CB", 12);
  many("AA", 1);
  // A song without a brand code must not add an empty code to the list.
  add(scanned("A", "T", "nocode.mp3"));
  EXPECT_EQ(add_new_manufacturer_codes(*db).value(), 3);
  // The operator's AA keeps 4, though it has just one song. New codes start at 4 + 1 = 5, the most
  // used first.
  EXPECT_EQ(q_text(*db,
                   "SELECT group_concat(manufacturer_code || preference_order, ',') FROM "
                   "(SELECT * FROM manufacturer_pref ORDER BY preference_order)"),
            "AA4,SC5,CB6,ZM7");
  EXPECT_EQ(add_new_manufacturer_codes(*db).value(), 0);
  db->exec("DELETE FROM manufacturer_pref");
  // With the list empty the numbering starts at 0, and AA now counts among the new codes.
  EXPECT_EQ(add_new_manufacturer_codes(*db).value(), 4);
  EXPECT_EQ(
      q_text(*db, "SELECT manufacturer_code FROM manufacturer_pref WHERE preference_order = 0"),
      "SC");
}

}  // namespace
}  // namespace orv::catalog
