/*
 * Writes small zip archives to a temporary directory and checks what probe_zip_song answers for
 * each: no value when it accepts the archive, otherwise the exact problem text. Archives in the
 * case table are built by build_zip, while the last two checks skip it to cover a file that isn't
 * a zip and a path that doesn't exist.
 */
#include "zip/zip_probe.hpp"

#include <gtest/gtest.h>

#include "playback/fixtures.hpp"

namespace orv::zip {
namespace {

namespace fixtures = playback::fixtures;

using fixtures::build_zip;
using fixtures::Bytes;
using fixtures::ZipFixtureEntry;
using fixtures::ZipMethod;

// Neither real audio nor real lyrics: the probe is expected to accept any non-empty content.
const Bytes kSome = {1, 2, 3, 4};

TEST(ZipProbe, AnswersEachProblemWithItsText) {
  fixtures::TempDir dir;
  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    // Compared as a whole string, so rewording a message in the probe fails its case here.
    std::optional<std::string> problem;
  };
  // "neither" lacks both members yet expects the MP3 text, which pins the order: a missing MP3 is
  // reported ahead of a missing CDG.
  const std::vector<Case> cases = {
      {"good",
       {{.name = "song.mp3", .data = kSome}, {.name = "song.cdg", .data = kSome}},
       std::nullopt},
      {"upper case in a folder",
       {{.name = "Disc 1/SONG.MP3", .data = kSome}, {.name = "Disc 1/Song.CDG", .data = kSome}},
       std::nullopt},
      {"every method",
       {{.name = "a.mp3", .data = kSome, .method = ZipMethod::Bzip2},
        {.name = "a.cdg", .data = kSome, .method = ZipMethod::Zstd}},
       std::nullopt},
      {"empty mp3",
       {{.name = "song.mp3", .data = {}}, {.name = "song.cdg", .data = kSome}},
       "zip has no MP3 audio (or it's empty)"},
      {"no cdg", {{.name = "song.mp3", .data = kSome}}, "zip has no CDG lyrics (or it's empty)"},
      {"neither", {{.name = "notes.txt", .data = kSome}}, "zip has no MP3 audio (or it's empty)"},
      {"encrypted",
       {{.name = "song.mp3", .data = kSome, .encrypted = true},
        {.name = "song.cdg", .data = kSome}},
       "corrupt entry: unsupported Zip archive: encrypted members are not supported"},
      {"broken local header",
       {{.name = "song.mp3", .data = kSome},
        {.name = "song.cdg", .data = kSome, .damage_local_header = true}},
       "corrupt entry: invalid Zip archive: invalid local file header"},
      // Member data is not read, so damaged content passes here and fails at playback.
      {"bad checksum",
       {{.name = "song.mp3", .data = kSome, .bad_crc = true}, {.name = "song.cdg", .data = kSome}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ doesn't stop the loop, so the label tells which case failed.
    SCOPED_TRACE(c.label);
    // Every case reuses this path, so each write has to replace the previous archive before the
    // probe runs.
    fixtures::write_file(dir / "x.zip", build_zip(c.entries));
    EXPECT_EQ(probe_zip_song(dir / "x.zip"), c.problem);
  }

  // Five bytes can't hold the end of central directory record, which takes at least 22.
  fixtures::write_file(dir / "text.zip", fixtures::to_bytes("hello"));
  EXPECT_EQ(probe_zip_song(dir / "text.zip"),
            "zip unreadable: invalid Zip archive: could not find central directory end");
  // The part after the colon is the system's text for ENOENT, so it depends on the platform.
  EXPECT_EQ(probe_zip_song(dir / "absent.zip"), "cannot open: No such file or directory");
}

}  // namespace
}  // namespace orv::zip
