// The file steps of a request: resolving the path against the library folder, checking zipped
// songs (quarantine, catalog removal, another version in their place) and the registry of files.
#include <fstream>

#include "app/commands/library_parts.hpp"
#include "app/request_fixture.hpp"
#include "core/song_key.hpp"
#include "library/quarantine.hpp"

namespace orv::reqtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Follows a song file from the path in a request to its entry in the registry. The first two tests
// call the path functions directly; the rest send requests through the command and look at the
// disk, the catalog, the notices and the registry. A zip is opened before its song is queued: a
// broken one inside the library moves to quarantine, its catalog row goes, and another catalog
// version of the same song may take its place. Without a working version the request is refused
// and the pocket stays as it was.
TEST(SongFileResolve, RelativeAbsoluteAndMissing) {
  const fs::path dir = fs::temp_directory_path() / "orv-resolve-test";
  fs::create_directories(dir / "sub");
  { std::ofstream(dir / "sub" / "a.mp3") << "x"; }
  struct Case {
    std::string path;
    std::optional<fs::path> library;
    std::expected<std::string, std::string> want;
  };
  // A relative path without a library is refused before the disk is looked at, while an absolute
  // one needs no library. The two "not found" cases show the full path that was tried, joined to
  // the folder or as given.
  const Case cases[] = {
      {"sub/a.mp3", std::nullopt,
       std::unexpected("Song file path is relative (sub/a.mp3) but no karaoke library folder is "
                       "selected. Browse/scan the library folder again.")},
      {"sub/a.mp3", dir, (dir / "sub/a.mp3").string()},
      {(dir / "sub/a.mp3").string(), std::nullopt, (dir / "sub/a.mp3").string()},
      {"sub", dir, (dir / "sub").string()},  // only existence counts
      {"sub/gone.mp3", dir,
       std::unexpected("Song file not found: " + (dir / "sub/gone.mp3").string() +
                       ". Browse/scan the exact karaoke library folder that contains this file.")},
      {"/nowhere/b.zip", dir,
       std::unexpected(std::string("Song file not found: /nowhere/b.zip. Browse/scan the exact "
                                   "karaoke library folder that contains this file."))},
  };
  // Compares whole results, so an error must match to the letter and can't pass as a path.
  for (const auto& c : cases)
    EXPECT_EQ(app::resolve_song_file_path(c.path, c.library), c.want) << c.path;
  fs::remove_all(dir);
}

// None of these folders need exist, as the answer comes from the path's text.
// "/k/lib/sub/../a.zip" becomes "/k/lib/a.zip", so the relative part is "a.zip"; a trailing slash
// or "/./" in the library path changes nothing.
TEST(SongFileResolve, InsideTheLibraryAfterNormalising) {
  std::string rel;
  EXPECT_TRUE(app::path_inside_library("/k/lib/sub/../a.zip", "/k/lib/", &rel));
  EXPECT_EQ(rel, "a.zip");
  EXPECT_TRUE(app::path_inside_library("/k/lib/x/y.zip", "/k/./lib", &rel));
  EXPECT_EQ(rel, "x/y.zip");
  EXPECT_FALSE(app::path_inside_library("/k/lib/../other/a.zip", "/k/lib"));
  // Shares the first letters with the library but is a different folder: whole path components are
  // compared, not a text prefix.
  EXPECT_FALSE(app::path_inside_library("/k/library/a.zip", "/k/lib"));
  // The library folder is not inside itself, so it can't be taken for one of its files.
  EXPECT_FALSE(app::path_inside_library("/k/lib", "/k/lib"));
}

class SongFileChecks : public RequestFixture {
 protected:
  // The add helper always asks for Ann, so she has to be in the line before any test starts.
  void SetUp() override { add_singer("Ann"); }
  shell::Answer add(std::string_view path, std::string_view artist = "Abba",
                    std::string_view title = "Waterloo") {
    return call("add_song_request", ordered_json{{"singerName", "Ann"},
                                                 {"songFilepath", path},
                                                 {"songTitle", title},
                                                 {"songArtist", artist}}
                                        .dump());
  }
  // Picks out only the file-check notices, in the order they were raised; other events are passed
  // over.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : events_.events())
      if (e.name == "queue-verify-notice") out.push_back(e.payload["message"].get<std::string>());
    return out;
  }
  // An empty result means that nothing is registered for the song, which is how the refusal tests
  // check that no entry was left.
  std::string registered_path(std::string_view artist = "Abba",
                              std::string_view title = "Waterloo") {
    auto files = song_files().lock();
    auto it = files->find(song_key(artist, title));
    return it == files->end() ? std::string() : it->second.filepath;
  }
  // A quarantined file keeps its place relative to the library, so "A/Waterloo.zip" lies under the
  // same subfolder there.
  fs::path quarantined(std::string_view rel) {
    return library::quarantine_folder(library(), "corrupt") / std::string(rel);
  }
};

