// Metadata edits and suggestions, artist spellings and renames, and song file renames with
// their CD+G companions.
#include <gtest/gtest.h>

#include "app/library_command_fixture.hpp"
#include "core/song_key.hpp"
#include "library/library_scan.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Drives metadata edits, artist spellings and file renames through the command registry, then
// checks the JSON answer against the rows in songs and the files on disk. Rows are seeded with
// add_song and files with put, independently of each other, so a test can hold a row whose file is
// missing and reach the errors for it. Stored paths are relative, so tests that touch files call
// record_library before the command. The helpers hand failures back as plain values, which lets
// success and error texts be compared in the same way.
class LibraryMetadata : public LibraryCommands {
 protected:
  ordered_json edit(std::int64_t id, const std::string& artist, const std::string& title,
                    const std::string& code) {
    return call_json(
        "update_song_metadata_cmd",
        {{"songId", id}, {"artist", artist}, {"title", title}, {"manufacturerCode", code}});
  }
  // The answer as {"ok": ...} or {"error": ...}.
  ordered_json call_json(std::string_view name, const ordered_json& args) {
    const auto a = call(name, args.dump());
    // A failed call carries its error text in the same value field, so only the key tells the two
    // outcomes apart.
    return a.ok ? ordered_json{{"ok", a.value}} : ordered_json{{"error", a.value}};
  }
  // Joins the columns with bars so that one comparison covers all four. An empty code leaves two
  // bars side by side, and the last digit is the manual mark, as in "Marla Venn|Glass||1".
  std::string row(std::int64_t id) {
    return q_text(
        "SELECT artist || '|' || title || '|' || manufacturer_code || '|' || is_manual_meta "
        "FROM songs WHERE id = " +
        std::to_string(id));
  }
};

TEST_F(LibraryMetadata, AnEditIsTrimmedMarkedAndKeptByLaterScans) {
  put("Pop/track01.mp3");
  record_library(library());
  ok_with("scan_library_cmd", {{"libraryPath", library().string()}});
  // The scan of a one-file library leaves one row, so the query needs no WHERE.
  const auto id = q_int("SELECT id FROM songs");
  // Three spaces are as good as nothing: the required check looks at the trimmed text.
  EXPECT_EQ(edit(id, "   ", "Glass", "SC"),
            (ordered_json{{"error", "Artist and title are both required"}}));
  EXPECT_EQ(edit(id, "Marla", "", "SC"),
            (ordered_json{{"error", "Artist and title are both required"}}));
  // The code may be blank, unlike artist and title; a single space is stored as an empty string.
  EXPECT_EQ(edit(id, " Marla Venn ", "Glass ", " "), (ordered_json{{"ok", nullptr}}));
  EXPECT_EQ(row(id), "Marla Venn|Glass||1");
  // Words of the file name stay findable.
  EXPECT_EQ(ok_with("search_songs_cmd",
                    {{"query", "track01"}, {"page", 1}, {"pageSize", 5}})["total_count"],
            1);
  put("Pop/track01.mp3", "grown");  // a changed size: the scan writes the row again
  ok_with("scan_library_cmd", {{"libraryPath", library().string()}});
  // A rescan must leave hand-typed values alone, or a changed file would undo the user's edit.
  EXPECT_EQ(row(id), "Marla Venn|Glass||1");
  // Artist and title are valid here, so the failure comes from looking up the id.
  EXPECT_EQ(edit(4242, "A", "B", ""),
            (ordered_json{{"error", "Database error: Query returned no rows"}}));
}

TEST_F(LibraryMetadata, AnEditThatChangesTheGroupKeyLeavesTheOldGroup) {
  // The same artist and title with two different codes make two versions of one song, which share
  // a group.
  const auto a = add_song(
      {.artist = "Glass Harbour", .title = "Night Train", .code = "SC", .filepath = "a.zip"});
  const auto b = add_song(
      {.artist = "Glass Harbour", .title = "Night Train", .code = "ZM", .filepath = "b.zip"});
  // Marks b by hand, so that the steps below can show when an edit keeps the mark and when it
  // clears it.
  ok_with("set_version_default_cmd", {{"songId", b}});
  // Only the case changes: same group key, the hand-chosen default stays.
  edit(b, "GLASS HARBOUR", "Night Train", "ZM");
  EXPECT_EQ(q_int("SELECT is_manual_default FROM songs WHERE id = " + std::to_string(b)), 1);
  // Another artist: the song leaves the group, which falls back to a single song.
  edit(b, "Orrin Pell", "Night Train", "ZM");
  // The mark belonged to the old group and must not follow the song out of it.
  EXPECT_EQ(q_int("SELECT is_manual_default FROM songs WHERE id = " + std::to_string(b)), 0);
  // A group needs at least two songs. The one left behind goes back to group id 0, and the next
  // check shows that no group row stays for it.
  EXPECT_EQ(q_int("SELECT version_group_id FROM songs WHERE id = " + std::to_string(a)), 0);
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM song_versions"), 0);
}

