/*
 * Runs rename_song_file, which builds a file name from the row, and rename_song_file_to, which
 * takes a typed one, against real files and a catalog database. A typical test creates files under
 * root, adds rows whose paths are relative to it, renames, and then compares the returned name,
 * the disk and the row, since the three have to agree. Typed names are read back through
 * fake_parse, so the expected artist, title and codes depend on its rules. The last test calls
 * clean_file_name_part directly and needs no database.
 */
#include "catalog/rename.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "catalog/song_queries.hpp"
#include "catalog/text_keys.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

namespace fs = std::filesystem;
using testing::CatalogTest;
using testing::q_int;
using testing::q_text;
using testing::scanned;

// Stand-in for the scanner's parser: "CODE1-02 - Artist - Title.ext" or "Artist - Title.ext".
ParsedSongName fake_parse(std::string_view name) {
  // rfind gives npos for a name without a dot, and std::min turns that into the full length: "just
  // a name" stays whole, "New.mp3" becomes "New".
  std::string stem(name.substr(0, std::min(name.rfind('.'), name.size())));
  std::vector<std::string> parts;
  // The loop header drops the stored piece and the three separator characters. "CB7-03 - Orrin
  // Pell - Rain" yields "CB7-03" and "Orrin Pell", and "Rain" is left for the push after the loop.
  // The dash inside "CB7-03" has no spaces around it, so it doesn't split.
  for (std::size_t pos; (pos = stem.find(" - ")) != std::string::npos; stem.erase(0, pos + 3))
    parts.push_back(stem.substr(0, pos));
  parts.push_back(stem);
  ParsedSongName p;
  if (parts.size() == 3) {
    const auto& code = parts[0];
    // For "CB7-03" digit is 2 and dash is 3, which gives "CB", "7" and "03". The code must contain
    // a digit, because substr throws when it starts at npos.
    const auto digit = code.find_first_of("0123456789");
    const auto dash = code.find('-');
    p.manufacturer_code = code.substr(0, digit);
    p.disk_number = code.substr(digit, dash - digit);
    p.track_number = code.substr(dash + 1);
    // With the code gone, the three-part form falls into the two-part branch below. The reference
    // code points into parts, so it must not be used after this.
    parts.erase(parts.begin());
  }
  if (parts.size() == 2) {
    p.artist = parts[0];
    p.title = parts[1];
  }
  // With one part, or more than three, the result stays as default-constructed; the "just a name"
  // rename depends on that.
  return p;
}

class RenameTest : public CatalogTest {
 protected:
  // The override replaces the base SetUp, so the base has to be called by hand or its preparation
  // is skipped.
  void SetUp() override {
    CatalogTest::SetUp();
    root = dir.path() / "lib";
    fs::create_directories(root);
  }

  // An ofstream doesn't create folders, so the parent comes first. The stream is a temporary that
  // closes at the end of its statement, so the content is written before the test goes on.
  void touch(const std::string& rel, const std::string& content = "x") {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << content;
  }
  bool on_disk(const std::string& rel) { return fs::exists(root / rel); }

  // Adds only the row and returns its id. The file is left to touch, which lets a test have a row
  // with no file behind it.
  std::int64_t song(std::string artist, std::string title, std::string path, std::string code = "",
                    std::string disk = "", std::string track = "",
                    std::optional<std::string> cdg = std::nullopt) {
    return add(scanned(std::move(artist), std::move(title), std::move(path), std::move(code),
                       std::move(disk), std::move(track), std::move(cdg)));
  }

  // Unwraps the query result first and the row second; if either is absent, value() throws and the
  // test fails.
  CatalogSong row(std::int64_t id) { return get_song(*db, id).value().value(); }

  fs::path root;
};

