// Track records and names: the name cleaner, the naming rule, numbering (also under a race),
// the rename of a library zip after a new name, and the listing.
#include "stems/track_meta.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "stems/stems_fixture.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using stems::nb_clean_name_part;

TEST(NbCleanNamePart, DropsForbiddenAndControlCharactersAndCollapsesWhiteSpace) {
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\x0c"
  // directly followed by "c" would be read as one longer escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  AC/DC  ", "ACDC"},
      {"What?...", "What"},
      {"Line1\nLine2", "Line1 Line2"},
      {"a\tb\r\n\x0b\x0c"
       "c",
       "a b c"},
      {"x\xc2\x85y", "x y"},  // U+0085 NEXT LINE is white space
      {"\x01"
       "a\x1b[b\x7f\xc2\x9f",
       "a[b"},  // other controls are dropped, not spaced
      {"No\xc2\xa0"
       "Break\xe2\x80\x83Space",
       "No Break Space"},
      {"<\"*:|?>\\", ""},
      {".Hidden . . .", ".Hidden"},
      {"Mr. Blue Sky .", "Mr. Blue Sky"},
      {"Beyonc\xc3\xa9", "Beyonc\xc3\xa9"},
      {" \t\n ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(nb_clean_name_part(in), want) << in;
}

// Four digits is a minimum width: 7 is padded to 0007, while 12345 keeps all five digits.
TEST(NbTrackName, PadsTheNumberToFourDigitsWithoutCutting) {
  EXPECT_EQ(stems::nb_track_name(7, "Artist", "Title"), "NB-0007 - Artist - Title");
  EXPECT_EQ(stems::nb_track_name(12345, "A", "T"), "NB-12345 - A - T");
  EXPECT_EQ(stems::nb_retitle_code(7), "NB-0007");
}

// Runs the upsert on the fixture's shared states and collects the retitle orders instead of
// carrying them out, so the "zips" in these tests can be plain text files.
class TrackMetaUpsert : public StemsFixture {
 protected:
  std::expected<nlohmann::ordered_json, std::string> upsert(std::string_view job,
                                                            std::string_view artist,
                                                            std::string_view title) {
    stems::UpsertHooks hooks;
    hooks.retitle = [this](stems::RetitleOrder o) { retitles.push_back(std::move(o)); };
    return stems::nb_track_meta_upsert(job, artist, title, db, watcher, hooks);
  }
  std::vector<stems::RetitleOrder> retitles;
};

TEST_F(TrackMetaUpsert, NumbersNewJobsAfterTheHighestAndKeepsTheNumberOfKnownOnes) {
  auto first = upsert("job-a", " AC/DC ", "Back\tIn Black...");
  ASSERT_TRUE(first) << first.error();
  // The slash and the trailing dots are dropped and the tab becomes a space, so the name is built
  // from the cleaned parts, not from the arguments.
  EXPECT_EQ(first->dump(), R"({"name":"NB-0001 - ACDC - Back In Black","seq":1})");

  // The table now holds 1, 12 and 3. The next number must come from the highest, 12 + 1 = 13;
  // counting rows would give 4 and following the last insert would give 4 as well.
  add_meta("old-12", 12, "X", "Y");
  add_meta("old-3", 3, "X", "Y");
  auto next = upsert("job-b", "B", "T");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)["seq"], 13);

  auto again = upsert("job-a", "New", "Name");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"name":"NB-0001 - New - Name","seq":1})");
  EXPECT_EQ(meta_row("job-a"), "1|New|Name|NULL");
  EXPECT_TRUE(retitles.empty());  // not in the library: no file touched
}

TEST_F(TrackMetaUpsert, RefusesAnEmptyCleanedNameBeforeTouchingTheDatabase) {
  EXPECT_EQ(upsert("job", "//??", "T").error(), "Artist and title are both required");
  EXPECT_EQ(upsert("job", "A", " . ").error(), "Artist and title are both required");
  // Neither the fixture's constructor nor the refused calls open the catalog. Calling meta_row()
  // before this check would create the file and defeat it.
  EXPECT_FALSE(fs::exists(db_path));
}

TEST_F(TrackMetaUpsert, RenamesTheLibraryZipAfterTheNewNameAndRetitlesIt) {
  know_library();
  add_meta("job", 7, "A", "T", "NB-0007 - A - T.zip");
  write_text(stem_dir / "NB-0007 - A - T.zip", "zip bytes");

  auto r = upsert("job", "A", "New: Title");
  ASSERT_TRUE(r) << r.error();
  // The colon is forbidden in a name part, so the file, the row and the retitle order all carry
  // "New Title".
  const auto renamed = stem_dir / "NB-0007 - A - New Title.zip";
  EXPECT_FALSE(fs::exists(stem_dir / "NB-0007 - A - T.zip"));
  EXPECT_EQ(read_text(renamed), "zip bytes");
  EXPECT_EQ(meta_row("job"), "7|A|New Title|NB-0007 - A - New Title.zip");
  ASSERT_EQ(retitles.size(), 1u);
  EXPECT_EQ(retitles[0].zip, renamed);
  EXPECT_EQ(retitles[0].title, "New Title");
  EXPECT_EQ(retitles[0].code, "NB-0007");

  // The same name again moves nothing but redraws the title screen again.
  ASSERT_TRUE(upsert("job", "A", "New Title"));
  // One order from the first call plus one from this call, although the zip already has the right
  // name.
  EXPECT_EQ(retitles.size(), 2u);
  EXPECT_TRUE(fs::exists(renamed));
}

