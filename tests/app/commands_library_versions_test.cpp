// Version groups, their default versions chosen by hand, and the brand priority list.
#include <gtest/gtest.h>

#include "app/library_command_fixture.hpp"
#include "core/song_key.hpp"
#include "show/song_caches.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The arguments of set_manufacturer_prefs_cmd: (code, order) pairs as two-element arrays.
ordered_json prefs_args(const std::vector<std::pair<std::string, std::int64_t>>& pairs) {
  // Starting from an explicit array, an empty list of pairs is sent as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const auto& [code, order] : pairs) list.push_back(ordered_json::array({code, order}));
  return ordered_json{{"prefs", list}};
}

class LibraryVersions : public LibraryCommands {
 protected:
  // Night Train by Glass Harbour from three brands: one group.
  void night_train() {
    // The order of adding matters. SC gets the lowest id, and without a brand list the lowest id
    // becomes the default, so the tests choose ZM or CB by hand to see a change.
    sc = add_song({.artist = "Glass Harbour",
                   .title = "Night Train",
                   .code = "SC",
                   .filepath = "SC/night.zip"});
    zm = add_song({.artist = "Glass Harbour",
                   .title = "Night Train",
                   .code = "ZM",
                   .filepath = "ZM/night.zip"});
    cb = add_song({.artist = "Glass Harbour",
                   .title = "Night Train",
                   .code = "CB",
                   .filepath = "CB/night.zip"});
    // The group is read after the songs are added, because a song without a second version is in
    // group 0. Read right after the first one, it would be 0.
    group = q_int("SELECT version_group_id FROM songs WHERE id = " + std::to_string(sc));
  }
  std::vector<std::int64_t> ids(const ordered_json& songs) {
    std::vector<std::int64_t> out;
    for (const auto& s : songs) out.push_back(s["id"]);
    return out;
  }
  // Relies on night_train() having set the group, and on the group having a single default
  // version.
  std::int64_t default_of_group() {
    return q_int("SELECT id FROM songs WHERE is_default_version = 1 AND version_group_id = " +
                 std::to_string(group));
  }
  // Zero until night_train() runs. It is also the group number of songs outside any group, so a
  // test must not use these values before that.
  std::int64_t sc = 0, zm = 0, cb = 0, group = 0;
};

TEST_F(LibraryVersions, ListsAGroupBySongAndByTitle) {
  night_train();
  const auto lone = add_song({.artist = "Marla Venn", .title = "Glass", .filepath = "glass.mp3"});
  // Stops the test if no group was formed, because group 0 would make the query below list
  // ungrouped songs instead.
  ASSERT_GT(group, 0);
  const auto by_group = ok_with("get_song_versions_cmd", {{"versionGroupId", group}});
  ASSERT_EQ(by_group.size(), 3u);
  // The default version leads the list.
  EXPECT_EQ(by_group[0]["is_default_version"], true);
  // Asking through a member that is not the default gives the same list in the same order.
  EXPECT_EQ(ok_with("get_versions_for_song_cmd", {{"songId", zm}}), by_group);
  // A song outside any group is answered with itself alone. Its group number 0 is not followed, as
  // that would bring in every other ungrouped song.
  EXPECT_EQ(ids(ok_with("get_versions_for_song_cmd", {{"songId", lone}})),
            std::vector<std::int64_t>{lone});
  EXPECT_EQ(error_with("get_versions_for_song_cmd", {{"songId", 4242}}), "Song not found: 4242");
  // An unknown group is an empty list, whereas an unknown song above is an error.
  EXPECT_EQ(ok_with("get_song_versions_cmd", {{"versionGroupId", 9999}}), ordered_json::array());
  // Group 0 is not refused: it lists the songs without a group, and here there is just one.
  EXPECT_EQ(ids(ok_with("get_song_versions_cmd", {{"versionGroupId", 0}})),
            std::vector<std::int64_t>{lone});

  // Blanks trimmed, ASCII case ignored; other letters' case is not.
  EXPECT_EQ(ok_with("get_versions_for_title_cmd",
                    {{"artist", "  glass harbour "}, {"title", "NIGHT TRAIN"}}),
            by_group);
  // The two spellings differ in the case of the first letter alone, and as that letter is not
  // ASCII they do not match.
  add_song({.artist = "élan", .title = "Vital", .filepath = "elan.mp3"});
  EXPECT_EQ(ok_with("get_versions_for_title_cmd", {{"artist", "Élan"}, {"title", "Vital"}}),
            ordered_json::array());
  EXPECT_EQ(ok_with("get_versions_for_title_cmd", {{"artist", "Nobody"}, {"title", "x"}}),
            ordered_json::array());
}