TEST_F(RenameTest, StandardNameIsBuiltFromCodeArtistAndTitle) {
  struct Case {
    const char *artist, *title, *code, *disk, *track, *file, *want;
  };
  // The code is upper-cased, even "ß" to "SS", while artist and title keep their letters. With a
  // code present, a blank disk and track become 0 and 00; with no code, the disk and track are
  // dropped too, so "1" and "2" don't show up. The extension keeps its case, and a file without
  // one gets none.
  const Case cases[] = {
      {"The Band", "Long Song", "sc", "8125", "05", "track1.mp3",
       "SC8125-05 - The Band - Long Song.mp3"},
      {"The Band", "Long Song", "SC", "", "", "x.mp3", "SC0-00 - The Band - Long Song.mp3"},
      {"AB - CD", "What? Now", "", "1", "2", "y.MP3", "AB-CD - What Now.MP3"},
      {"A", "B", "", "", "", "z", "A - B"},
      {"Zoë", "Straße", "ß", "", "", "w.mp3", "SS0-00 - Zoë - Straße.mp3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A folder per case (d0/, d1/ and so on) keeps the cases from colliding and shows that the
    // folder part of the stored path survives.
    const std::string folder = "d" + std::to_string(n++) + "/";
    touch(folder + c.file);
    const auto id = song(c.artist, c.title, folder + c.file, c.code, c.disk, c.track);
    auto r = rename_song_file(*db, id, root);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(*r, c.want);
    EXPECT_TRUE(on_disk(folder + c.want)) << c.want;
    EXPECT_FALSE(on_disk(folder + c.file));
    const auto s = row(id);
    EXPECT_EQ(s.filepath, folder + c.want);
    EXPECT_EQ(s.filename, c.want);
    // The search text includes the file name, so a rename has to rebuild it or searches would
    // still match the old name.
    EXPECT_EQ(q_text(*db, "SELECT search_norm FROM songs WHERE id = " + std::to_string(id)),
              normalize_search_text(std::string(c.artist) + " " + c.title + " " + c.want));
  }
}

TEST_F(RenameTest, StandardNameRefusesBlankNamesAndPathSeparators) {
  touch("a.mp3");
  // A title of two spaces counts as blank. The file exists, so the refusal can't come from a
  // missing one.
  const auto blank = song("Band", "  ", "a.mp3");
  auto r = rename_song_file(*db, blank, root);
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "I/O error: Fix the artist and title before renaming the file");
  // Codes and numbers are not cleaned like artist and title; none may reach another folder.
  for (auto [code, disk] : {std::pair{"A/B", "1"}, std::pair{"AB", "..\\..\\x"}}) {
    // One pair has a slash in the code, the other backslashes in the disk number, so both
    // separators and both fields are tried.
    const auto id = song("Band", "Song", std::string("p/") + code + disk + ".mp3", code, disk);
    touch(std::string("p/") + code + disk + ".mp3");
    auto refused = rename_song_file(*db, id, root);
    ASSERT_FALSE(refused) << code;
    EXPECT_EQ(refused.error().message,
              "Fix the disc code, artist and title: the file name can't contain path separators");
    EXPECT_EQ(row(id).filepath, std::string("p/") + code + disk + ".mp3");
  }
  EXPECT_EQ(rename_song_file(*db, 999, root).error().message, "Query returned no rows");
}

TEST_F(RenameTest, AFileAlreadyNamedRightIsLeftAlone) {
  // The name built from the row equals the current one, so the call succeeds without looking for
  // the file.
  const auto id = song("A", "B", "x/A - B.mp3");  // not even on disk
  EXPECT_EQ(rename_song_file(*db, id, root).value(), "A - B.mp3");
  db->exec("UPDATE songs SET artist = 'Other'");
  // fake_parse would read artist "A" from this name. The row keeps "Other", so an unchanged name
  // is not parsed back into it.
  EXPECT_EQ(rename_song_file_to(*db, id, "A - B.mp3", root, fake_parse).value(), "A - B.mp3");
  EXPECT_EQ(row(id).artist, "Other");
}

TEST_F(RenameTest, CompanionMovesAlongWithALowerCaseExtension) {
  touch("x/Song.mp3");
  touch("x/Song.CDG", "graphics");
  const auto id = song("A", "B", "x/Song.mp3", "", "", "", std::string("x/Song.CDG"));
  ASSERT_EQ(rename_song_file_to(*db, id, "New", root, fake_parse).value(), "New.mp3");
  EXPECT_TRUE(on_disk("x/New.mp3"));
  EXPECT_TRUE(on_disk("x/New.cdg"));
  EXPECT_FALSE(on_disk("x/Song.CDG"));
  EXPECT_EQ(row(id).cdg_path, "x/New.cdg");

  // A companion named in the row but missing on disk does not stop the rename.
  touch("y/Solo.mp3");
  const auto solo = song("C", "D", "y/Solo.mp3", "", "", "", std::string("y/Solo.cdg"));
  ASSERT_TRUE(rename_song_file_to(*db, solo, "Other", root, fake_parse));
  // The row's companion path follows the new media name even though there was no file to move.
  EXPECT_EQ(row(solo).cdg_path, "y/Other.cdg");
}