TEST_F(TrackMetaUpsert, NeverRenamesOverAnotherLibraryFile) {
  know_library();
  add_meta("job", 7, "A", "T", "NB-0007 - A - T.zip");
  write_text(stem_dir / "NB-0007 - A - T.zip", "old track");
  // This is the very name the upsert will want for artist "B", so the rename finds its target
  // taken.
  write_text(stem_dir / "NB-0007 - B - T.zip", "another file");

  auto r = upsert("job", "B", "T");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("Could not rename " + (stem_dir / "NB-0007 - A - T.zip").string()))
      << r.error();
  EXPECT_EQ(read_text(stem_dir / "NB-0007 - A - T.zip"), "old track");
  EXPECT_EQ(read_text(stem_dir / "NB-0007 - B - T.zip"), "another file");
  // The artist is still "A": a refused rename leaves the whole row as it was, so the row and the
  // file on disk keep agreeing.
  EXPECT_EQ(meta_row("job"), "7|A|T|NB-0007 - A - T.zip");
  EXPECT_TRUE(retitles.empty());
}

TEST_F(TrackMetaUpsert, MissingOldZipOrLibraryKeepsTheSavedName) {
  add_meta("job", 7, "A", "T", "NB-0007 - A - T.zip");
  // The row's saved name ends in "T.zip" while the folder holds just the "U.zip" that the new
  // title leads to.
  write_text(stem_dir / "NB-0007 - A - U.zip", "already renamed");

  // No library folder known: nothing is looked at.
  ASSERT_TRUE(upsert("job", "A", "U"));
  EXPECT_EQ(meta_row("job"), "7|A|U|NB-0007 - A - T.zip");
  EXPECT_TRUE(retitles.empty());

  // Known, with the old zip gone but one under the new name: that one is retitled.
  know_library();
  ASSERT_TRUE(upsert("job", "A", "U"));
  // The title follows the upsert, but the saved name does not change, because no file was moved.
  EXPECT_EQ(meta_row("job"), "7|A|U|NB-0007 - A - T.zip");
  ASSERT_EQ(retitles.size(), 1u);
  EXPECT_EQ(retitles[0].zip, stem_dir / "NB-0007 - A - U.zip");
}

TEST_F(TrackMetaUpsert, TwoFirstTimeUpsertsAtOnceGetDifferentNumbers) {
  // The first upsert, once numbered, lets a second one run and gives it a while to take its
  // number too. Numbering inside the write transaction holds the second back until the first
  // has written its row.
  std::mutex m;
  std::condition_variable cv;
  bool second_numbered = false;
  // Declared outside the hook so that it outlives it: the second upsert may not finish until the
  // first has returned, and is joined after that.
  std::thread second;
  std::expected<nlohmann::ordered_json, std::string> second_result;
  stems::UpsertHooks first_hooks;
  first_hooks.numbered = [&](std::int64_t) {
    second = std::thread([&] {
      stems::UpsertHooks hooks;
      hooks.numbered = [&](std::int64_t) {
        std::lock_guard g(m);
        second_numbered = true;
        cv.notify_all();
      };
      second_result = stems::nb_track_meta_upsert("job-2", "A", "T", db, watcher, hooks);
    });
    std::unique_lock g(m);
    // The wait gives up `m` so the second thread can set the flag. It needs its time limit: when
    // numbering is properly serialized the flag cannot be set while this hook runs, and an endless
    // wait would deadlock. The 500 ms then simply run out.
    cv.wait_for(g, std::chrono::milliseconds(500), [&] { return second_numbered; });
  };
  auto first = stems::nb_track_meta_upsert("job-1", "A", "T", db, watcher, first_hooks);
  // Joining comes before any look at `second_result`, which the other thread writes.
  second.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second_result) << second_result.error();
  // Had both read the highest number before either wrote its row, both would have got 1.
  EXPECT_EQ((*first)["seq"], 1);
  EXPECT_EQ((*second_result)["seq"], 2);
}

TEST_F(StemsFixture, TrackMetaListingIsKeyedByJobInByteOrderWithoutSavedNames) {
  // No helper has connected yet, so this also covers a catalog file that does not exist.
  auto empty = stems::nb_track_meta_all(db_path);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dump(), "{}");

  add_meta("b", 2, "Art", "Tit", "NB-0002 - Art - Tit.zip");
  // Inserted after "b" yet listed before it: "B" is byte 0x42 and "b" is 0x62, so neither
  // insertion order nor a case-blind sort would match.
  add_meta("B", 1, "X", "Y");
  auto all = stems::nb_track_meta_all(db_path);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(
      all->dump(),
      R"({"B":{"artist":"X","seq":1,"title":"Y"},"b":{"artist":"Art","seq":2,"title":"Tit"}})");
}

}  // namespace
}  // namespace orv::testing