TEST_F(SongFileChecks, BrokenZipIsReplacedByAWorkingVersion) {
  write_zip("A/Waterloo.zip", false);
  write_zip("B/Waterloo.zip", false);  // also broken: skipped
  write_zip("C/Waterloo.zip", true);
  // Four rows with the same artist and title make these files versions of one song. The last
  // argument is what the notice quotes as "the SC version".
  add_catalog_song("A/Waterloo.zip", "Abba", "Waterloo", "ZZ");
  add_catalog_song("B/Waterloo.zip", "Abba", "Waterloo", "SF");
  add_catalog_song("C/Waterloo.zip", "Abba", "Waterloo", "SC");
  add_catalog_song("D/Waterloo.mp3", "Abba", "Waterloo", "PH");  // no file: skipped

  auto answer = add("A/Waterloo.zip");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The entry stays under the requested song's key but points to the version that was found to
  // work.
  EXPECT_EQ(registered_path(), (library() / "C/Waterloo.zip").string());
  // Two broken zips are on disk, but only the requested one is reported.
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_TRUE(notices()[0].starts_with("Bad file for \u201cAbba - Waterloo\u201d (zip unreadable"))
      << notices()[0];
  EXPECT_TRUE(notices()[0].ends_with(
      "\u2014 the file was moved to the Quarantine folder and removed from the library. Queued "
      "the SC version instead."))
      << notices()[0];
  EXPECT_FALSE(fs::exists(library() / "A/Waterloo.zip"));
  EXPECT_TRUE(fs::exists(quarantined("A/Waterloo.zip")));
  // The requested file's row goes along with the file, while the replacement's row stays.
  EXPECT_FALSE(catalog_id("A/Waterloo.zip"));
  EXPECT_TRUE(catalog_id("C/Waterloo.zip"));
}

TEST_F(SongFileChecks, BrokenZipWithoutAlternativeIsRefused) {
  // The upper-case extension is intended: the check must know a zip whatever the case of its
  // ending.
  write_zip("Solo.ZIP", false);
  add_catalog_song("Solo.ZIP", "Abba", "Waterloo", "SC");
  auto answer = add("Solo.ZIP");
  ASSERT_FALSE(answer.ok);
  const std::string text = answer.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("\u201cAbba - Waterloo\u201d failed its file check (zip unreadable"))
      << text;
  EXPECT_TRUE(text.ends_with(
      "\u2014 the file was moved to the Quarantine folder and removed from the library. No "
      "working alternate version is available."))
      << text;
  // The host's notice and the refusal carry the same text.
  EXPECT_EQ(notices(), std::vector<std::string>{text});
  EXPECT_FALSE(catalog_id("Solo.ZIP"));
  EXPECT_TRUE(entry("Ann").pocket.empty());
  EXPECT_TRUE(registered_path().empty());
}

TEST_F(SongFileChecks, BrokenZipOutsideTheLibraryStaysWhereItIs) {
  const fs::path outside = root() / "elsewhere" / "bad.zip";
  fs::create_directories(outside.parent_path());
  { std::ofstream(outside) << "not a zip"; }
  // Catalogued under its absolute path, as it has no place relative to the library.
  add_catalog_song(outside.string(), "Abba", "Waterloo", "SC");
  auto answer = add(outside.string());
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find(
                "\u2014 the file could not be quarantined (outside the library folder) and "
                "removed from the library."),
            std::string::npos);
  // Being outside the library protects the file from being moved, but not its row, which is
  // dropped as unusable.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(catalog_id(outside.string()));
}

TEST_F(SongFileChecks, PathsThatClimbOutOfTheLibraryAreNeverQuarantined) {
  // Joined to the library folder, this path leaves it: it counts as outside.
  const fs::path outside = root() / "elsewhere" / "bad.zip";
  fs::create_directories(outside.parent_path());
  { std::ofstream(outside) << "not a zip"; }
  auto answer = add("../elsewhere/bad.zip");
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("(outside the library folder)"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(outside));
  // The quarantine folder isn't even created when there is nothing to move.
  EXPECT_FALSE(fs::exists(library::quarantine_folder(library(), "corrupt")));

  // One that only wanders inside it is quarantined under its plain place.
  write_zip("a/inner.zip", false);
  // Normalises to "a/inner.zip", which is where it must turn up in quarantine, without the detour
  // in its path.
  answer = add("a/../a/inner.zip", "Abba", "SOS");
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(fs::exists(quarantined("a/inner.zip")));
}