TEST_F(LibraryMetadata, SuggestionsComeFromTheFileName) {
  // Artist and title are left empty in the row, so the suggestion can only have been read from the
  // file name.
  const auto parsed =
      add_song({.artist = "", .title = "", .filepath = "SC1234-05 - Marla Venn - Glass.mp3"});
  const auto none = add_song({.artist = "", .title = "", .filepath = "track01.mp3"});
  // Comparing the dumped text pins the order of the keys as well as their values. Of the leading
  // "SC1234-05" only the letters are answered, as the manufacturer code.
  EXPECT_EQ(
      ok_with("suggest_song_metadata_cmd", {{"songId", parsed}}).dump(),
      R"({"artist":"Marla Venn","title":"Glass","manufacturer_code":"SC","source":"parsed"})");
  // A name that can't be split into artist and title is no error: the answer succeeds with empty
  // strings, including an empty source.
  const auto plain = ok_with("suggest_song_metadata_cmd", {{"songId", none}});
  EXPECT_EQ(plain["artist"], "");
  EXPECT_EQ(plain["source"], "");
  EXPECT_EQ(error_with("suggest_song_metadata_cmd", {{"songId", 4242}}),
            "Database error: Query returned no rows");
}

class LibraryArtists : public LibraryCommands {};

TEST_F(LibraryArtists, SpellingsOfOneArtistFormOneClusterMostCommonFirst) {
  // Runs on across the calls below, so each row gets its own title and path. Braced initialisers
  // are evaluated left to right: the title reads n before the path increments it, giving T0 with
  // 0.mp3, then T1 with 1.mp3.
  int n = 0;
  auto songs = [&](const std::string& artist, int count) {
    for (int i = 0; i < count; ++i)
      add_song({.artist = artist,
                .title = "T" + std::to_string(n),
                .filepath = std::to_string(n++) + ".mp3"});
  };
  // These four differ only in case and in where "The" stands, and must land in one cluster.
  songs("Moonfall", 12);
  songs("MOONFALL", 3);
  songs("The Moonfall", 3);
  songs("Moonfall, The", 1);
  // The accent is ignored for clustering, yet both spellings are reported as stored.
  songs("Café Tango", 1);
  songs("Cafe Tango", 2);
  // Neither of the next two may show up: "---" holds no letter or digit to compare by, and "Alone"
  // has a single spelling, so there is nothing to merge.
  songs("---", 2);
  songs("Alone", 1);
  // The total counts clusters, not songs. Café Tango comes first with 3 songs against 19, so
  // clusters are not ordered by size; inside a cluster the larger count leads. MOONFALL and The
  // Moonfall tie at 3 and must still come out in a fixed order.
  EXPECT_EQ(
      ok("get_artist_variants_cmd").dump(),
      R"({"total":2,"clusters":[{"variants":[["Cafe Tango",2],["Café Tango",1]]},)"
      R"({"variants":[["Moonfall",12],["MOONFALL",3],["The Moonfall",3],["Moonfall, The",1]]}]})");
}

TEST_F(LibraryArtists, ARenameMovesOneExactSpellingAndCanRenameTheFiles) {
  put("a.mp3");
  put("b.mp3");
  record_library(library());
  const auto a = add_song({.artist = "MOONFALL", .title = "Tide", .filepath = "a.mp3"});
  const auto b = add_song({.artist = "MOONFALL", .title = "Gone", .filepath = "b.mp3"});
  // The trailing space makes this a different spelling. The source name is matched exactly,
  // without trimming, so this row must be left alone.
  const auto kept = add_song({.artist = "MOONFALL ", .title = "Other", .filepath = "c.mp3"});
  // The new name is trimmed before it is checked, so two spaces are refused.
  EXPECT_EQ(error_with("rename_artist_cmd",
                       {{"fromArtist", "MOONFALL"}, {"toArtist", "  "}, {"renameFiles", false}}),
            "Canonical artist name is required");
  // With one of the two files gone, a single call shows a successful and a failed file rename side
  // by side.
  fs::remove(library() / "b.mp3");
  const auto summary =
      ok_with("rename_artist_cmd",
              {{"fromArtist", "MOONFALL"}, {"toArtist", " Moonfall "}, {"renameFiles", true}});
  // Counts rows given the new artist, while renamed counts files moved: two rows, but only a.mp3
  // was there to move.
  EXPECT_EQ(summary["retitled"], 2);
  EXPECT_EQ(summary["renamed"], 1);
  EXPECT_EQ(summary["rename_errors"], ordered_json::array({"I/O error: File not found on disk: " +
                                                           (library() / "b.mp3").string()}));
  EXPECT_TRUE(fs::exists(library() / "Moonfall - Tide.mp3"));
  EXPECT_EQ(q_text("SELECT artist FROM songs WHERE id = " + std::to_string(a)), "Moonfall");
  // The failed file rename does not take back the new artist in the row.
  EXPECT_EQ(q_text("SELECT artist FROM songs WHERE id = " + std::to_string(b)), "Moonfall");
  EXPECT_EQ(q_text("SELECT artist FROM songs WHERE id = " + std::to_string(kept)), "MOONFALL ");
  // A spelling that no song has gives a summary of zeros, not an error.
  EXPECT_EQ(ok_with("rename_artist_cmd",
                    {{"fromArtist", "Nobody"}, {"toArtist", "X"}, {"renameFiles", false}})
                .dump(),
            R"({"retitled":0,"renamed":0,"rename_errors":[]})");
}

