/*
 * Checks how files are set aside in a quarantine folder, and how the loose-file cleanup packs mp3
 * and cdg pairs into zips and uses that quarantine for what is left. The tests build small trees
 * of real files, run one operation and compare both the returned report and what is on disk. A
 * file that cannot be handled is listed as skipped with a reason and stays where it was, while the
 * call itself still succeeds. Only a library path that is not a folder makes the whole cleanup
 * fail.
 */
#include "library/quarantine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "library/loose_cleanup.hpp"
#include "library_fixture.hpp"
#include "zip/zip_archive.hpp"
#include "zip/zip_probe.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

// The quarantine normally takes the library's own name and sits next to it, and a trailing slash
// makes no difference. "/" has no name and nothing beside it, so the folder goes inside. In
// "/media/.." the last part is no usable name, so "Library" takes its place under /media.
TEST(QuarantineFolder, SitsBesideTheLibraryOrInsideADriveRoot) {
  EXPECT_EQ(quarantine_folder("/media/Karaoke", "corrupt"), "/media/Karaoke - Quarantine/corrupt");
  EXPECT_EQ(quarantine_folder("/media/Karaoke/", "no-cdg"), "/media/Karaoke - Quarantine/no-cdg");
  EXPECT_EQ(quarantine_folder("/", "duplicates"), "/_quarantine/duplicates");
  EXPECT_EQ(quarantine_folder("/media/..", "corrupt"), "/media/Library - Quarantine/corrupt");
}

class Quarantine : public testing::LibraryTest {
 protected:
  fs::path quarantine(const std::string& reason) { return quarantine_folder(library, reason); }
};

TEST_F(Quarantine, MovesFilesKeepingTheirPlaceAndNeverOverwrites) {
  song("Pop/Song.mp3", "first");
  song("AC\\DC - Back.mp3");  // a backslash is part of a Linux file name
  // The paths are relative to the library and keep their subfolder below the reason folder, so
  // Pop/Song.mp3 ends up at corrupt/Pop/Song.mp3.
  auto out = quarantine_files(library, {"Pop/Song.mp3", "AC\\DC - Back.mp3"}, "corrupt");
  EXPECT_EQ(out.moved, (std::vector<std::string>{"Pop/Song.mp3", "AC\\DC - Back.mp3"}));
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_TRUE(fs::exists(dir.path() / "Karaoke - Quarantine/corrupt/Pop/Song.mp3"));
  EXPECT_TRUE(fs::exists(dir.path() / "Karaoke - Quarantine/corrupt/AC\\DC - Back.mp3"));
  EXPECT_FALSE(fs::exists(library / "Pop/Song.mp3"));

  // The first call moved the file away, so the same request now finds no source. That is a skip
  // and not an error.
  out = quarantine_files(library, {"Pop/Song.mp3"}, "corrupt");
  EXPECT_EQ(out.skipped, std::vector<std::string>{"Pop/Song.mp3 — no longer on disk"});
  // Puts a new file at the old path while the first one still holds the destination. The second is
  // skipped and stays in the library, so neither content is lost.
  song("Pop/Song.mp3", "second");
  out = quarantine_files(library, {"Pop/Song.mp3"}, "corrupt");
  const fs::path dest = quarantine("corrupt") / "Pop/Song.mp3";
  EXPECT_EQ(out.skipped, std::vector<std::string>{"Pop/Song.mp3 — \"" + dest.string() +
                                                  "\" already exists in quarantine"});
  // Both lists are written even when empty, with "moved" first.
  EXPECT_EQ(nlohmann::ordered_json(out).dump(),
            nlohmann::ordered_json({{"moved", nlohmann::json::array()}, {"skipped", out.skipped}})
                .dump());
  EXPECT_TRUE(fs::exists(library / "Pop/Song.mp3"));

  // With nothing to move, no empty folder is created either.
  out = quarantine_files(library, {}, "duplicates");
  EXPECT_TRUE(out.moved.empty() && out.skipped.empty());
  EXPECT_FALSE(fs::exists(quarantine("duplicates")));
}