TEST_F(LibraryVersions, TheDefaultChosenByHandIsKept) {
  night_train();
  const auto lone = add_song({.artist = "Marla Venn", .title = "Glass", .filepath = "glass.mp3"});
  // CB is the last of the three added, so neither the lowest id nor the brand list used below
  // would choose it.
  EXPECT_EQ(ok_with("set_version_default_cmd", {{"songId", cb}}), nullptr);
  EXPECT_EQ(default_of_group(), cb);
  // The choice is recorded in two tables: the song's own row, with a mark that it was made by
  // hand, and the group's row in song_versions. The two must agree on which version is the
  // default.
  EXPECT_EQ(q_int("SELECT is_manual_default FROM songs WHERE id = " + std::to_string(cb)), 1);
  EXPECT_EQ(q_int("SELECT is_default FROM song_versions WHERE song_id = " + std::to_string(cb)), 1);
  // A song outside any group: nothing is written.
  EXPECT_EQ(ok_with("set_version_default_cmd", {{"songId", lone}}), nullptr);
  EXPECT_EQ(q_int("SELECT is_manual_default FROM songs WHERE id = " + std::to_string(lone)), 0);
  EXPECT_EQ(error_with("set_version_default_cmd", {{"songId", 4242}}),
            "Database error: Query returned no rows");
  // A later brand list does not undo the hand's choice.
  ok_with("set_manufacturer_prefs_cmd", prefs_args({{"SC", 0}, {"ZM", 1}}));
  // The list names SC and ZM but not CB, so an automatic choice would move the default to SC. The
  // mark set by hand holds it back.
  EXPECT_EQ(default_of_group(), cb);
}

TEST_F(LibraryVersions, OverrideSwitchesEveryQueuedCopyOfTheSong) {
  night_train();
  // The override refuses a file that is not on disk, so the chosen version needs a real one.
  put("ZM/night.zip");
  record_library(library());
  // The queued copy is filed under another spelling of the artist, and so under a key that differs
  // from the catalog song's own. The override must still recognise it as the same song.
  const std::string queued_as = song_key("The Glass Harbour", "Night Train");
  const std::string other_song = song_key("Marla Venn", "Glass");
  {
    // The guard ends with this block. The command works on the same cache, so holding the lock any
    // longer would keep it out.
    auto files = song_files().lock();
    (*files)[queued_as] = {"/old/sc.zip", "Night Train", "The Glass Harbour"};
    (*files)[other_song] = {"/old/glass.mp3", "Glass", "Marla Venn"};
  }
  EXPECT_EQ(ok_with("override_song_version_cmd", {{"songId", zm}}), nullptr);
  EXPECT_EQ(default_of_group(), zm);
  const std::string chosen = (library() / "ZM/night.zip").string();
  // The whole map is copied under a short lock, and the checks work on that snapshot.
  auto files = *song_files().lock();
  // The entry keeps its key but plays the chosen file with the catalog's texts; the song's own
  // key gains an entry; other songs are untouched.
  EXPECT_EQ(files[queued_as], (show::SongFileInfo{chosen, "Night Train", "Glass Harbour"}));
  EXPECT_EQ(files[song_key("Glass Harbour", "Night Train")],
            (show::SongFileInfo{chosen, "Night Train", "Glass Harbour"}));
  EXPECT_EQ(files[other_song], (show::SongFileInfo{"/old/glass.mp3", "Glass", "Marla Venn"}));
  // Three entries: the two put in above and the one added under the song's own key. Nothing was
  // dropped or added beyond that.
  EXPECT_EQ(files.size(), 3u);
}

