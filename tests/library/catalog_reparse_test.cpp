/*
 * Runs the pass that parses file names again for catalog rows without an artist, and checks what
 * it changes, counts and prints. The rows are put in directly, as if an earlier parse had failed,
 * and read back with SQL after the pass.
 */
#include "library/catalog_reparse.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace orv::library {
namespace {

using namespace std::chrono_literals;
using testing::q_int;
using testing::q_text;

class CatalogReparse : public testing::LibraryTest {};

TEST_F(CatalogReparse, RepairsStaleRowsAndLeavesHandEditsAlone) {
  add_row("AB1234-05 - Artist - Title.mp3", "", "AB1234-05 - Artist - Title");
  add_row("Pop/Manual.mp3", "Someone", "");
  db->exec("UPDATE songs SET is_manual_meta = 1 WHERE filepath = 'Pop/Manual.mp3'");
  add_row("Untitled.mp3", "   ", "Untitled");  // blank artist, still unparseable
  db->exec("UPDATE songs SET artist = '' WHERE filepath = 'Untitled.mp3'");

  ::testing::internal::CaptureStderr();
  // Only rows whose values change are counted: the hand-edited row is skipped, and Untitled gives
  // no artist this time either.
  EXPECT_EQ(reparse_catalog_metadata(db_path, 0ms), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Catalog: re-parsed 1 stale unparsed row(s) with the current parser"),
            std::string::npos);
  // "AB1234-05" is split into maker AB, disk 1234 and track 05, which keeps its zero. The group
  // key is artist and title in lower case, joined by a separator character.
  EXPECT_EQ(q_text(*db,
                   "SELECT artist || '|' || title || '|' || manufacturer_code || '|' || "
                   "disk_number || '|' || track_number || '|' || group_key FROM songs "
                   "WHERE filepath LIKE 'AB%'"),
            "Artist|Title|AB|1234|05|artist\x1Ftitle");
  EXPECT_EQ(q_text(*db, "SELECT title FROM songs WHERE filepath = 'Pop/Manual.mp3'"), "");

  // Nothing left to change: no message.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reparse_catalog_metadata(db_path, 0ms), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CatalogReparse, AFailingUpdateChangesNothing) {
  add_row("A - B.mp3", "", "A - B");
  add_row("C - D.mp3", "", "C - D");
  // The trigger lets the row for A through and aborts on C, so finding both artists still blank
  // shows that the first update was rolled back. Failure returns nullopt, which a caller can tell
  // from 0, nothing to change.
  db->exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF artist ON songs WHEN NEW.artist = 'C' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reparse_catalog_metadata(db_path, 0ms), std::nullopt);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Catalog reparse pass failed: refused"),
            std::string::npos);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE artist = ''"), 2);
}

}  // namespace
}  // namespace orv::library