class LibraryRenames : public LibraryCommands {
 protected:
  LibraryRenames() { record_library(library()); }
  // Returns the new file name or the error text. Both arrive as strings, so a test tells them
  // apart by content.
  std::string rename(std::int64_t id) {
    const auto a = call("rename_song_file_cmd", ordered_json{{"songId", id}}.dump());
    return a.value.get<std::string>();
  }
};

// Each case runs through the same steps: create the file, add the row, rename, compare disk and
// row, then rename again.
TEST_F(LibraryRenames, TheStandardNameIsBuiltFromTheMetadata) {
  struct Case {
    SongRow row;
    std::string name;
  };
  // A lower-case code is raised and joined to disc and track: sc, 8123, 05 gives "SC8123-05".
  // Without a code there is no prefix; with a code alone, disc and track fall back to "0" and
  // "00". Doubled spaces shrink to one and a slash becomes a space. " - " separates the fields, so
  // inside a title it is tightened: "Live - 1979" becomes "Live-1979". The file without an
  // extension gains none.
  const std::vector<Case> cases = {
      {{.artist = "Glass Harbour",
        .title = "Night Train",
        .code = "sc",
        .disc = "8123",
        .track = "05",
        .filepath = "Pop/x1.mp3"},
       "SC8123-05 - Glass Harbour - Night Train.mp3"},
      {{.artist = "Glass Harbour", .title = "Night Train", .filepath = "Pop/x2.mp3"},
       "Glass Harbour - Night Train.mp3"},
      {{.artist = "Glass  Harbour", .title = "Night Train", .code = "SC", .filepath = "x3.zip"},
       "SC0-00 - Glass Harbour - Night Train.zip"},
      {{.artist = "Up/Down", .title = "Live - 1979", .filepath = "x4"}, "Up Down - Live-1979"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.row.filepath);
    const auto id = add_song(c.row);
    EXPECT_EQ(rename(id), c.name);
    // Empty for a file directly in the library. Joining it anyway would put a slash in front of
    // the name, so the next line treats that case apart.
    const std::string folder = fs::path(c.row.filepath).parent_path().string();
    const std::string stored = folder.empty() ? c.name : folder + "/" + c.name;
    EXPECT_TRUE(fs::exists(library() / stored));
    EXPECT_EQ(q_text("SELECT filepath FROM songs WHERE id = " + std::to_string(id)), stored);
    EXPECT_EQ(rename(id), c.name);  // already standard: nothing moves
  }
  // No b.mp3 exists on disk, yet the answer is about the metadata, so that check comes before the
  // look for the file.
  const auto blank = add_song({.artist = " ", .title = "T", .filepath = "b.mp3"});
  EXPECT_EQ(rename(blank), "I/O error: Fix the artist and title before renaming the file");
  EXPECT_EQ(rename(4242), "Database error: Query returned no rows");
}

