/*
 * Checks with tables of plain strings how a path is made relative to the library folder and how a
 * file's extension is recognised. No file is created: the paths are handled as text, component by
 * component. The fast check for media names is compared with the slower general rules, so the two
 * cannot drift apart unnoticed.
 */
#include "library/library_paths.hpp"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

TEST(RelativeLibraryPath, StripsTheFolderComponentByComponent) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/music/Karaoke", "/music/Karaoke/Pop/A - B.mp3", "Pop/A - B.mp3"},
           {"/music/Karaoke/", "/music/Karaoke//Pop/./A.mp3", "Pop/A.mp3"},
           {"/music/Karaoke", "/music/Karaoke", ""},
           // A sibling sharing the folder's name as a text prefix is outside.
           {"/music/Karaoke", "/music/Karaoke Hits/A.mp3", "/music/Karaoke Hits/A.mp3"},
           {"/music/Karaoke", "/elsewhere/A.mp3", "/elsewhere/A.mp3"},
           // On Linux a backslash is part of the file name, not a separator.
           {"/music/Karaoke", "/music/Karaoke/AC\\DC - Song.mp3", "AC\\DC - Song.mp3"},
           {"/", "/A.mp3", "A.mp3"},
       }) {
    EXPECT_EQ(relative_library_path(c.root, c.path), c.expected) << c.path;
  }
  // The byte 0xFF is not valid UTF-8 and comes out as the replacement character.
  EXPECT_EQ(relative_library_path("/k", "/k/Bad\xFFName.mp3"), "Bad\uFFFDName.mp3");
}

TEST(FileExtension, FollowsTheLastDotOfTheName) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
  };
  // A leading dot starts a hidden name rather than an extension, a dot in a folder's name does not
  // count, and an extension with invalid bytes is treated as none.
  for (const Case& c : std::initializer_list<Case>{
           {"/a/Song.MP3", "MP3"},
           {"/a/x.tar.zip", "zip"},
           {"/a/.mp3", std::nullopt},
           {"/a/..", std::nullopt},
           {"/a/Track", std::nullopt},
           {"/a.b/Track", std::nullopt},
           {"/a/Song.mp\xFF", std::nullopt},
       }) {
    EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(lower_extension("/a/Clip.MKV"), "mkv");
  EXPECT_TRUE(is_karaoke_media_extension("zip"));
  // A CD+G file accompanies a song and is not a song itself.
  EXPECT_FALSE(is_karaoke_media_extension("cdg"));
}

TEST(MediaExtensionOf, AgreesWithTheExtensionRules) {
  for (const char* name : {"Song.MP3", "a.mp4", "b.Mkv", "c.AVI", "Track.ZIP", "x.tar.zip", ".mp3",
                           "..", "", "Track", "Song.cdg", "Song.mp33", "Song.mp", "Song.mp\xFF",
                           "Song.\xC3\xA9p3", "dotted.name.mp3", "end."}) {
    const std::string ext = lower_extension(name);
    // The expected value comes from the general rules: "Song.MP3" gives "mp3", while "Song.cdg"
    // has an extension that is not media and gives "".
    const std::string expected = is_karaoke_media_extension(ext) ? ext : "";
    EXPECT_EQ(media_extension_of(name), expected) << name;
  }
}

TEST(LibraryRoot, ComparesNormalComponents) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/music/Karaoke/", "/music//Karaoke/./Pop/A.mp3", "Pop/A.mp3"},
           {"/music/Karaoke", "/music", "/music"},  // shorter than the folder: outside
           {"lib", "lib/./A.mp3", "A.mp3"},
           {"./lib", "./lib/A.mp3", "A.mp3"},
           {"lib", "./lib/A.mp3", "./lib/A.mp3"},  // a leading "." anchors the path
       }) {
    // Uses the prepared root object, where the first test calls the free function. A path outside
    // the root comes back unchanged.
    const LibraryRoot root(c.root);
    EXPECT_EQ(root.relative(c.path), c.expected) << c.root << " " << c.path;
  }
}

}  // namespace
}  // namespace orv::library