TEST_F(LibraryVersions, OverrideNeedsTheWatchedFolderForRelativePaths) {
  night_train();
  {
    // The saved setting is not consulted by this command.
    auto conn = connection();
    conn.exec("INSERT INTO app_settings (key, value) VALUES ('library_path', '" +
              library().string() + "')");
  }
  EXPECT_EQ(error_with("override_song_version_cmd", {{"songId", sc}}),
            "Song file path is relative (SC/night.zip) but no karaoke library folder is selected. "
            "Browse/scan the library folder again.");
  EXPECT_EQ(default_of_group(), sc);  // the catalog change stays
  // With no full path to play, the cache gains no entry.
  EXPECT_TRUE(song_files().lock()->empty());
  // Now the relative path can be completed and the next check decides. night_train() adds catalog
  // rows without files, so the file is reported as not found, with its full path.
  record_library(library());
  EXPECT_EQ(error_with("override_song_version_cmd", {{"songId", zm}}),
            "Song file not found: " + (library() / "ZM/night.zip").string() +
                ". Browse/scan the exact karaoke library folder that contains this file.");
  // An unknown id fails at the catalog lookup, before a file path comes into it.
  EXPECT_EQ(error_with("override_song_version_cmd", {{"songId", 4242}}),
            "Database error: Query returned no rows");
}

class LibraryBrands : public LibraryCommands {
 protected:
  // Each entry becomes text such as "PH=0", so one comparison covers the codes, their numbers and
  // their order.
  std::vector<std::string> codes() {
    std::vector<std::string> out;
    for (const auto& p : ok("get_manufacturer_prefs_cmd")) {
      out.push_back(p["manufacturer_code"].get<std::string>() + "=" +
                    std::to_string(p["preference_order"].get<std::int64_t>()));
    }
    return out;
  }
};

TEST_F(LibraryBrands, TheListIsToppedUpFromTheCatalogAndReplacedWhole) {
  // With no songs there are no brands to top the list up from, so it stays empty.
  EXPECT_EQ(ok("get_manufacturer_prefs_cmd"), ordered_json::array());
  int n = 0;
  for (const auto& [code, count] :
       std::vector<std::pair<std::string, int>>{{"DK", 3}, {"PH", 5}, {"MJ", 3}}) {
    for (int i = 0; i < count; ++i) {
      // Each song gets an artist of its own, so none of them form a version group. Braced
      // initialisers are evaluated from left to right, so the artist reads n before the file path
      // raises it: the first song is A0 in 0.zip.
      add_song({.artist = "A" + std::to_string(n),
                .title = "T",
                .code = code,
                .filepath = std::to_string(n++) + ".zip"});
    }
  }
  // Brands without a preference are added by number of songs: PH has five and comes first, while
  // DK and MJ, with three each, follow in that order.
  EXPECT_EQ(codes(), (std::vector<std::string>{"PH=0", "DK=1", "MJ=2"}));
  const auto first = ok("get_manufacturer_prefs_cmd")[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "manufacturer_code", "preference_order"}));

  // The numbers are stored as given, negative ones and gaps included. Brands added when the list
  // is next read continue after the highest number, here 5, which gives 6 and 7.
  EXPECT_EQ(ok_with("set_manufacturer_prefs_cmd", prefs_args({{"MJ", 5}, {"dk", -2}})), nullptr);
  // DK and PH come back at the end (most songs first); lower-case dk is an entry of its own.
  EXPECT_EQ(codes(), (std::vector<std::string>{"dk=-2", "MJ=5", "PH=6", "DK=7"}));
  EXPECT_EQ(error_with("set_manufacturer_prefs_cmd", prefs_args({{"MJ", 0}, {"MJ", 1}})),
            "UNIQUE constraint failed: manufacturer_pref.manufacturer_code");
  // The repeated code fails on the second pair, yet the former list is still whole. Replacing it
  // is all or nothing: neither the removal of the old entries nor the first new one remains.
  EXPECT_EQ(codes(), (std::vector<std::string>{"dk=-2", "MJ=5", "PH=6", "DK=7"}));
}

