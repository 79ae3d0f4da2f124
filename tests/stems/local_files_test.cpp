// Pending and library stem files: finding a job's zip, the local state, the unique library name,
// moves that never replace a library file (also across drives), and adding, discarding and
// locating held zips.
#include "stems/local_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "stems/stems_fixture.hpp"
#include "support/temp_dir.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using Kind = stems::NbFileLocation::Kind;
using Names = std::vector<std::string>;

// Adds helpers for local name records and for adding held zips to the shared stems fixture. Tests
// place files in the pending and library folders by hand, then check both the folders and the
// database records.
class LocalFiles : public StemsFixture {
 protected:
  void add_local(std::string_view job, std::string_view name) {
    auto c = connect();
    ASSERT_TRUE(stems::nb_local_files_upsert(c, job, name));
  }
  std::optional<fs::path> root() const { return library; }
  // The spawner runs its work at once on the calling thread. A retitle has therefore finished when
  // add returns, and spawned tells how many were started.
  std::expected<fs::path, std::string> add(std::string_view job) {
    stems::Spawner inline_spawn = [this](std::move_only_function<void()> work) {
      ++spawned;
      work();
    };
    return stems::nb_pending_add_to_library(db_path, root(), job, inline_spawn);
  }
  // Takes the last candidate, which is the last saved name when the job has one. "none" stands for
  // both a failed lookup and an empty list.
  std::string local_name(std::string_view job) {
    auto c = connect();
    auto names = stems::nb_job_file_names(c, job);
    return names && !names->empty() ? names->back() : "none";
  }
  int spawned = 0;
};

TEST_F(LocalFiles, FindsTheLibraryCopyFirstAndProbesOnlyPlainRegularFiles) {
  write_text(pending / "b.zip", "held");
  write_text(stem_dir / "b.zip", "library");
  write_text(dir / "x.zip", "outside");
  fs::create_directories(stem_dir / "a.zip");  // a folder does not count
  // The candidates are tried in order. The empty name, the dot names and those with a slash or
  // backslash are passed over, a.zip is a folder in the library, and so b.zip is the first that
  // counts.
  const Names candidates = {"", ".", "..", "../x.zip", "a\\b.zip", "a.zip", "b.zip"};
  EXPECT_EQ(stems::nb_find_job_file(candidates, stem_dir, pending),
            (stems::NbFileLocation{Kind::Library, stem_dir / "b.zip"}));
  // Both folders hold b.zip. The library copy won above, and without a library folder the pending
  // one is found.
  EXPECT_EQ(stems::nb_find_job_file(candidates, std::nullopt, pending),
            (stems::NbFileLocation{Kind::Pending, pending / "b.zip"}));
  // When no candidate fits, the answer is a default location rather than an error.
  EXPECT_EQ(stems::nb_find_job_file({"../x.zip", "a.zip"}, stem_dir, pending / "sub"),
            stems::NbFileLocation{});
}

TEST_F(LocalFiles, CandidatesComeFromTheTrackNameTheSavedNameAndTheLastSavedName) {
  add_meta("job", 7, "A", "T", "saved.zip");
  add_local("job", "last.zip");
  add_local("other", "only.zip");
  auto c = connect();
  // The first candidate is built from the track record, with number 7 padded to four digits. The
  // name saved in that record and the last locally saved name follow in that order.
  EXPECT_EQ(stems::nb_job_file_names(c, "job").value(),
            (Names{"NB-0007 - A - T.zip", "saved.zip", "last.zip"}));
  EXPECT_EQ(stems::nb_job_file_names(c, "other").value(), (Names{"only.zip"}));
  // A job without records has no candidates, which is an empty list and not a failure.
  EXPECT_EQ(stems::nb_job_file_names(c, "none").value(), Names{});
}

TEST_F(LocalFiles, LocalStateNamesEachFoundJobInByteOrder) {
  EXPECT_EQ(stems::nb_local_state(db_path, root()).value().dump(), "{}");
  add_meta("j-lib", 1, "A", "T");
  add_meta("J-held", 2, "A", "U");
  add_meta("j-nowhere", 3, "A", "V");
  // This job has no track record, only a local name, and its zip lies in both folders. It counts
  // as "library" while that folder is known and as "pending" otherwise.
  add_local("j-both", "both.zip");
  write_text(stem_dir / "NB-0001 - A - T.zip", "z");
  write_text(pending / "NB-0002 - A - U.zip", "z");
  write_text(pending / "both.zip", "z");
  write_text(stem_dir / "both.zip", "z");
  // Capitals sort before small letters in byte order, so J-held leads. The job whose zip is in
  // neither folder is left out.
  EXPECT_EQ(stems::nb_local_state(db_path, root()).value().dump(),
            R"({"J-held":"pending","j-both":"library","j-lib":"library"})");
  // Without a library folder only held zips are seen.
  EXPECT_EQ(stems::nb_local_state(db_path, std::nullopt).value().dump(),
            R"({"J-held":"pending","j-both":"pending"})");
}

