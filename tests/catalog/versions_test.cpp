/*
 * Tests how songs with the same group key are tied together and which of them becomes the default.
 * Rows go in by direct SQL with chosen ids, so nothing is grouped until a test calls regroup,
 * set_version_default or repair_version_groups. A group is named after its smallest song id. Its
 * default is recorded twice, in songs and in song_versions, and both have to agree after each
 * rebuild.
 */
#include "catalog/versions.hpp"

#include <gtest/gtest.h>

#include "catalog/migrations.hpp"
#include "catalog/text_keys.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;

// Three versions of one title with ids 7, 12 and 30 and brands A, B, B.
class VersionGroupTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    insert(7, "A", "Glass");
    insert(12, "B", "glass");
    insert(30, "B", "GLASS!");
    insert(40, "B", "");  // blank artist rows never group
    // insert writes a fixed artist and computes a key from it, so the blank state has to be set
    // afterwards.
    db->exec("UPDATE songs SET artist = '', group_key = '' WHERE id = 40");
  }

  // Goes past the normal write path on purpose: the id is chosen, and each row starts as a default
  // outside a group, as a single song would be. SQLiteCpp's bind copies the text, so the
  // temporaries need not last until exec.
  void insert(int id, const char* code, const char* title) {
    SQLite::Statement st(*db,
                         "INSERT INTO songs (id, artist, title, manufacturer_code, filename, "
                         "filepath, group_key, is_default_version) VALUES (?, 'Marla Venn', ?, ?, "
                         "'f', ?, ?, 1)");
    st.bind(1, id);
    st.bind(2, title);
    st.bind(3, code);
    st.bind(4, "f" + std::to_string(id));
    st.bind(5, make_group_key("Marla Venn", title));
    st.exec();
  }

  std::int64_t default_of(std::int64_t group) {
    return q_int(*db, "SELECT id FROM songs WHERE is_default_version = 1 AND version_group_id = " +
                          std::to_string(group));
  }

  // An ASSERT ends only the function it stands in: after a failure here the calling test goes on.
  void regroup(const std::vector<std::string>& prefs) {
    ASSERT_TRUE(regroup_key_internal(*db, make_group_key("Marla Venn", "Glass"), prefs));
  }
};

TEST_F(VersionGroupTest, DefaultFollowsTheBrandListThenTheSmallestId) {
  struct Case {
    std::vector<std::string> prefs;
    std::int64_t default_id;
  };
  // Prefs B, A pick brand B, held by 12 and 30, and the smaller id wins: 12. An empty list or an
  // unknown brand falls back to the smallest id, 7. The cases reuse the same rows, so each rebuild
  // must also clear the default set by the one before.
  for (const auto& c : {Case{{"B", "A"}, 12}, Case{{}, 7}, Case{{"X"}, 7}, Case{{"A", "B"}, 7}}) {
    regroup(c.prefs);
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE version_group_id = 7"), 3);
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions WHERE version_group_id = 7"), 3);
    EXPECT_EQ(default_of(7), c.default_id);
    EXPECT_EQ(q_int(*db, "SELECT song_id FROM song_versions WHERE is_default = 1"), c.default_id);
  }
  // The blank-artist song stays outside the group throughout.
  EXPECT_EQ(q_int(*db, "SELECT version_group_id FROM songs WHERE id = 40"), 0);
}

TEST_F(VersionGroupTest, ManualPinSurvivesRebuildsAndItsGroupLosingTheSmallestId) {
  db->exec("UPDATE songs SET is_manual_default = 1 WHERE id = 30");
  // Brand A alone would choose 7; the pin on 30 outranks it.
  regroup({"A"});
  EXPECT_EQ(default_of(7), 30);
  // Removes the song that gave the group its number. The rebuild must rename the group to 12, the
  // smallest id left, and keep the pin.
  db->exec("DELETE FROM song_versions WHERE song_id = 7; DELETE FROM songs WHERE id = 7");
  regroup({"A"});
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE version_group_id = 12"), 2);
  EXPECT_EQ(default_of(12), 30);
}

TEST_F(VersionGroupTest, AGroupDownToOneSongDissolves) {
  regroup({});
  db->exec(
      "DELETE FROM song_versions WHERE song_id IN (7, 12); DELETE FROM songs WHERE id IN (7, 12)");
  regroup({});
  // Joins both columns as text: group 0 and default 1 give "01", which reads as 1. A leftover
  // group 7 would give 71.
  EXPECT_EQ(q_int(*db, "SELECT version_group_id || is_default_version FROM songs WHERE id = 30"),
            1);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 0);
  // An empty key touches nothing, however many songs carry it.
  db->exec("UPDATE songs SET version_group_id = 99 WHERE id = 40");
  ASSERT_TRUE(regroup_key_internal(*db, "", {}));
  EXPECT_EQ(q_int(*db, "SELECT version_group_id FROM songs WHERE id = 40"), 99);
}

TEST_F(VersionGroupTest, OperatorPinIsExclusiveWithinItsGroup) {
  regroup({});
  // Sets an earlier pin on another song, which the new one has to clear.
  db->exec("UPDATE songs SET is_manual_default = 1 WHERE id = 7");
  ASSERT_TRUE(set_version_default(*db, 30));
  // group_concat shows a second default if there is one: "7,30", for example, would read as 7 and
  // not 30.
  EXPECT_EQ(q_int(*db,
                  "SELECT group_concat(id) FROM songs WHERE is_default_version = 1 AND "
                  "version_group_id = 7"),
            30);
  EXPECT_EQ(q_int(*db, "SELECT group_concat(id) FROM songs WHERE is_manual_default = 1"), 30);
  EXPECT_EQ(q_int(*db, "SELECT group_concat(song_id) FROM song_versions WHERE is_default = 1"), 30);

  ASSERT_TRUE(set_version_default(*db, 40));  // in no group: nothing happens
  EXPECT_EQ(q_int(*db, "SELECT is_manual_default FROM songs WHERE id = 40"), 0);
  // An id that does not exist is an error, unlike an existing song outside a group.
  auto missing = set_version_default(*db, 4242);
  ASSERT_FALSE(missing);
  EXPECT_EQ(display(missing.error()), "Database error: Query returned no rows");
}

TEST_F(VersionGroupTest, RepairRegroupsAfterTheGroupIdsSongWent) {
  regroup({});
  // Leaves 12 and 30 pointing at group 7, whose song is gone, and without a default, since 7 held
  // it.
  db->exec("DELETE FROM song_versions WHERE song_id = 7; DELETE FROM songs WHERE id = 7");
  ASSERT_TRUE(repair_version_groups(*db));
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE version_group_id = 12"), 2);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions WHERE version_group_id = 12"), 2);
  EXPECT_EQ(default_of(12), 12);
  ASSERT_TRUE(regroup_key_for_title(*db, "  ", "Glass"));  // blank artist: an empty commit
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 2);
}

}  // namespace
}  // namespace orv::catalog
