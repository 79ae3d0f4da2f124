/*
 * Lays out small song folders and zip archives in a temp folder, then checks which files are
 * picked as music, vocal stems and lyrics, and the exact text of each failure. The helpers write
 * files whose content is their own name, so comparing a loaded part with a string shows where it
 * came from. Loose files go through `resolve_song_media`, which also takes zips, while most
 * archive tests call `open_zip_song` directly. The last test needs no files, as it checks only how
 * stem names are told apart.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "playback/fixtures.hpp"
#include "playback/media.hpp"
#include "playback/media_io.hpp"

namespace orv::playback {
namespace {

using fixtures::build_zip;
using fixtures::Bytes;
using fixtures::to_bytes;
using fixtures::ZipFixtureEntry;

// Each fixture file holds its own name, so a test can tell which file became which part.
std::string text(const SharedBytes& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

// Success gives "<ok>", so a test that expects an error can compare strings without first checking
// that there is one.
std::string error_text(const std::expected<SongMedia, AudioError>& r) {
  return r ? "<ok>" : display(r.error());
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty `dir`
// that is removed afterwards.
class MediaResolve : public ::testing::Test {
 protected:
  void touch(const std::string& name) { fixtures::write_file(dir / name, to_bytes(name)); }
  // `truncate` needs an existing file, hence the `touch` first. It extends the file with zeros
  // without writing them, which keeps the 300 MB case cheap where the file system supports holes.
  // A failed ASSERT leaves only this helper, not the calling test.
  void sparse(const std::string& name, off_t size) {
    touch(name);
    ASSERT_EQ(::truncate((dir / name).c_str(), size), 0);
  }
  // Members are passed on in the order given, which matters to the tests where position decides
  // the pick.
  void zip(const std::string& name, const std::vector<std::string>& members) {
    std::vector<ZipFixtureEntry> entries;
    for (const auto& m : members) entries.push_back({.name = m, .data = to_bytes(m)});
    fixtures::write_file(dir / name, build_zip(entries));
  }
  fixtures::TempDir dir;
};

TEST_F(MediaResolve, ChoosesTheBranchByExtensionInAnyCase) {
  touch("Song.MP3");
  zip("SONG.ZIP", {"x.mp3"});
  touch("Clip.MKV");
  touch("Clip.cdg");  // a video never reads companions
  touch("song.wav");
  touch("song");
  // To std::filesystem a leading dot starts the stem, so ".mp3" has no extension and is refused
  // just like "song", with nothing after the colon.
  touch(".mp3");

  auto mp3 = resolve_song_media(dir / "Song.MP3");
  ASSERT_TRUE(mp3.has_value()) << error_text(mp3);
  EXPECT_EQ(mp3->name, "Song");
  EXPECT_FALSE(mp3->video_ext.has_value());

  auto zipped = resolve_song_media(dir / "SONG.ZIP");
  ASSERT_TRUE(zipped.has_value()) << error_text(zipped);
  EXPECT_EQ(text(zipped->audio), "x.mp3");

  auto video = resolve_song_media(dir / "Clip.MKV");
  ASSERT_TRUE(video.has_value()) << error_text(video);
  // The extension is reported in lower case although the file on disk is "Clip.MKV", while `name`
  // keeps its case.
  EXPECT_EQ(video->video_ext, "mkv");
  EXPECT_EQ(video->name, "Clip");
  // For a video, `audio` holds the bytes of the whole container file.
  EXPECT_EQ(text(video->audio), "Clip.MKV");
  EXPECT_EQ(video->cdg, nullptr);
  EXPECT_FALSE(video->has_vocals || video->has_vocals2);

  EXPECT_EQ(error_text(resolve_song_media(dir / "song.wav")),
            "Playback error: Unsupported file format: wav");
  EXPECT_EQ(error_text(resolve_song_media(dir / "song")),
            "Playback error: Unsupported file format: ");
  EXPECT_EQ(error_text(resolve_song_media(dir / ".mp3")),
            "Playback error: Unsupported file format: ");
  // A missing file with a supported extension passes the format check and fails only on access, so
  // the error is an I/O one in both the MP3 and the video branch.
  EXPECT_EQ(error_text(resolve_song_media(dir / "absent.mp3")),
            "I/O error: No such file or directory");
  EXPECT_EQ(error_text(resolve_song_media(dir / "absent.avi")),
            "I/O error: No such file or directory");
}

TEST_F(MediaResolve, LooseMp3FindsCompanionsIgnoringCase) {
  touch("Song.mp3");
  touch("song.CDG");
  touch("SONG(Vocals).mp3");
  touch("Song_harmony.mp3");
  auto m = resolve_song_media(dir / "Song.mp3");
  ASSERT_TRUE(m.has_value()) << error_text(m);
  EXPECT_EQ(text(m->audio), "Song.mp3");
  EXPECT_EQ(text(m->cdg), "song.CDG");
  EXPECT_EQ(text(m->vocals), "SONG(Vocals).mp3");
  EXPECT_EQ(text(m->vocals2), "Song_harmony.mp3");
  EXPECT_TRUE(m->has_vocals);
  EXPECT_TRUE(m->has_vocals2);
}

// Both spellings of each stem exist, and the parenthesised one wins although the underscore files
// were created first.
TEST_F(MediaResolve, LooseStemNamesAreTriedInOrder) {
  touch("Song.mp3");
  touch("Song_vocals.mp3");
  touch("Song(vocals).mp3");
  touch("Song_vocal2.mp3");
  touch("Song(vocals2).mp3");
  auto m = resolve_song_media(dir / "Song.mp3");
  ASSERT_TRUE(m.has_value()) << error_text(m);
  EXPECT_EQ(text(m->vocals), "Song(vocals).mp3");
  EXPECT_EQ(text(m->vocals2), "Song(vocals2).mp3");

  // The stems of "Song" are still in the folder, so this also shows that companions are tied to
  // the base name of the requested file.
  touch("Alone.mp3");
  auto alone = resolve_song_media(dir / "Alone.mp3");
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->cdg, nullptr);
  EXPECT_EQ(alone->vocals, nullptr);
  EXPECT_FALSE(alone->has_vocals || alone->has_vocals2);
}

TEST_F(MediaResolve, OversizedFilesFailTheWholeSong) {
  touch("Big.mp3");
  // 300 * 1024 * 1024 is 314572800, above the 256 MiB cap of 268435456. An oversized companion is
  // an error for the song, not a part that is quietly left out.
  sparse("Big_vocals.mp3", 300 * 1024 * 1024);
  EXPECT_EQ(error_text(resolve_song_media(dir / "Big.mp3")),
            "Playback error: File '" + (dir / "Big_vocals.mp3").string() +
                "' too large: 314572800 bytes (limit 268435456 bytes)");

  touch("Lyrics.mp3");
  // One byte over the 16 MiB cap for lyrics, the smallest size that must fail.
  sparse("Lyrics.cdg", 16777217);
  EXPECT_EQ(error_text(resolve_song_media(dir / "Lyrics.mp3")),
            "Playback error: File '" + (dir / "Lyrics.cdg").string() +
                "' too large: 16777217 bytes (limit 16777216 bytes)");

  // The cap is inclusive: a file of exactly 16777216 bytes still loads.
  sparse("exact.cdg", 16777216);
  auto exact = read_capped_file(dir / "exact.cdg", 16777216);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 16777216u);
}

struct ZipCase {
  const char* label;
  std::vector<std::string> members;
  std::string audio, vocals, vocals2, cdg, name;
};

// Two cases are easy to misread. In "later cdg wins", two.cdg replaces one.cdg, so two.mp3 is the
// music although one.mp3 comes earlier. In "only a stem", the single MP3 becomes the music despite
// its name, which leaves no vocals.
TEST_F(MediaResolve, ZipMembersArePickedByStemAndName) {
  const std::vector<ZipCase> cases = {
      {"cdg stem",
       {"a.cdg", "a.mp3", "a_vocals.mp3"},
       "a.mp3",
       "a_vocals.mp3",
       "<none>",
       "a.cdg",
       "a"},
      {"music suffix",
       {"a.cdg", "a_vocals.mp3", "a_music.mp3"},
       "a_music.mp3",
       "a_vocals.mp3",
       "<none>",
       "a.cdg",
       "a_music"},
      {"stem-name test ignores spaces",
       {"x.cdg", "Track (Vocals).mp3", "Track.mp3"},
       "Track.mp3",
       "Track (Vocals).mp3",
       "<none>",
       "x.cdg",
       "Track"},
      {"second stem",
       {"A.CDG", "a(harmony).mp3", "A.mp3", "a-vocals.mp3"},
       "A.mp3",
       "a-vocals.mp3",
       "a(harmony).mp3",
       "A.CDG",
       "A"},
      {"later cdg wins",
       {"one.cdg", "two.cdg", "one.mp3", "two.mp3"},
       "two.mp3",
       "<none>",
       "<none>",
       "two.cdg",
       "two"},
      {"only a stem",
       {"song_vocals.mp3"},
       "song_vocals.mp3",
       "<none>",
       "<none>",
       "<none>",
       "song_vocals"},
      {"repeated names",
       {"Song.mp3", "song.mp3", "SONG.mp3"},
       "Song.mp3",
       "song.mp3",
       "SONG.mp3",
       "<none>",
       "Song"},
      {"folders",
       {"Pop/My Song.cdg", "Pop/My Song.mp3"},
       "Pop/My Song.mp3",
       "<none>",
       "<none>",
       "Pop/My Song.cdg",
       "My Song"},
  };
  for (const ZipCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The same archive name is written again for each case, so the previous one has to be replaced
    // before it is opened.
    zip("song.zip", c.members);
    auto m = open_zip_song(dir / "song.zip");
    ASSERT_TRUE(m.has_value()) << error_text(m);
    EXPECT_EQ(text(m->audio), c.audio);
    EXPECT_EQ(text(m->vocals), c.vocals);
    EXPECT_EQ(text(m->vocals2), c.vocals2);
    EXPECT_EQ(text(m->cdg), c.cdg);
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->has_vocals, c.vocals != "<none>");
    EXPECT_EQ(m->has_vocals2, c.vocals2 != "<none>");
  }
}

TEST_F(MediaResolve, ZipFailuresCarryTheirVariant) {
  zip("nomp3.zip", {"a.cdg", "readme.txt"});
  EXPECT_EQ(error_text(open_zip_song(dir / "nomp3.zip")),
            "Playback error: No music MP3 found in ZIP: " + (dir / "nomp3.zip").string());

  // The content is just the text "text.zip", so no end record can be found.
  touch("text.zip");
  EXPECT_EQ(error_text(open_zip_song(dir / "text.zip")),
            "ZIP error: invalid Zip archive: could not find central directory end");
  EXPECT_EQ(error_text(open_zip_song(dir / "absent.zip")), "I/O error: No such file or directory");

  // The encrypted member is b.txt, which is no part of a song, yet the whole archive is refused.
  fixtures::write_file(dir / "locked.zip",
                       build_zip({{.name = "a.mp3", .data = {1}},
                                  {.name = "b.txt", .data = {1}, .encrypted = true}}));
  EXPECT_EQ(error_text(open_zip_song(dir / "locked.zip")),
            "ZIP error: unsupported Zip archive: encrypted members are not supported");

  fixtures::write_file(dir / "crc.zip",
                       build_zip({{.name = "a.mp3", .data = {1, 2}, .bad_crc = true}}));
  EXPECT_EQ(error_text(open_zip_song(dir / "crc.zip")), "I/O error: invalid checksum in 'a.mp3'");
}

// A member's declared size is checked first, and data that inflates past the cap is stopped at
// cap + 1 bytes whatever the header claims.
TEST_F(MediaResolve, ZipSizeCapsHoldAgainstLyingHeaders) {
  // The data inflates to only 10 bytes, but the declared 300000000 alone is over the cap.
  fixtures::write_file(dir / "claim.zip",
                       build_zip({fixtures::lying_entry("a.mp3", 10, 300000000)}));
  EXPECT_EQ(error_text(open_zip_song(dir / "claim.zip")),
            "Playback error: ZIP entry 'a.mp3' too large: 300000000 bytes (limit 268435456 bytes)");

  // The declared 4096 passes the first check, then the data inflates towards 17 << 20 = 17825792
  // bytes. The message gives 16777217, where reading stopped, not the full size.
  fixtures::write_file(
      dir / "bomb.zip",
      build_zip({{.name = "a.mp3", .data = {1}}, fixtures::lying_entry("a.cdg", 17 << 20, 4096)}));
  EXPECT_EQ(error_text(open_zip_song(dir / "bomb.zip")),
            "Playback error: ZIP entry 'a.cdg' too large: 16777217 bytes (limit 16777216 bytes)");
}

TEST(StemNames, AcceptDashUnderscoreAndParenFormsWithoutSpaces) {
  struct Case {
    const char* name;
    bool vocals;
    bool second;
  };
  // "vocals.mp3" is no stem because nothing precedes the word, and ".mp3.bak" does not count as an
  // MP3 ending, though a name with no extension does match. A name ending in 2 is a second stem
  // only, not also a first one.
  const Case cases[] = {
      {"Song_Vocals.mp3", true, false},   {"Song - vocals.MP3", true, false},
      {"Song (VOCALS).mp3", true, false}, {"song_vocals2.mp3", false, true},
      {"song-vocal2.mp3", false, true},   {"Song (Harmony).mp3", false, true},
      {"song.mp3", false, false},         {"vocals.mp3", false, false},
      {"song_vocals", true, false},       {"song_vocals.mp3.bak", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_vocals_stem_name(c.name), c.vocals);
    EXPECT_EQ(is_second_stem_name(c.name), c.second);
  }
}

}  // namespace
}  // namespace orv::playback
