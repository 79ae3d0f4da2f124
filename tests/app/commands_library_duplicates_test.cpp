// Near duplicates (reported, dismissed, merged) and exact duplicates (keeper first).
#include <gtest/gtest.h>

#include "app/library_command_fixture.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Adds song rows, runs the duplicate commands and compares their reports with the rows. Near
// duplicates are pairs of slightly different titles by one artist, which can be dismissed or
// merged under one title; exact duplicates are rows that agree on artist, title, code, disc and
// track, grouped with the row to keep first. The reports work from the catalog rows, so most songs
// here have no file on disk; just the merge that renames files needs one.
class NearDuplicates : public LibraryCommands {};

TEST_F(NearDuplicates, TitlesASmallEditApartAreReportedUntilDismissed) {
  const auto a = add_song({.artist = "Moonfall", .title = "Angel", .filepath = "1.mp3"});
  const auto b = add_song({.artist = "Moonfall", .title = "Angels", .filepath = "2.mp3"});
  add_song({.artist = "Moonfall", .title = "Star", .filepath = "3.mp3"});     // 4 characters
  add_song({.artist = "Moonfall", .title = "Stars", .filepath = "4.mp3"});    // pairs with none
  add_song({.artist = "Orrin Pell", .title = "Angel", .filepath = "5.mp3"});  // another artist
  const auto report = ok("get_near_duplicates_cmd");
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(report.dump(), (ordered_json{{"total", 1},
                                         {"pairs",
                                          {{{"artist", "Moonfall"},
                                            {"title_a", "Angel"},
                                            {"title_b", "Angels"},
                                            {"count_a", 1},
                                            {"count_b", 1},
                                            {"ids_a", {a}},
                                            {"ids_b", {b}}}}}})
                               .dump());
  // Dismissed once with the titles swapped, twice in all: one row, never reported again.
  const ordered_json dismiss = {{"artist", "Moonfall"}, {"titleA", "Angels"}, {"titleB", "Angel"}};
  EXPECT_EQ(ok_with("dismiss_near_duplicate_cmd", dismiss), nullptr);
  EXPECT_EQ(ok_with("dismiss_near_duplicate_cmd",
                    {{"artist", "Moonfall"}, {"titleA", "Angel"}, {"titleB", "Angels"}}),
            nullptr);
  // Both orders of the two titles lead to the same stored row, so a repeated dismissal adds
  // nothing.
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM near_dupe_dismissals"), 1);
  EXPECT_EQ(ok("get_near_duplicates_cmd").dump(), R"({"total":0,"pairs":[]})");
}

TEST_F(NearDuplicates, AMergeRetitlesTheSongsIntoOneGroup) {
  // The one file that exists. The song at 2.mp3 is a row without a file, so its rename must fail
  // while its retitle succeeds.
  put("1.mp3");
  record_library(library());
  const auto a =
      add_song({.artist = "Moonfall", .title = "Angle", .code = "SC", .filepath = "1.mp3"});
  const auto b =
      add_song({.artist = "Moonfall", .title = "Angel", .code = "ZM", .filepath = "2.mp3"});
  // An artist of one blank counts as missing, because the names are trimmed before the check.
  EXPECT_EQ(error_with(
                "merge_near_duplicate_cmd",
                {{"songIds", {a, b}}, {"artist", " "}, {"title", "Angel"}, {"renameFiles", false}}),
            "Artist and title are both required");
  // An unknown id rolls the whole merge back.
  EXPECT_EQ(error_with("merge_near_duplicate_cmd", {{"songIds", {a, 4242}},
                                                    {"artist", "Moonfall"},
                                                    {"title", "Angel"},
                                                    {"renameFiles", false}}),
            "Database error: Query returned no rows");
  // Song a stands before the unknown id in the list and still has its old title, so the retitles
  // take effect together or not at all.
  EXPECT_EQ(q_text("SELECT title FROM songs WHERE id = " + std::to_string(a)), "Angle");

  // Song b is listed twice on purpose, and the artist has blanks that must not reach the rows or
  // the file name.
  const auto summary = ok_with("merge_near_duplicate_cmd", {{"songIds", {a, b, b}},
                                                            {"artist", " Moonfall "},
                                                            {"title", "Angel"},
                                                            {"renameFiles", true}});
  // Counts list entries and not distinct songs: a, b and b give 3.
  EXPECT_EQ(summary["retitled"], 3);
  EXPECT_EQ(summary["renamed"], 1);
  EXPECT_EQ(summary["rename_errors"].size(), 2u);  // 2.mp3 is not on disk (twice)
  // The new name is built from code, disc, track, artist and title. This song has no disc or
  // track, so those parts come out as 0 and 00.
  EXPECT_TRUE(fs::exists(library() / "SC0-00 - Moonfall - Angel.mp3"));
  EXPECT_EQ(q_int("SELECT COUNT(DISTINCT version_group_id) FROM songs WHERE version_group_id > 0"),
            1);
  // The lowest value being 1 means that no song was left unmarked.
  EXPECT_EQ(q_int("SELECT MIN(is_manual_meta) FROM songs"), 1);
  EXPECT_EQ(ok("get_near_duplicates_cmd")["total"], 0);
}