TEST_F(LibraryRenames, TheCompanionMovesFirstAndATakenPlaceStopsEverything) {
  put("Pop/x.mp3");
  put("Pop/x.cdg", "graphics");
  const auto id = add_song({.artist = "Glass Harbour",
                            .title = "Night Train",
                            .filepath = "Pop/x.mp3",
                            .cdg_path = "Pop/x.cdg"});
  // The companion's new place is taken: nothing moves and nothing is replaced.
  put("Pop/Glass Harbour - Night Train.cdg", "somebody else's");
  EXPECT_EQ(rename(id), "I/O error: CDG rename failed: File exists");
  // Because the companion goes first, its failure leaves the main file where it was and the pair
  // together.
  EXPECT_TRUE(fs::exists(library() / "Pop/x.mp3"));
  EXPECT_EQ(file_text(library() / "Pop/x.cdg"), "graphics");
  EXPECT_EQ(file_text(library() / "Pop/Glass Harbour - Night Train.cdg"), "somebody else's");
  // The row must go on naming the file that is really there.
  EXPECT_EQ(q_text("SELECT filepath FROM songs WHERE id = " + std::to_string(id)), "Pop/x.mp3");

  fs::remove(library() / "Pop/Glass Harbour - Night Train.cdg");
  EXPECT_EQ(rename(id), "Glass Harbour - Night Train.mp3");
  EXPECT_EQ(file_text(library() / "Pop/Glass Harbour - Night Train.cdg"), "graphics");
  // Both stored paths follow the move; a stale cdg_path would lose the graphics.
  EXPECT_EQ(q_text("SELECT cdg_path FROM songs WHERE id = " + std::to_string(id)),
            "Pop/Glass Harbour - Night Train.cdg");
  // The main file's new name taken.
  put("Pop/y.mp3");
  put("Pop/Orrin Pell - Rain.mp3");
  const auto other = add_song({.artist = "Orrin Pell", .title = "Rain", .filepath = "Pop/y.mp3"});
  // An existing target is refused rather than replaced.
  EXPECT_EQ(rename(other),
            "I/O error: A file named \"Orrin Pell - Rain.mp3\" already exists in that folder");
  // Now the source is missing while the target is still taken. The answer names the missing
  // source, so that is checked first.
  fs::remove(library() / "Pop/y.mp3");
  EXPECT_EQ(rename(other),
            "I/O error: File not found on disk: " + (library() / "Pop/y.mp3").string());
}

TEST_F(LibraryRenames, ATypedNameIsReadBackAndQueuedCopiesOfTheFileFollow) {
  put("Song.mp3");
  const auto id =
      add_song({.artist = "Various", .title = "Track 1", .code = "SC", .filepath = "Song.mp3"});
  // Queued copies are held by a key made from artist and title, taken here before the rename
  // changes both.
  const std::string key = song_key("Various", "Track 1");
  song_files().lock()->insert_or_assign(
      key, show::SongFileInfo{(library() / "Song.mp3").string(), "Track 1", "Various"});
  auto rename_to = [&](const std::string& name) {
    const auto a =
        call("rename_song_file_to_cmd", ordered_json{{"songId", id}, {"newName", name}}.dump());
    return a.value.get<std::string>();
  };
  EXPECT_EQ(rename_to("  "), "I/O error: The file name can't be empty");
  // A separator would turn the rename into a move to another folder.
  EXPECT_EQ(rename_to("a/b"), "I/O error: The file name can't contain path separators");
  // The typed name may not change the file's type, so .zip is refused rather than followed by
  // .mp3.
  EXPECT_EQ(rename_to("My Song.zip"),
            "I/O error: Keep the .mp3 extension \u2014 the file must stay a .mp3");
  // The typed text is trimmed and the missing extension added. The name is then read back into the
  // row: artist and title come from its two parts, and the old code SC is cleared because the name
  // has none.
  EXPECT_EQ(rename_to(" Glass Harbour - Night Train "), "Glass Harbour - Night Train.mp3");
  EXPECT_EQ(q_text("SELECT artist || '|' || title || '|' || manufacturer_code FROM songs"),
            "Glass Harbour|Night Train|");
  // The entry stays under its old key with its old title and artist; only the path changes, so the
  // queued song still plays.
  EXPECT_EQ(song_files().lock()->at(key),
            (show::SongFileInfo{(library() / "Glass Harbour - Night Train.mp3").string(), "Track 1",
                                "Various"}));
  // Not each dot starts an extension. " Tuesday" and the five-character "12345" are taken as part
  // of the name and get .mp3 added, while the four-character "1234" below counts as a foreign
  // extension and is refused.
  EXPECT_EQ(rename_to("Mr. Tuesday"), "Mr. Tuesday.mp3");
  EXPECT_EQ(rename_to("Take.12345"), "Take.12345.mp3");
  EXPECT_EQ(rename_to("My Song.1234"),
            "I/O error: Keep the .mp3 extension \u2014 the file must stay a .mp3");
  // rename_to is bound to the existing id, so the unknown song needs its own call. Its text also
  // differs from rename_song_file_cmd, which answers with a database error.
  const std::string missing_error = [&] {
    const auto a =
        call("rename_song_file_to_cmd", ordered_json{{"songId", 4242}, {"newName", "x"}}.dump());
    return a.value.get<std::string>();
  }();
  EXPECT_EQ(missing_error, "Song not found");
}

}  // namespace
}  // namespace orv::testing