// One song meets each failure in turn: media name taken, companion name taken, row update refused,
// media file gone. Each step relies on the one before having left both files under their old
// names.
TEST_F(RenameTest, RenamesNeverReplaceAFileAndUndoOnFailure) {
  touch("Song.mp3", "media");
  touch("Song.cdg", "graphics");
  touch("Taken.mp3", "other");
  const auto id = song("A", "B", "Song.mp3", "", "", "", std::string("Song.cdg"));
  auto taken = rename_song_file_to(*db, id, "Taken", root, fake_parse);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "A file named \"Taken.mp3\" already exists in that folder");

  // The companion's new name is taken: the existing file stays, nothing moves.
  touch("Fresh.cdg", "someone else's");
  auto cdg = rename_song_file_to(*db, id, "Fresh", root, fake_parse);
  ASSERT_FALSE(cdg);
  EXPECT_TRUE(cdg.error().message.starts_with("CDG rename failed: ")) << cdg.error().message;
  EXPECT_TRUE(on_disk("Song.mp3"));
  EXPECT_TRUE(on_disk("Song.cdg"));
  // The content is read back because a replaced file would still exist under this name.
  std::ifstream kept(root / "Fresh.cdg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");

  // A failing row update puts both files back.
  db->exec(
      "CREATE TEMP TRIGGER no_update BEFORE UPDATE ON songs BEGIN SELECT RAISE(ABORT, 'locked'); "
      "END");
  // The trigger lets the rename get as far as the row update and then aborts it with the text
  // "locked".
  auto failed = rename_song_file_to(*db, id, "Moved", root, fake_parse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(failed.error()), "Database error: locked");
  EXPECT_TRUE(on_disk("Song.mp3"));
  EXPECT_TRUE(on_disk("Song.cdg"));
  EXPECT_FALSE(on_disk("Moved.mp3"));
  EXPECT_FALSE(on_disk("Moved.cdg"));
  // Dropped so that the next failure can only come from the missing file.
  db->exec("DROP TRIGGER no_update");

  fs::remove(root / "Song.mp3");
  auto gone = rename_song_file_to(*db, id, "Moved", root, fake_parse);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "File not found on disk: " + (root / "Song.mp3").string());
}

