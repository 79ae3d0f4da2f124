/*
 * Fills a library with good, damaged and irrelevant files and checks which ones the zip audit
 * lists, under which relative path and with which reason. Damaged archives are results of a
 * successful audit; a library folder that does not exist is an error.
 */
#include "library/library_audit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::put_zip;

class LibraryAudit : public testing::LibraryTest {};

TEST_F(LibraryAudit, ListsEachDamagedZipWithItsReason) {
  put_zip(library / "Pop/Good.zip", {{"a.mp3", "audio"}, {"a.cdg", "gfx"}});
  put_zip(library / "Pop/Empty Mp3.zip", {{"a.mp3", ""}, {"a.cdg", "gfx"}});
  put_zip(library / "NoCdg.zip", {{"a.mp3", "audio"}, {"notes.txt", "x"}});
  // Both members are missing here, and the reason names the MP3, so that check comes first. The
  // upper-case extension is audited too.
  put_zip(library / "Neither.ZIP", {{"notes.txt", "x"}});
  put_file(library / "Broken.zip", "not a zip at all");
  // This name has no extension, the next ends in ".bak", and "Folder.zip" is a directory, so none
  // of them is listed.
  put_file(library / ".zip", "no extension");
  put_file(library / "song.zip.bak", "not audited");
  fs::create_directories(library / "Folder.zip");
  auto r = audit_library_zips(library);
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, std::string> got;
  for (const auto& issue : *r) got[issue.filepath] = issue.reason;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got["Pop/Empty Mp3.zip"], "zip has no MP3 audio (or it's empty)");
  EXPECT_EQ(got["NoCdg.zip"], "zip has no CDG lyrics (or it's empty)");
  EXPECT_EQ(got["Neither.ZIP"], "zip has no MP3 audio (or it's empty)");
  EXPECT_TRUE(got["Broken.zip"].starts_with("zip unreadable: ")) << got["Broken.zip"];
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(
      nlohmann::ordered_json(r->front()).dump(),
      nlohmann::ordered_json({{"filepath", r->front().filepath}, {"reason", r->front().reason}})
          .dump());
}

// Set-aside archives inside the library's own "_quarantine" folder are not audited again.
TEST_F(LibraryAudit, SkipsTheLibrarysOwnQuarantineFolder) {
  put_file(library / "_quarantine/corrupt/Old.zip", "still broken");
  // Only a "_quarantine" folder directly below the root is skipped, so this archive is reported.
  put_file(library / "Sub/_quarantine/Other.zip", "broken, and not a quarantine folder");
  auto r = audit_library_zips(library);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().filepath, "Sub/_quarantine/Other.zip");
}

TEST_F(LibraryAudit, RefusesAFolderThatIsNotThere) {
  auto r = audit_library_zips(library / "gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Library path is not a directory: " + (library / "gone").string());
  // An existing folder without archives gives an empty list, not an error.
  EXPECT_EQ(audit_library_zips(library).value(), std::vector<AuditIssue>{});
}

}  // namespace
}  // namespace orv::library