TEST_F(Quarantine, RefusesPathsThatLeaveTheLibraryOrAreMalformed) {
  // The targets exist, so a refusal comes from the form or place of the path and not from a
  // missing file.
  const auto outside = put_file(dir.path() / "outside.mp3");
  put_file(dir.path() / "Elsewhere/away.mp3");
  song("Pop/x.mp3");
  song("_quarantine/corrupt/old.mp3");
  // A folder of the library that is a link to somewhere else.
  fs::create_directory_symlink(dir.path() / "Elsewhere", library / "Linked");
  struct Case {
    std::string path;
    std::string_view why;
  };
  // An absolute path has a reason of its own. "..", "." and empty parts share another, and the
  // slash at the end of "Pop/x.mp3/" counts as an empty last part. "Linked/away.mp3" is well
  // formed, so it is caught only once the link is resolved and turns out to lead outside.
  const std::vector<Case> cases = {
      {outside.string(), kAbsolutePath},
      {"../outside.mp3", kEmptyPathPart},
      {"Pop/../../outside.mp3", kEmptyPathPart},
      {"", kEmptyPathPart},
      {"Pop//x.mp3", kEmptyPathPart},
      {"./Pop/x.mp3", kEmptyPathPart},
      {"Pop/x.mp3/", kEmptyPathPart},
      {"Linked/away.mp3", kOutsidePath},
      {"_quarantine/corrupt/old.mp3", kAlreadyQuarantined},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  // One call takes all the cases, which shows that a refused path does not stop the ones after it.
  // The skipped list keeps the input order, so the loop below can compare by index.
  auto out = quarantine_files(library, paths, "corrupt");
  EXPECT_TRUE(out.moved.empty());
  ASSERT_EQ(out.skipped.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(out.skipped[i], cases[i].path + " — " + std::string(cases[i].why));
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(dir.path() / "Elsewhere/away.mp3"));
  EXPECT_TRUE(fs::exists(library / "Pop/x.mp3"));
  // The refusals come before the destination folder is made, so none is left behind.
  EXPECT_FALSE(fs::exists(quarantine("corrupt")));

  // The single-file move takes a full path and checks the place itself, without relying on the
  // checks made for the list. It resolves links too, as the second call shows.
  auto direct = move_into_quarantine(outside, library, quarantine("corrupt"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "\"" + outside.string() + "\" is not inside the library folder");
  const fs::path through_link = library / "Linked/away.mp3";
  direct = move_into_quarantine(through_link, library, quarantine("corrupt"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "\"" + through_link.string() + "\" is not inside the library folder");
  EXPECT_TRUE(fs::exists(dir.path() / "Elsewhere/away.mp3"));
  EXPECT_FALSE(fs::exists(quarantine("corrupt")));
}

// Another volume: the rename fails, so the file is copied and the source removed.
TEST_F(Quarantine, CopiesAcrossVolumesAndCleansUpAFailedCopy) {
  struct stat here {
  }, shm{};
  // Rename fails across file systems only, so with equal device numbers the copy would never be
  // reached and the test would prove nothing.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on another file system";
  }
  std::string tmpl = "/dev/shm/orv-library-XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so tmpl holds the real folder name from
  // here on. The cleanup object below has to copy it after this call.
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  // Removes the folder under /dev/shm even when a failed ASSERT leaves the test early; the
  // fixture's own folder does not cover it. The error code keeps the destructor from throwing.
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{tmpl};
  // This folder does not exist yet; the move creates it together with the Pop folder below it.
  const fs::path reason = fs::path(tmpl) / "corrupt";
  const auto src = song("Pop/Song.mp3", "payload");
  auto moved = move_into_quarantine(src, library, reason);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, reason / "Pop/Song.mp3");
  EXPECT_FALSE(fs::exists(src));
  // A source that cannot be read as a file: the copy fails and leaves nothing behind.
  fs::create_directories(library / "Pop/Folder.mp3");
  auto failed = move_into_quarantine(library / "Pop/Folder.mp3", library, reason);
  ASSERT_FALSE(failed);
  // This is the system's own error text, passed on without a prefix.
  EXPECT_EQ(failed.error(), "Is a directory");
  EXPECT_FALSE(fs::exists(reason / "Pop/Folder.mp3"));
  EXPECT_TRUE(fs::exists(library / "Pop/Folder.mp3"));
}

class LooseCleanup : public testing::LibraryTest {
 protected:
  // Holds one example for each outcome: A and Sub/C are pairs, the latter with mixed-case
  // extensions, and B has no graphics. D is a pair whose zip name is already taken. The last two
  // are no songs, since one ends in .bak and the other is a hidden file with no name before the
  // extension.
  void make_tree() {
    song("A.mp3", "audio-a");
    song("A.cdg", "graphics-a");
    song("B.mp3", "audio-b");
    song("Sub/C.MP3", "audio-c");
    song("Sub/C.Cdg", "graphics-c");
    song("D.mp3");
    song("D.cdg");
    song("D.zip", "older");
    song("Track.mp3.bak");
    song(".mp3");
  }
  // Directory iteration has no fixed order, so lists that depend on it are sorted before they are
  // compared.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Starts above the library, so the quarantine beside it is listed as well. The catalog and its
  // SQLite side files are left out, because those can come and go without the cleanup. Only paths
  // are listed, not contents.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file() && e.path().filename() != "karaoke_catalog.db" &&
          !e.path().filename().string().starts_with("karaoke_catalog.db-")) {
        out.push_back(e.path().lexically_relative(dir.path()).string());
      }
    }
    return sorted(out);
  }
};