TEST_F(LocalFiles, UniqueLibraryNamesCountUpAndFailWhenAllAreTaken) {
  // The number goes before the last extension only, so stem.tar.zip becomes "stem.tar (2).zip". A
  // name that starts with its only dot has no extension, so there the number goes at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stem.tar.zip", "stem.tar (2).zip"},
      {"track", "track (2)"},
      {".zip", ".zip (2)"},
  };
  for (const auto& [name, want] : cases) {
    // A free name is returned unchanged. Once a file holds it, counting starts at 2.
    EXPECT_EQ(stems::nb_unique_library_path(stem_dir, name).value(), stem_dir / name);
    write_text(stem_dir / name, "x");
    EXPECT_EQ(stems::nb_unique_library_path(stem_dir, name).value(), stem_dir / want);
  }
  write_text(stem_dir / "stem.tar (2).zip", "x");
  EXPECT_EQ(stems::nb_unique_library_path(stem_dir, "stem.tar.zip").value(),
            stem_dir / "stem.tar (3).zip");

  // The loop above already wrote "track", so with 2 to 999 also taken no name is left to try, and
  // the search ends with an error.
  for (int n = 2; n <= 999; ++n) write_text(stem_dir / fmt::format("track ({})", n), "x");
  auto full = stems::nb_unique_library_path(stem_dir, "track");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("Could not add track: ")) << full.error();
}

TEST_F(LocalFiles, AMoveNeverReplacesALibraryFile) {
  write_text(pending / "a.zip", "held");
  write_text(stem_dir / "a.zip", "library");
  auto moved = stems::nb_move_into_library(pending / "a.zip", stem_dir / "a.zip");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Could not copy to " + (stem_dir / "a.zip").string()))
      << moved.error();
  // A refused move must leave both files as they were, and the listing below shows that no
  // temporary file stays behind.
  EXPECT_EQ(read_text(pending / "a.zip"), "held");
  EXPECT_EQ(read_text(stem_dir / "a.zip"), "library");
  EXPECT_EQ(folder_names(stem_dir), Names{"a.zip"});
}

TEST_F(LocalFiles, AMoveAcrossDrivesCopiesThroughATemporaryName) {
  // The device numbers tell whether the test folder and /dev/shm are on different file systems. If
  // they are not, a plain rename would work and the copying path would not be tested.
  struct stat here {
  }, shm{};
  if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  // Only the name of this folder is used, for the one made under /dev/shm.
  TempDir other("orv-stems-shm");
  // The temporary folder may be on the same drive as /dev/shm; make sure it is not.
  const fs::path far = fs::path("/dev/shm") / other.path().filename();
  fs::create_directories(far);
  write_text(pending / "a.zip", "held bytes");
  write_text(far / "Nimbral" / "b.zip", "library");

  // A rename cannot cross file systems, so the bytes are copied and the held file is removed
  // afterwards.
  ASSERT_TRUE(stems::nb_move_into_library(pending / "a.zip", far / "Nimbral" / "a.zip"));
  EXPECT_EQ(read_text(far / "Nimbral" / "a.zip"), "held bytes");
  EXPECT_FALSE(fs::exists(pending / "a.zip"));

  write_text(pending / "b.zip", "held");
  EXPECT_FALSE(stems::nb_move_into_library(pending / "b.zip", far / "Nimbral" / "b.zip"));
  EXPECT_EQ(read_text(far / "Nimbral" / "b.zip"), "library");
  EXPECT_EQ(read_text(pending / "b.zip"), "held");
  // Neither the finished move nor the refused one leaves its temporary name in the library.
  EXPECT_EQ(folder_names(far / "Nimbral"), (Names{"a.zip", "b.zip"}));
  // The folder under /dev/shm was made by hand, so it is removed by hand.
  fs::remove_all(far);
}

