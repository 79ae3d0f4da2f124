/*
 * Checks the catalog's overview queries and library-wide edits against a catalog database. A test
 * seeds songs with add(scanned(...)), calls the function under test on *db, then compares the
 * result with exact JSON text or reads the tables back through q_int and q_text. Songs get ids
 * from 1 in the order they are added, and the SQL strings and expected values rely on that, so an
 * add placed before others shifts the numbers below it. Versions of one title share the smallest
 * id among them as their group id.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "catalog/library_edits.hpp"
#include "catalog/library_queries.hpp"
#include "catalog/song_queries.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;
using testing::q_text;
using testing::scanned;

TEST_F(CatalogTest, OverviewQueriesCountAndListTheCatalog) {
  add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  add(scanned("marla venn ", "Rain, \"Live\"", "c.mp3", "ZM"));
  add(scanned("  ", "Blank", "d.mp3", " "));
  add(scanned("Orrin", "\t", "e.mp3"));
  // Brands run by falling count, then by code, so the one-space brand stands before SC. They add
  // up to 4 of the 5 songs, because e.mp3 is added without a brand and gets no entry. The tab
  // title of e.mp3 does not make it unparsed; d.mp3, with its blank artist, is the one that
  // counts.
  const auto stats = get_library_stats(*db).value();
  EXPECT_EQ(nlohmann::ordered_json(stats).dump(),
            R"({"total_songs":5,"unparsed":1,"duplicate_groups":1,"distinct_artists":3,)"
            R"("brands":[["ZM",2],[" ",1],["SC",1]]})");
  const auto unparsed = get_unparsed_songs(*db).value();
  ASSERT_EQ(unparsed.size(), 1u);
  EXPECT_EQ(unparsed[0].filename, "d.mp3");
  const auto book = list_songbook_rows(*db).value();
  EXPECT_EQ(book.size(), 3u);  // the non-default Glass and the blank artist are left out
  EXPECT_EQ(book[0].second, "Glass");

  // Case and outer spaces are ignored, but the artist must match whole: "Marla" finds nothing,
  // which is an empty value and not an error.
  EXPECT_EQ(find_song_id_by_title(*db, " MARLA VENN ", "glass").value(), 1);
  EXPECT_FALSE(find_song_id_by_title(*db, "Marla", "Glass").value());
  EXPECT_EQ(find_other_copy(*db, "marla venn", "GLASS").value(),
            (SongCopy{"a.mp3", "Marla Venn", "Glass"}));
  using Counts = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Ids below 1 are dropped, the repeated 1 is answered once, and the unknown 77 comes back with a
  // count of 0.
  EXPECT_EQ(count_version_members(*db, {1, 0, -4, 1, 77}).value(), (Counts{{1, 2}, {77, 0}}));
  EXPECT_EQ(list_version_groups(*db).value(),
            (std::vector<VersionGroupSummary>{{1, "Marla Venn", "Glass"}}));
  add(scanned("X", "Y", "/abs/f.mp3"));
  // Six songs are stored by now; the one with an absolute path is left out, so 5 remain.
  auto sample = sample_relative_filepaths(*db).value();
  EXPECT_EQ(sample.size(), 5u);
  EXPECT_EQ(std::count(sample.begin(), sample.end(), "/abs/f.mp3"), 0);
}

TEST_F(CatalogTest, ArtistVariantsClusterSpellingsOfOneArtist) {
  int n = 0;
  // The counter n is captured by reference and runs on across the calls, so the twelve songs get
  // distinct paths, f0 to f11.
  auto songs = [&](const char* artist, int count) {
    for (int i = 0; i < count; ++i) add(scanned(artist, "T", "f" + std::to_string(n++)));
  };
  songs("Marla Venn", 3);
  songs("MARLA VENN", 3);
  songs("The Marla Venn", 1);
  songs("Marla Venn, The", 1);
  songs("Orrin Pell", 2);
  songs("!!!", 1);
  songs("?", 1);
  // Variants sort by count, then by bytes, which puts "MARLA VENN" first. Orrin Pell has a single
  // spelling and forms no cluster, and the punctuation-only names are not taken for spellings of
  // each other.
  EXPECT_EQ(nlohmann::ordered_json(get_artist_variants(*db).value()).dump(),
            R"({"total":1,"clusters":[{"variants":[["MARLA VENN",3],["Marla Venn",3],)"
            R"(["Marla Venn, The",1],["The Marla Venn",1]]}]})");
}

TEST_F(CatalogTest, BrandOrderReplacementRechoosesDefaultsAllOrNothing) {
  const auto a = add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  const auto b = add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  EXPECT_EQ(q_int(*db, "SELECT id FROM songs WHERE is_default_version = 1"), a);
  // The lower number is preferred: ZM at 1 beats SC at 5, so b takes the default from a, which led
  // while no order was stored.
  ASSERT_TRUE(set_manufacturer_prefs(*db, {{"SC", 5}, {"ZM", 1}}));
  EXPECT_EQ(q_int(*db, "SELECT id FROM songs WHERE is_default_version = 1"), b);
  const auto prefs = list_manufacturer_prefs(*db).value();
  ASSERT_EQ(prefs.size(), 2u);
  EXPECT_EQ(prefs[0].manufacturer_code, "ZM");
  // The second SC breaks a UNIQUE rule of the table. A half-replaced list or a default chosen from
  // it would show in the checks below.
  auto dup = set_manufacturer_prefs(*db, {{"SC", 0}, {"SC", 1}});
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("UNIQUE"), std::string::npos);
  EXPECT_EQ(list_manufacturer_prefs(*db).value(), prefs);
  EXPECT_EQ(q_int(*db, "SELECT id FROM songs WHERE is_default_version = 1"), b);
}

TEST_F(CatalogTest, MetadataEditMovesTheSongBetweenGroups) {
  const auto a = add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  const auto b = add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  const auto c = add(scanned("Orrin Pell", "Rain", "c.mp3", "SC"));
  // The pin is set straight in the table so that the edit has one to clear: the row read below
  // ends in "10", manual metadata on and manual default off.
  db->exec("UPDATE songs SET is_manual_default = 1 WHERE id = " + std::to_string(b));
  ASSERT_TRUE(update_song_metadata(*db, b, " Orrin Pell ", "Rain ", " cb "));
  EXPECT_EQ(q_text(*db,
                   "SELECT artist || '|' || title || '|' || manufacturer_code || '|' || "
                   "is_manual_meta || is_manual_default FROM songs WHERE id = 2"),
            "Orrin Pell|Rain|cb|10");
  // Song 1 has no partner left and falls back to group 0, while songs 2 and 3 form a group named
  // by the smaller id, 2.
  EXPECT_EQ(q_int(*db, "SELECT version_group_id FROM songs WHERE id = 1"), 0);
  EXPECT_EQ(q_int(*db, "SELECT version_group_id FROM songs WHERE id = 3"), b);
  // Both songs are by Orrin Pell now, yet the two versions of one group count as one hit.
  EXPECT_EQ(search_songs(*db, "orrin", 1, 10).value().total_count, 1);
  auto missing = update_song_metadata(*db, 99, "A", "B", "");
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  (void)a;
  (void)c;
}

TEST_F(CatalogTest, ArtistRenameAndMergeRetitleThenRenameFiles) {
  const auto root = dir.path() / "lib";
  std::filesystem::create_directories(root);
  // Only this file is put on disk, so renaming gone.mp3 has to fail. That failure is reported in
  // rename_errors and does not undo the new artist: retitled still counts 2.
  std::ofstream(root / "one.mp3") << "x";
  add(scanned("Marla Ven", "Glass", "one.mp3", "SC", "1", "2"));
  add(scanned("Marla Ven", "Rain", "gone.mp3"));
  add(scanned("Marla Venn", "Glass", "two.mp3", "ZM"));
  auto summary = rename_artist(*db, "Marla Ven", "  Marla Venn ", true, root).value();
  EXPECT_EQ(nlohmann::ordered_json(summary).dump(),
            R"({"retitled":2,"renamed":1,"rename_errors":["I/O error: File not found on disk: )" +
                (root / "gone.mp3").string() + R"("]})");
  EXPECT_TRUE(std::filesystem::exists(root / "SC1-2 - Marla Venn - Glass.mp3"));
  // Song 1 now shares artist and title with song 3, which gives two version rows; Rain stands
  // alone and has none.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 2);

  // An unknown id fails the whole merge and changes nothing.
  auto failed = merge_near_duplicate(*db, {2, 99}, "Marla Venn", "Glass", false, root);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(failed.error()), "Database error: Query returned no rows");
  // Id 2 comes before 99 in the list, so a merge that kept its work song by song would already
  // have changed this title.
  EXPECT_EQ(q_text(*db, "SELECT title FROM songs WHERE id = 2"), "Rain");
  auto merged = merge_near_duplicate(*db, {2}, " Marla Venn", "Glass ", false, root).value();
  EXPECT_EQ(merged.retitled, 1);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 3);
}

TEST_F(CatalogTest, ClearingTheLibraryRestartsIdsAndKeepsOtherTables) {
  add(scanned("Marla Venn", "Glass", "a.mp3", "SC"));
  add(scanned("Marla Venn", "Glass", "b.mp3", "ZM"));
  db->exec("INSERT INTO manufacturer_pref (manufacturer_code) VALUES ('SC')");
  const auto cleared = clear_song_library(*db).value();
  EXPECT_EQ(nlohmann::ordered_json(cleared).dump(), R"({"songs_removed":2,"versions_removed":2})");
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM manufacturer_pref"), 1);
  EXPECT_EQ(search_songs(*db, "glass", 1, 10).value().total_count, 0);
  // Id 1 is handed out again, so the numbering starts over and does not go on at 3.
  EXPECT_EQ(add(scanned("Orrin Pell", "Rain", "c.mp3")), 1);
  EXPECT_EQ(search_songs(*db, "rain", 1, 10).value().total_count, 1);
}

}  // namespace
}  // namespace orv::catalog