TEST_F(LooseCleanup, DryRunReportsWithoutTouchingAnything) {
  make_tree();
  const auto before = tree();
  // The second argument asks for a dry run. It reports the same zipped, moved and skipped entries
  // as the real run in the next test.
  auto r = cleanup_loose_files(library, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sorted(r->zipped), (std::vector<std::string>{"A.mp3", "Sub/C.MP3"}));
  EXPECT_EQ(r->moved, std::vector<std::string>{"B.mp3"});
  EXPECT_EQ(r->skipped, std::vector<std::string>{"D.mp3 — \"D.zip\" already exists"});
  // The folder is named in the report although the dry run has not created it.
  EXPECT_EQ(r->moved_dir, (dir.path() / "Karaoke - Quarantine/no-cdg").string());
  EXPECT_TRUE(r->dry_run);
  EXPECT_EQ(tree(), before);
}

TEST_F(LooseCleanup, PacksPairsAndSetsOriginalsAside) {
  make_tree();
  auto r = cleanup_loose_files(library, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sorted(r->zipped), (std::vector<std::string>{"A.mp3", "Sub/C.MP3"}));
  EXPECT_EQ(r->moved, std::vector<std::string>{"B.mp3"});
  EXPECT_EQ(r->skipped, std::vector<std::string>{"D.mp3 — \"D.zip\" already exists"});
  // The zip takes the place of its pair, and both originals go to zipped-originals with their
  // subfolder kept. D stays as it was, with its older zip. The quarantine paths sort first because
  // a space comes before a slash.
  EXPECT_EQ(tree(),
            (std::vector<std::string>{
                "Karaoke - Quarantine/no-cdg/B.mp3", "Karaoke - Quarantine/zipped-originals/A.cdg",
                "Karaoke - Quarantine/zipped-originals/A.mp3",
                "Karaoke - Quarantine/zipped-originals/Sub/C.Cdg",
                "Karaoke - Quarantine/zipped-originals/Sub/C.MP3", "Karaoke/.mp3", "Karaoke/A.zip",
                "Karaoke/D.cdg", "Karaoke/D.mp3", "Karaoke/D.zip", "Karaoke/Sub/C.zip",
                "Karaoke/Track.mp3.bak"}));

  // The archive is what the song reader and the probe accept: two Deflate members by bare name.
  EXPECT_EQ(zip::probe_zip_song(library / "Sub/C.zip"), std::nullopt);
  auto zip = zip::ZipArchive::open(library / "Sub/C.zip");
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->size(), 2u);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    EXPECT_EQ(zip->entry(i).method, zip::kZipDeflate);
    auto member = zip->open_member(i);
    ASSERT_TRUE(member);
    auto bytes = member->read_all(1 << 20);
    ASSERT_TRUE(bytes);
    // Joins name and content, so one comparison covers the order, the audio before the graphics,
    // and the names, which keep their case but lose "Sub/".
    got.push_back(zip->entry(i).name + "=" + std::string(bytes->begin(), bytes->end()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"C.MP3=audio-c", "C.Cdg=graphics-c"}));

  const auto json = cleanup_report_json(*r, library);
  std::vector<std::string> keys;
  // Collects the keys in the order they are written, which the comparison below fixes. The library
  // path is handed in beside the report and comes last.
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"zipped", "moved", "skipped", "moved_dir", "dry_run",
                                            "library_path"}));
  EXPECT_EQ(json["library_path"], library.string());
}