TEST_F(LocalFiles, AddingAHeldZipMovesItUnderItsTrackNameAndRecordsIt) {
  add_meta("job", 7, "A", "T");
  write_text(pending / "NB-0007 - A - T.zip", "zip");
  auto added = add("job");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, stem_dir / "NB-0007 - A - T.zip");  // the library folder was made
  EXPECT_EQ(read_text(*added), "zip");
  EXPECT_EQ(folder_names(pending), Names{});
  // The name the zip ended up with is written to the track record as well as to the local names,
  // so later lookups find it by either.
  EXPECT_EQ(meta_row("job"), "7|A|T|NB-0007 - A - T.zip");
  EXPECT_EQ(local_name("job"), "NB-0007 - A - T.zip");
  EXPECT_EQ(spawned, 0);  // the name did not change: nothing to retitle

  // Again: already in the library, answered as it is.
  EXPECT_EQ(add("job").value(), *added);
  EXPECT_EQ(folder_names(stem_dir), Names{"NB-0007 - A - T.zip"});
}

TEST_F(LocalFiles, AHeldZipUnderAnotherNameIsRenamedAndRetitled) {
  set_key("k");
  // The answer is six bytes long like OLDCDG, because a retitle refuses a screen of another
  // length.
  service.route("POST", "/api/retitle", FakeResponse{.body = "NEWCDG"});
  add_meta("job", 7, "A", "T");
  add_local("job", "result.zip");
  write_zip(pending / "result.zip", {{"result.cdg", "OLDCDG"}, {"result.mp3", "music"}});
  // Something that is not the job's zip holds the track name.
  fs::create_directories(stem_dir / "NB-0007 - A - T.zip");

  auto added = add("job");
  ASSERT_TRUE(added) << added.error();
  // The folder made above blocks the plain track name, so the zip takes the next free one.
  EXPECT_EQ(*added, stem_dir / "NB-0007 - A - T (2).zip");
  EXPECT_EQ(meta_row("job"), "7|A|T|NB-0007 - A - T (2).zip");
  EXPECT_EQ(spawned, 1);
  ASSERT_EQ(service.request_count(), 1u);
  // The request carries the bare track code. The "(2)" belongs to the file name only, and shows up
  // again in the member names below.
  EXPECT_EQ(service.requests()[0].query, "artist=A&title=T&code=NB-0007");
  EXPECT_EQ(zip_members(*added),
            (Members{{"NB-0007 - A - T (2).cdg", "NEWCDG"}, {"NB-0007 - A - T (2).mp3", "music"}}));
}

TEST_F(LocalFiles, AddingWithoutRecordKeepsTheHeldNameAndRefusesWhatCannotBeAdded) {
  add_local("job", "result.zip");
  write_text(pending / "result.zip", "zip");
  // The empty spawner is never called here, since the missing library folder ends the call first.
  EXPECT_EQ(stems::nb_pending_add_to_library(db_path, std::nullopt, "job", {}).error(),
            stems::kNoLibraryFolder);
  EXPECT_EQ(add("unknown").error(), "Nothing is waiting for review for this track");
  // With no track record there is no track name to build, so the zip keeps its held name and no
  // retitle is started.
  EXPECT_EQ(add("job").value(), stem_dir / "result.zip");
  EXPECT_EQ(spawned, 0);
  EXPECT_EQ(meta_row("job"), "none");
}

TEST_F(LocalFiles, PendingPathAndDiscardWorkOnHeldZipsOnly) {
  add_local("held", "h.zip");
  add_local("lib", "l.zip");
  write_text(pending / "h.zip", "z");
  write_text(stem_dir / "l.zip", "z");
  EXPECT_EQ(stems::nb_pending_path(db_path, std::nullopt, "held").value(), pending / "h.zip");
  // One job has its zip in the library only and the other has no record at all. Both get the same
  // error for the path, while discarding does nothing and still succeeds.
  for (const char* job : {"lib", "none"}) {
    EXPECT_EQ(stems::nb_pending_path(db_path, root(), job).error(),
              "This track isn't waiting for review — download it for review first");
    EXPECT_TRUE(stems::nb_pending_discard(db_path, root(), job));
  }
  EXPECT_TRUE(fs::exists(stem_dir / "l.zip"));
  EXPECT_TRUE(stems::nb_pending_discard(db_path, root(), "held"));
  EXPECT_FALSE(fs::exists(pending / "h.zip"));
  EXPECT_EQ(local_name("held"), "h.zip");  // the record stays
}

}  // namespace
}  // namespace orv::testing