class ExactDuplicates : public LibraryCommands {};

TEST_F(ExactDuplicates, CopiesOfOneReleaseAreClusteredWithTheShortestPathFirst) {
  // An empty library gives a full report with zero counts and an empty list, not null.
  EXPECT_EQ(ok("get_exact_duplicates_cmd").dump(),
            R"({"total_clusters":0,"total_extra_copies":0,"clusters":[]})");
  EXPECT_EQ(ok("get_redundant_extra_paths_cmd"), ordered_json::array());
  // Artist and disc are fixed, so path, title, code and track are all that can set two copies
  // apart.
  auto copy = [&](const std::string& path, const std::string& title, const std::string& code,
                  const std::string& track) {
    return add_song({.artist = "Glass Harbour",
                     .title = title,
                     .code = code,
                     .disc = "8123",
                     .track = track,
                     .filepath = path});
  };
  // The shortest path of its cluster, at 21 characters, against 23 for "Glass Harbour 2.zip" in
  // the same folder and 28 for the one under Backup.
  const auto keeper = copy("Pop/Glass Harbour.zip", "Night Train", "SC", "05");
  // Letter case, the double blank and the exclamation mark do not count, so this title matches
  // "Night Train".
  copy("Backup/Pop/Glass Harbour.mp3", "NIGHT  train!", "SC", "05");
  copy("Pop/Glass Harbour 2.zip", "Night Train", "SC", "05");
  copy("Other/Glass.zip", "Night Train", "SC", "06");  // another track: a version
  // This song and the next agree on artist and title but have no code, disc or track, so they are
  // not treated as copies of one release.
  add_song({.artist = "Glass Harbour", .title = "Night Train", .filepath = "nobrand1.zip"});
  add_song({.artist = "Glass Harbour", .title = "Night Train", .filepath = "nobrand2.zip"});
  const auto report = ok("get_exact_duplicates_cmd");
  EXPECT_EQ(report["total_clusters"], 1);
  // Three copies less the one to keep.
  EXPECT_EQ(report["total_extra_copies"], 2);
  ASSERT_EQ(report["clusters"].size(), 1u);
  EXPECT_EQ(report["clusters"][0][0]["id"], keeper);
  // The keeper is left out and the rest follow by path length, 23 characters before 28, not in the
  // order they were added.
  EXPECT_EQ(ok("get_redundant_extra_paths_cmd"),
            ordered_json::array({"Pop/Glass Harbour 2.zip", "Backup/Pop/Glass Harbour.mp3"}));
}

TEST_F(ExactDuplicates, TheReportShowsTwoHundredClustersAndThePathsCoverAll) {
  {
    auto conn = connection();
    // One transaction around the 500 inserts, which would otherwise each be committed alone.
    conn.exec("BEGIN");
    for (int i = 0; i < 250; ++i) {
      for (int copy = 0; copy < 2; ++copy) {
        const std::string title = "Song " + std::to_string(i);
        // The first copy of each pair has the shorter path and so becomes the keeper; the second,
        // under Copies/, is the extra.
        const std::string path = std::string(copy ? "Copies/" : "") + title + ".zip";
        // Inserts the rows directly, so the group key is written by hand: the normalised artist
        // and title joined by character 31, such as "a" and "song7" for "Song 7". Both rows of a
        // pair must share it to be clustered.
        conn.exec(
            "INSERT INTO songs (artist, title, manufacturer_code, disk_number, "
            "track_number, filename, filepath, format, search_norm, group_key) VALUES "
            "('A', '" +
            title + "', 'SC', '1', '1', 'f', '" + path +
            "', 'mp3g', '', "
            "'a' || char(31) || 'song" +
            std::to_string(i) + "')");
      }
    }
    conn.exec("COMMIT");
  }
  const auto report = ok("get_exact_duplicates_cmd");
  EXPECT_EQ(report["total_clusters"], 250);
  EXPECT_EQ(report["total_extra_copies"], 250);
  // The totals count all 250 clusters, while the list itself stops at 200.
  EXPECT_EQ(report["clusters"].size(), 200u);
  // One extra path for each cluster, including the 50 that the report does not list.
  EXPECT_EQ(ok("get_redundant_extra_paths_cmd").size(), 250u);
}

}  // namespace
}  // namespace orv::testing