// A library at a drive root keeps its quarantine inside itself, as "_quarantine": set-aside files
// are never packed or moved again, so runs do not nest them deeper and deeper.
TEST_F(LooseCleanup, LeavesTheLibrarysOwnQuarantineFolderAlone) {
  // Without the exception for this folder, Lone would count as an mp3 without graphics and be
  // moved, and Pair would be packed into a zip. Fresh.mp3 shows that the rest of the library is
  // still handled.
  song("_quarantine/no-cdg/Lone.mp3", "lone");
  song("_quarantine/zipped-originals/Pair.mp3", "audio");
  song("_quarantine/zipped-originals/Pair.cdg", "graphics");
  song("Fresh.mp3", "fresh");
  const auto before = tree();
  auto dry = cleanup_loose_files(library, true);
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(dry->moved, std::vector<std::string>{"Fresh.mp3"});
  EXPECT_TRUE(dry->zipped.empty());
  EXPECT_TRUE(dry->skipped.empty());
  auto r = cleanup_loose_files(library, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->moved, std::vector<std::string>{"Fresh.mp3"});
  EXPECT_TRUE(fs::exists(library / "_quarantine/no-cdg/Lone.mp3"));
  EXPECT_TRUE(fs::exists(library / "_quarantine/zipped-originals/Pair.mp3"));
  EXPECT_FALSE(fs::exists(library / "_quarantine/zipped-originals/Pair.zip"));
}

// The temporary archive is a file of its own: one already there (left by anyone) is neither
// truncated nor replaced, the pair stays loose, and the failure is reported.
TEST_F(LooseCleanup, NeverWritesIntoAnExistingTemporaryArchive) {
  song("Song.mp3", "audio");
  song("Song.cdg", "graphics");
  // The cleanup builds the archive under its final name plus ".tmp", so this file sits exactly
  // where it wants to write.
  song("Song.zip.tmp", "somebody's file");
  auto r = cleanup_loose_files(library, false);
  // One pair that cannot be packed is listed as skipped; the run as a whole still succeeds.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->zipped.empty());
  EXPECT_EQ(r->skipped, std::vector<std::string>{"Song.mp3 — zip failed: File exists"});
  // Checks the content and not just that the file exists, since opening it for writing could have
  // emptied it.
  EXPECT_EQ(testing::q_file(library / "Song.zip.tmp"), "somebody's file");
  EXPECT_FALSE(fs::exists(library / "Song.zip"));
  EXPECT_TRUE(fs::exists(library / "Song.mp3"));
  EXPECT_TRUE(fs::exists(library / "Song.cdg"));
}

// The library path has to be a folder even if it names an existing song; the message is the same
// one the watcher gives.
TEST_F(LooseCleanup, RefusesAPathThatIsNotAFolder) {
  const auto file = song("file.mp3");
  auto r = cleanup_loose_files(file, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Library path is not a directory: " + file.string());
}

}  // namespace
}  // namespace orv::library