TEST_F(LibraryBrands, ANewListChoosesEveryGroupsDefaultAgain) {
  const auto sc = add_song(
      {.artist = "Glass Harbour", .title = "Night Train", .code = "SC", .filepath = "a.zip"});
  const auto zm = add_song(
      {.artist = "Glass Harbour", .title = "Night Train", .code = "ZM", .filepath = "b.zip"});
  // Names no group, so it is valid as long as the catalog holds a single one.
  auto default_id = [&] {
    return q_int("SELECT id FROM songs WHERE is_default_version = 1 AND version_group_id > 0");
  };
  ok_with("set_manufacturer_prefs_cmd", prefs_args({{"ZM", 0}, {"SC", 1}}));
  // ZM wins although SC has the lower id, so the brand order comes before the id.
  EXPECT_EQ(default_id(), zm);
  // Equal order numbers: the pair given first is preferred.
  ok_with("set_manufacturer_prefs_cmd", prefs_args({{"SC", 3}, {"ZM", 3}}));
  EXPECT_EQ(default_id(), sc);
  // An empty list: the lowest id.
  ok_with("set_manufacturer_prefs_cmd", prefs_args({}));
  EXPECT_EQ(default_id(), sc);
  // The table is read directly, because the command that reads the list would first top it up with
  // the catalog's brands and hide that it was emptied.
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM manufacturer_pref"), 0);
}

TEST_F(LibraryBrands, GroupsAreCountedAndListedByArtistAndTitle) {
  const auto a =
      add_song({.artist = "MOONFALL", .title = "Zebra", .code = "SC", .filepath = "1.zip"});
  // Artist and title differ from the song above in case alone, so the two still share a group.
  add_song({.artist = "Moonfall", .title = "zebra", .code = "ZM", .filepath = "2.zip"});
  const auto b = add_song({.artist = "Arden", .title = "Blue", .code = "SC", .filepath = "3.zip"});
  add_song({.artist = "Arden", .title = "Blue", .code = "ZM", .filepath = "4.zip"});
  add_song({.artist = "Arden", .title = "Blue", .code = "CB", .filepath = "5.zip"});
  const auto ga = q_int("SELECT version_group_id FROM songs WHERE id = " + std::to_string(a));
  const auto gb = q_int("SELECT version_group_id FROM songs WHERE id = " + std::to_string(b));
  const auto counts =
      ok_with("get_version_counts_cmd", {{"versionGroupIds", {0, -3, gb, gb, 777}}});
  // Ids of 0 and below are dropped, the repeated id gives one entry, and the unknown 777 is kept
  // with a count of 0. The ids become text because the keys of a JSON object are strings.
  EXPECT_EQ(counts, (ordered_json{{std::to_string(gb), 3}, {"777", 0}}));
  // No ids give an empty object, not an empty array, so the answer keeps its shape.
  EXPECT_EQ(ok_with("get_version_counts_cmd", {{"versionGroupIds", ordered_json::array()}}),
            ordered_json::object());
  const auto groups = ok("get_duplicate_groups_cmd");
  // Arden comes first although its group was formed later, so the order follows the artist and not
  // the group number. The second group is shown with the spelling of its first song, "MOONFALL"
  // and "Zebra".
  EXPECT_EQ(groups.dump(),
            (ordered_json{{{"version_group_id", gb}, {"artist", "Arden"}, {"title", "Blue"}},
                          {{"version_group_id", ga}, {"artist", "MOONFALL"}, {"title", "Zebra"}}})
                .dump());
}

}  // namespace
}  // namespace orv::testing