// The contents are plain text in both files, so a probe of either would fail. The titles differ to
// keep the duplicate policy out of it.
TEST_F(SongFileChecks, OnlyZipsAreProbed) {
  write_file("Song.mp3", "not really audio");
  write_file("Song.mp4", "not really video");
  EXPECT_TRUE(add("Song.mp3").ok);
  EXPECT_TRUE(add("Song.mp4", "Abba", "SOS").ok);
  EXPECT_TRUE(notices().empty());
}

// With no watcher recording a folder, a request resolves against the saved one: the next
// request after a change of it sees the new folder, and finding it reads nothing from the
// catalog (here the catalog is out of reach while the requests are checked).
TEST_F(SongFileChecks, TheSavedFolderAnswersAtOnceWithoutTheCatalog) {
  // Adds the start and stop commands of the library watcher, which this test calls by name.
  app::register_library_folder_commands(registry());
  const fs::path other = root() / "Other";
  fs::create_directories(other);
  std::ofstream(other / "Song.mp3") << "x";
  // Both folders hold a file of the same name, so the registered path alone tells which folder was
  // used.
  write_file("Song.mp3", "x");
  const fs::path data = db_path().parent_path(), away = root() / "away";
  // Starting the watcher saves the folder and stopping it clears the watcher's own record, so a
  // request that follows has only the saved folder to go by. The last check makes sure of that.
  auto use_folder = [&](const fs::path& folder) {
    ASSERT_EQ(ok("start_library_watcher", ordered_json{{"libraryPath", folder.string()}}.dump()),
              nullptr);
    ASSERT_EQ(ok("stop_library_watcher"), nullptr);
    ASSERT_FALSE(watcher().lock()->library_path.has_value());
  };
  // Goes to the other folder, back and there again, so a folder remembered from an earlier step
  // would give a wrong path. Each step has its own title, or the second request would be a
  // duplicate.
  const std::pair<fs::path, std::string_view> steps[] = {
      {other, "Waterloo"}, {library(), "SOS"}, {other, "Fernando"}};
  for (const auto& [folder, title] : steps) {
    use_folder(folder);
    // Moves the whole data folder away, so the catalog can't be opened by its path during the
    // request.
    fs::rename(data, away);
    // An EXPECT, so that a failure still reaches the rename back; an ASSERT would leave the data
    // folder away.
    EXPECT_TRUE(add("Song.mp3", "Abba", title).ok) << title;
    fs::rename(away, data);
    EXPECT_EQ(registered_path("Abba", title), (folder / "Song.mp3").string());
  }
}

TEST_F(SongFileChecks, OneEntryPerSongKeyWithTheTextsAsGiven) {
  write_zip("one.zip");
  write_zip("two.zip");
  ASSERT_TRUE(add("one.zip", "  ABBA", "Waterloo ").ok);
  // Called directly because the add helper can't pass the override, and the second request is the
  // same song by key.
  auto second = call("add_song_request", ordered_json{{"singerName", "Ann"},
                                                      {"songFilepath", "two.zip"},
                                                      {"songTitle", "waterloo"},
                                                      {"songArtist", "abba"},
                                                      {"forceDuplicate", true}}
                                             .dump());
  ASSERT_TRUE(second.ok);
  {
    auto files = song_files().lock();
    ASSERT_EQ(files->size(), 1u);
    const auto& info = files->begin()->second;
    EXPECT_EQ(files->begin()->first, song_key("abba", "waterloo"));
    // The later request overwrites the entry, path and title both, instead of adding a second one.
    EXPECT_EQ(info.filepath, (library() / "two.zip").string());
    EXPECT_EQ(info.title, "waterloo");
  }
  const auto pocket = entry("Ann").pocket;
  ASSERT_EQ(pocket.size(), 2u);
  // The pocket entry keeps the text it was queued with, spaces included, even though the registry
  // now shows the newer title. The two entries still share one song id.
  EXPECT_EQ(pocket[0].label, "  ABBA - Waterloo ");
  EXPECT_EQ(pocket[0].song_id, pocket[1].song_id);
}

}  // namespace
}  // namespace orv::reqtest