TEST_F(RenameTest, TypedNameKeepsTheExtension) {
  struct Case {
    const char *stored, *typed, *want_name, *want_error;
  };
  // ".MP3" matches ".mp3" without regard to case and stays as typed. The tail of "Live Vol. Two"
  // isn't taken for an extension, so ".mp3" is added, but "2024" in "Hits.2024" is taken for one
  // and refused. A stored name without an extension sets no limit, so "New.wav" passes.
  const Case cases[] = {
      {"Song.mp3", "New.MP3", "New.MP3", nullptr},
      {"Song.mp3", "  New  ", "New.mp3", nullptr},
      {"Song.mp3", "Live Vol. Two", "Live Vol. Two.mp3", nullptr},
      {"Song.mp3", "New.wav", nullptr, "Keep the .mp3 extension \u2014 the file must stay a .mp3"},
      {"Song.mp3", "Hits.2024", nullptr,
       "Keep the .mp3 extension \u2014 the file must stay a .mp3"},
      {"Song.mp3", "a/b", nullptr, "The file name can't contain path separators"},
      {"Song.mp3", "a\\b", nullptr, "The file name can't contain path separators"},
      {"Song.mp3", "   ", nullptr, "The file name can't be empty"},
      {"Song", "New.wav", "New.wav", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = "t" + std::to_string(n++) + "/";
    touch(folder + c.stored);
    const auto id = song("A", "B", folder + c.stored);
    auto r = rename_song_file_to(*db, id, c.typed, root, fake_parse);
    // A null want_error marks a case that must succeed; otherwise want_name is null and must not
    // be compared.
    if (c.want_error) {
      ASSERT_FALSE(r) << c.typed;
      EXPECT_EQ(display(r.error()), std::string("I/O error: ") + c.want_error);
      EXPECT_TRUE(on_disk(folder + c.stored));
    } else {
      ASSERT_TRUE(r) << c.typed << ": " << display(r.error());
      EXPECT_EQ(*r, c.want_name);
      EXPECT_TRUE(on_disk(folder + c.want_name));
    }
  }
  // Kept out of the table because a C string would end at the NUL and the typed name would be
  // plain "a".
  std::string nul("a");
  nul.push_back('\0');
  touch("nul/Song.mp3");
  auto r = rename_song_file_to(*db, song("A", "B", "nul/Song.mp3"), nul, root, fake_parse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The file name can't contain path separators");
}

TEST_F(RenameTest, TypedNameIsReadBackIntoTheRowAndRegroups) {
  touch("a.mp3");
  touch("b.mp3");
  // Same artist and title under two codes: the rows form one version group, which the rename of b
  // then breaks up.
  const auto a = song("Marla Venn", "Glass", "a.mp3", "SC", "1", "1");
  const auto b = song("Marla Venn", "Glass", "b.mp3", "ZM", "2", "2");
  ASSERT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 2);

  ASSERT_TRUE(rename_song_file_to(*db, b, "CB7-03 - Orrin Pell - Rain", root, fake_parse));
  auto s = row(b);
  EXPECT_EQ(s.artist, "Orrin Pell");
  EXPECT_EQ(s.title, "Rain");
  // Code "CB", disk "7" and track "03" joined together.
  EXPECT_EQ(s.manufacturer_code + s.disk_number + s.track_number, "CB703");
  EXPECT_EQ(s.version_group_id, 0);
  EXPECT_EQ(row(a).version_group_id, 0);  // the old group dissolved
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 0);
  EXPECT_EQ(search_songs(*db, "rain", 1, 5).value().songs.size(), 1u);

  // No code in the name clears the codes; no artist and title keeps the stored ones.
  ASSERT_TRUE(rename_song_file_to(*db, b, "just a name", root, fake_parse));
  // s is a copy, so the row has to be read again after the second rename.
  s = row(b);
  EXPECT_EQ(s.artist, "Orrin Pell");
  EXPECT_EQ(s.manufacturer_code + s.disk_number + s.track_number, "");
}

TEST_F(RenameTest, StoredSeparatorStyleIsKept) {
  touch("a\\b\\c.mp3");  // one file name with backslashes on this system
  const auto back = song("A", "B", "a\\b\\c.mp3");
  ASSERT_TRUE(rename_song_file_to(*db, back, "New", root, fake_parse));
  // The new path is joined with the backslash found in the stored one, not with a slash.
  EXPECT_EQ(row(back).filepath, "a\\b\\New.mp3");
  touch("plain.mp3");
  const auto plain = song("A", "C", "plain.mp3");
  ASSERT_TRUE(rename_song_file_to(*db, plain, "Other", root, fake_parse));
  // A path without a folder gets no separator in front.
  EXPECT_EQ(row(plain).filepath, "Other.mp3");
}

TEST(FileNameParts, AreCleanedForFileNames) {
  // " - " shrinks to "-", so a cleaned part can't be mistaken for two parts when the name is split
  // again.
  EXPECT_EQ(clean_file_name_part("  AB - CD  "), "AB-CD");
  EXPECT_EQ(clean_file_name_part("What? Now*"), "What Now");
  // Forbidden characters become spaces rather than vanish, which keeps the words apart.
  EXPECT_EQ(clean_file_name_part("a/b\\c:d|e\"f<g>h"), "a b c d e f g h");
  // The first " - " uses up the space that the second would need, so "- y" stays as it is.
  EXPECT_EQ(clean_file_name_part("x - - y"), "x-- y");  // no overlapping matches
  EXPECT_EQ(clean_file_name_part("???"), "");
}

}  // namespace
}  // namespace orv::catalog
