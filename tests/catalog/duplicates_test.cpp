/*
 * Tests the two duplicate reports on a real catalog: copies of one release, and titles of one
 * artist that differ by a small edit. Songs go in through the fixture, which answers their ids,
 * and the expected clusters and pairs are written in those ids. A dismissed pair feeds back into
 * the near report, where it drops out of both the list and the total.
 */
#include "catalog/duplicates.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog/text_keys.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::scanned;

// Keeps the order of clusters and of songs within them, so comparing the result checks the sorting
// as well as the membership.
std::vector<std::vector<std::int64_t>> cluster_ids(const std::vector<DuplicateCluster>& clusters) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& c : clusters) {
    out.emplace_back();
    for (const auto& s : c) out.back().push_back(s.id);
  }
  return out;
}

// Copies must agree on artist, title, brand, disk and track, where case and the '!' do not count.
// The other songs each miss one condition: another track, another brand, no brand, or a blank
// artist. The two 18-character paths tie and stay in the order they were added, although 'Lon2'
// would sort before 'Long'.
TEST_F(CatalogTest, ExactDuplicatesAreCopiesOfOneReleaseShortestPathFirst) {
  const auto longer = add(scanned("Marla Venn", "Glass", "Pop/Long/Glass.mp3", "SC", "1", "2"));
  const auto shorter = add(scanned("marla venn", "Glass!", "Glass.zip", "SC", "1", "2"));
  const auto same_len = add(scanned("Marla Venn", "Glass", "Pop/Lon2/Glass.mp3", "SC", "1", "2"));
  add(scanned("Marla Venn", "Glass", "other-track.mp3", "SC", "1", "3"));
  add(scanned("Marla Venn", "Glass", "other-brand.mp3", "ZM", "1", "2"));
  add(scanned("Marla Venn", "Rain", "no-brand-1.mp3"));
  add(scanned("Marla Venn", "Rain", "no-brand-2.mp3"));
  add(scanned("", "Rain", "no-artist-1.mp3", "SC", "1", "2"));
  add(scanned("", "Rain", "no-artist-2.mp3", "SC", "1", "2"));
  auto clusters = find_exact_duplicates(*db);
  ASSERT_TRUE(clusters) << display(clusters.error());
  EXPECT_EQ(cluster_ids(*clusters),
            (std::vector<std::vector<std::int64_t>>{{shorter, longer, same_len}}));
  // The first song of a cluster is the copy to keep, so its path is left out.
  EXPECT_EQ(collect_redundant_extra_paths(*clusters),
            (std::vector<std::string>{"Pop/Long/Glass.mp3", "Pop/Lon2/Glass.mp3"}));
}

class NearDuplicateTest : public CatalogTest {
 protected:
  // The base class opens the catalog that add() writes to, so it has to run first.
  void SetUp() override {
    CatalogTest::SetUp();
    // Ids 1..9 as in the worked example of the report.
    const std::pair<const char*, const char*> songs[] = {
        {"Marla Venn", "Glass"},          {"Marla Venn", "Glass"},
        {"The Marla Venn", "Grass"},      {"Marla Venn", "Rain"},
        {"Marla Venn", "Rains"},          {"Marla Venn", "Silver Harbor"},
        {"MARLA VENN", "Silver Harbour"}, {"MARLA VENN", "Silver Harbour"},
        {"Orrin Pell", "Silver Harbour"},
    };
    // Gives paths f0 to f8, which keeps them unique; the ids are one higher than the number.
    int n = 0;
    for (const auto& [artist, title] : songs)
      add(scanned(artist, title, "f" + std::to_string(n++)));
  }
};

// Songs with one key are counted as one side of a pair, such as ids 1 and 2. A leading 'The' does
// not separate artists, Rain and Rains are too short to be reported, and Orrin Pell's title has no
// partner.
TEST_F(NearDuplicateTest, PairsTitlesWithinTwoEditsOfOneArtist) {
  auto report = find_near_duplicates(*db).value();
  EXPECT_EQ(nlohmann::ordered_json(report).dump(),
            R"({"total":2,"pairs":[)"
            R"({"artist":"Marla Venn","title_a":"Glass","title_b":"Grass","count_a":2,)"
            R"("count_b":1,"ids_a":[1,2],"ids_b":[3]},)"
            R"({"artist":"Marla Venn","title_a":"Silver Harbor","title_b":"Silver Harbour",)"
            R"("count_a":1,"count_b":2,"ids_a":[6],"ids_b":[7,8]}]})");

  // A dismissal stored the wrong way round does not hide the pair; the right way does.
  const auto glass = make_group_key("Marla Venn", "Glass");
  const auto grass = make_group_key("Marla Venn", "Grass");
  SQLite::Statement st(*db, "INSERT INTO near_dupe_dismissals (key_a, key_b) VALUES (?, ?)");
  st.bind(1, grass);
  st.bind(2, glass);
  st.exec();
  EXPECT_EQ(find_near_duplicates(*db).value().total, 2u);
  ASSERT_TRUE(dismiss_near_duplicate(*db, "Marla Venn", "Grass", "Glass"));
  ASSERT_TRUE(dismiss_near_duplicate(*db, "marla venn", "glass", "grass"));
  // One row is the reversed one inserted by hand. The two calls add only one more between them,
  // because they sort the keys and ignore case.
  EXPECT_EQ(testing::q_int(*db, "SELECT COUNT(*) FROM near_dupe_dismissals"), 2);
  auto after = find_near_duplicates(*db).value();
  ASSERT_EQ(after.total, 1u);
  EXPECT_EQ(after.pairs[0].title_a, "Silver Harbor");
}

TEST_F(CatalogTest, NearDuplicateDistanceAndLengthRules) {
  struct Case {
    const char *a, *b;
    bool pair;
  };
  // Angel, with five letters, pairs at one edit while Rain, with four, does not. 'Silvr Harbour'
  // is two edits away: one letter dropped and one added.
  const Case cases[] = {
      {"Angel", "Angels", true},
      {"Silver Harbor", "Silvr Harbour", true},
      {"Silver Harbor", "Silvxr Hxrbouz", false},
      {"Rain", "Rains", false},
      {"Crème", "Creme!", false},          // one group key, so never a pair of itself
      {"Abcdefgh", "Abcdefghijk", false},  // three insertions
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string artist = "Artist " + std::to_string(n++);
    add(scanned(artist, c.a, artist + "a"));
    add(scanned(artist, c.b, artist + "b"));
    bool found = false;
    const auto report = find_near_duplicates(*db).value();
    // The report covers all earlier cases too, so only pairs of this case's own artist count.
    for (const auto& p : report.pairs) found |= p.artist == artist;
    EXPECT_EQ(found, c.pair) << c.a << " / " << c.b;
  }
}

TEST_F(CatalogTest, NearDuplicateReportKeepsTwoHundredPairsAndTheTotal) {
  for (int i = 0; i < 250; ++i) {
    char artist[32];
    // Padding to three digits makes text order equal number order, so the 200 pairs kept must run
    // from Band 000 to Band 199.
    std::snprintf(artist, sizeof artist, "Band %03d", i);
    add(scanned(artist, "Glass", std::string(artist) + "/1"));
    add(scanned(artist, "Grass", std::string(artist) + "/2"));
  }
  auto report = find_near_duplicates(*db).value();
  EXPECT_EQ(report.total, 250u);
  ASSERT_EQ(report.pairs.size(), 200u);
  EXPECT_EQ(report.pairs.front().artist, "Band 000");
  EXPECT_EQ(report.pairs.back().artist, "Band 199");
}

}  // namespace
}  // namespace orv::catalog
