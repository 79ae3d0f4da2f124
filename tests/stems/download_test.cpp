// Downloads to the pending folder and to the library, and saves of single result files, against
// a fake service: routes, names, records, retitles, the held copy, and saves that fail without
// harming what was there.
#include "stems/download.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "stems/local_files.hpp"
#include "stems/stems_fixture.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Limits the size of files this process may write while it lives, so a long write fails part-way.
class FileSizeLimit {
 public:
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error the code under test can handle.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

class Downloads : public StemsFixture {
 protected:
  // Sets up one finished job: a key, its record, a zip with a graphics and a music member, and a
  // retitle answer. There is no track record or library folder yet; tests that need them add them.
  Downloads() {
    set_key("sekrit");
    job_answer(R"({"id":"job-1","output_key":"jobs/abc/result.zip"})");
    // This file stays in the data folder, so the folder listings further down include result.zip.
    write_zip(dir / "result.zip", {{"result.cdg", "OLDCDG"}, {"result.mp3", "music"}});
    result_zip = read_text(dir / "result.zip");
    service.route("GET", "/api/jobs/job-1/download", FakeResponse{.body = result_zip});
    service.route("POST", "/api/retitle", FakeResponse{.body = "NEWCDG"});
  }
  // Setting the route again replaces the earlier answer, so a test can change the job midway.
  void job_answer(std::string body) {
    service.route("GET", "/api/jobs/job-1", FakeResponse{.body = std::move(body)});
  }
  std::expected<std::string, std::string> download(std::optional<std::string> dest,
                                                   std::string_view job = "job-1") {
    // Detached work is collected instead of run, so a test can look at the state before it and
    // then run it by hand.
    stems::Spawner record = [this](std::move_only_function<void()> work) {
      detached.push_back(std::move(work));
    };
    return stems::nb_cloud_download(db, watcher, job, dest, record, own);
  }
  // Leaves out the query, which is checked separately where it matters.
  Names paths() {
    Names out;
    for (const auto& r : service.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::string local_name(std::string_view job) {
    auto c = connect();
    auto names = stems::nb_job_file_names(c, job);
    // A failed lookup and an empty list both read as "none"; otherwise the last name counts.
    return names && !names->empty() ? names->back() : "none";
  }

  std::string result_zip;
  std::vector<std::move_only_function<void()>> detached;
  // The data folder's catalog, as the app layer lists the program's own files.
  const OwnFiles own{{dir / "karaoke_catalog.db"}, {}};
};

TEST_F(Downloads, APendingDownloadIsSavedUnderTheTrackNameAndRetitledBeforeItAnswers) {
  // The number 7 becomes the code NB-0007, padded to four digits, and the file name is built from
  // code, artist and title.
  add_meta("job-1", 7, "A", "T");
  auto saved = download("pending");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (pending / "NB-0007 - A - T.zip").string());
  EXPECT_EQ(paths(),
            (Names{"GET /api/jobs/job-1", "GET /api/jobs/job-1/download", "POST /api/retitle"}));
  for (const auto& r : service.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer sekrit");
  EXPECT_EQ(service.requests()[2].query, "artist=A&title=T&code=NB-0007");
  // Both members take the zip's new name, and only the graphics member gets the retitled bytes.
  EXPECT_EQ(zip_members(*saved),
            (Members{{"NB-0007 - A - T.cdg", "NEWCDG"}, {"NB-0007 - A - T.mp3", "music"}}));
  EXPECT_EQ(local_name("job-1"), "NB-0007 - A - T.zip");
  EXPECT_EQ(meta_row("job-1"), "7|A|T|NULL");  // not in the library
  // The retitle was the third request and already finished, so nothing is left to run later.
  EXPECT_TRUE(detached.empty());
  EXPECT_EQ(folder_names(pending), Names{"NB-0007 - A - T.zip"});
}

TEST_F(Downloads, ALibraryDownloadRecordsTheNameRetitlesDetachedAndDropsTheHeldCopy) {
  know_library();
  add_meta("job-1", 7, "A", "T");
  // The same name exists in both folders beforehand: the held copy has to go, and the older
  // library file has to be overwritten.
  write_text(pending / "NB-0007 - A - T.zip", "held copy");
  write_text(stem_dir / "NB-0007 - A - T.zip", "an older download");

  auto saved = download(std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (stem_dir / "NB-0007 - A - T.zip").string());
  // These are still the service's own bytes, since the retitle has been handed off but not run.
  EXPECT_EQ(read_text(*saved), result_zip);  // replaced, not numbered
  EXPECT_EQ(meta_row("job-1"), "7|A|T|NB-0007 - A - T.zip");
  EXPECT_EQ(folder_names(pending), Names{});
  EXPECT_EQ(folder_names(stem_dir), Names{"NB-0007 - A - T.zip"});

  ASSERT_EQ(detached.size(), 1u);
  // Only the job record and the file have been fetched so far; the retitle request waits for the
  // call below.
  EXPECT_EQ(service.request_count(), 2u);
  detached[0]();
  EXPECT_EQ(zip_members(*saved).at(0),
            (std::pair<std::string, std::string>{"NB-0007 - A - T.cdg", "NEWCDG"}));
}

TEST_F(Downloads, WithoutARecordTheServiceNameIsUsedAndNothingRetitled) {
  know_library();
  // Only the exact text "pending" selects the pending folder; "Pending", other words and no value
  // all mean the library.
  for (const auto& dest :
       std::vector<std::optional<std::string>>{"library", "Pending", std::nullopt}) {
    auto saved = download(dest);
    ASSERT_TRUE(saved) << saved.error();
    // Three downloads in a row give the same path, so a repeat replaces the file and gets no
    // number added.
    EXPECT_EQ(*saved, (stem_dir / "result.zip").string());
  }
  EXPECT_EQ(local_name("job-1"), "result.zip");
  // The file name is remembered for the job, but a download does not invent a track record.
  EXPECT_EQ(meta_row("job-1"), "none");
  EXPECT_TRUE(detached.empty());
  EXPECT_EQ(folder_names(stem_dir), Names{"result.zip"});
}

TEST_F(Downloads, AJobWithoutAPlainOutputNameIsNotReady) {
  know_library();
  // The name is the last part of the output key. A trailing slash leaves it empty, and ".." would
  // point at a folder; a missing key, a number or an answer that is not an object gives no name at
  // all.
  for (const char* answer :
       {R"({"output_key":"jobs/abc/"})", R"({"output_key":".."})", R"({"output_key":"a/.."})",
        R"({"status":"running"})", R"({"output_key":42})", R"(["jobs/abc/r.zip"])", "{}"}) {
    job_answer(answer);
    EXPECT_EQ(download("pending").error(), "Track is not ready to download yet") << answer;
  }
  EXPECT_EQ(service.request_count(), 7u);  // only the job records
  // The name is settled before any folder is made, so a job that isn't ready leaves no empty
  // folders behind.
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(stem_dir));
}

TEST_F(Downloads, FailuresBeforeTheSaveChangeNothing) {
  // The key, the library folder and the job id are checked in turn, all before the first request.
  set_key("  ");
  EXPECT_TRUE(download(std::nullopt).error().find("is not set") != std::string::npos);
  set_key("sekrit");
  EXPECT_EQ(download(std::nullopt).error(), stems::kNoLibraryFolder);
  // A pending download needs no library folder, so this one gets as far as the id.
  EXPECT_EQ(download("pending", "..").error(), "invalid id for a URL path: \"..\"");
  EXPECT_EQ(service.request_count(), 0u);

  service.route("GET", "/api/jobs/job-1/download", FakeResponse{.status = 404, .body = "gone"});
  // The service's plain text "gone" is not shown; the message is made from the status.
  EXPECT_EQ(download("pending").error(), "Download failed (HTTP 404 Not Found)");
  service.route("GET", "/api/jobs/job-1/download",
                FakeResponse{.body = result_zip, .break_off_body = true});
  // A body cut short counts as a failed download, so half a zip is not saved under the final name.
  EXPECT_TRUE(download("pending").error().starts_with("Download failed: "));
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(local_name("job-1"), "none");
}

TEST_F(Downloads, TwoDownloadsOfOneJobRunOneAfterTheOther) {
  service.route("GET", "/api/jobs/job-1/download",
                FakeResponse{.body = result_zip, .delay = 300ms});
  // Written by the other thread and read only after the join, so it needs no lock.
  std::expected<std::string, std::string> second;
  std::thread other([&] { second = download("pending"); });
  auto first = download("pending");
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const auto reqs = service.requests();
  // Two requests for each download: the job record and the file. No track record exists, so no
  // retitle follows.
  ASSERT_EQ(reqs.size(), 4u);
  // The second job record is asked for only once the first download's answer came back.
  EXPECT_GE(reqs[2].received - reqs[1].received, 300ms);
  EXPECT_EQ(read_text(pending / "result.zip"), result_zip);
  EXPECT_EQ(folder_names(pending), Names{"result.zip"});
}

TEST_F(Downloads, AFailedSaveKeepsTheFileThatWasThere) {
  // 256 KiB against a 64 KiB limit makes both saves fail after part of the data could be written.
  const std::string big(256 * 1024, 'z');
  service.route("GET", "/api/jobs/job-1/download", FakeResponse{.body = big});
  service.route("GET", "/api/jobs/job-1/video", FakeResponse{.body = big});
  write_text(pending / "result.zip", "earlier copy");
  const auto chosen = dir / "chosen.mp4";
  write_text(chosen, "earlier video");
  std::expected<std::string, std::string> downloaded, saved;
  {
    FileSizeLimit limit(64 * 1024);
    downloaded = download("pending");
    saved = stems::nb_cloud_save(db, "job-1", "video", chosen.string(), own);
  }
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(downloaded.error().starts_with("Could not save " + (pending / "result.zip").string()))
      << downloaded.error();
  EXPECT_EQ(read_text(pending / "result.zip"), "earlier copy");
  // The listing also shows that no partly written file stays beside the earlier copy.
  EXPECT_EQ(folder_names(pending), Names{"result.zip"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save " + chosen.string())) << saved.error();
  EXPECT_EQ(read_text(chosen), "earlier video");
}

TEST_F(Downloads, SavesFetchTheChosenResultAndWriteItWhereAsked) {
  // "video" and "zip" have routes of their own, while the single parts are fetched below /stems/.
  service.route("GET", "/api/jobs/job-1/video", FakeResponse{.body = "mp4 bytes"});
  service.route("GET", "/api/jobs/job-1/stems/vocals", FakeResponse{.body = "vocal bytes"});
  service.route("GET", "/api/jobs/job-1/stems/harmony",
                FakeResponse{.status = 403, .body = R"({"error":"Not yours"})"});
  const auto chosen = dir / "out.bin";
  write_text(chosen, "old contents that are longer");

  EXPECT_EQ(stems::nb_cloud_save(db, "job-1", "zip", chosen.string(), own).value(),
            chosen.string());
  EXPECT_EQ(read_text(chosen), result_zip);
  // This answer is shorter than the zip saved just before, so leftover bytes would show if the old
  // contents were not fully replaced.
  ASSERT_TRUE(stems::nb_cloud_save(db, "job-1", "vocals", chosen.string(), own));
  EXPECT_EQ(read_text(chosen), "vocal bytes");
  // Unlike a folder download, a save shows the service's own error text when there is one.
  EXPECT_EQ(stems::nb_cloud_save(db, "job-1", "harmony", chosen.string(), own).error(),
            "Not yours (HTTP 403 Forbidden)");
  // No route is set for this part, so the fake answers 404.
  EXPECT_EQ(stems::nb_cloud_save(db, "job-1", "music", chosen.string(), own).error(),
            "download failed (HTTP 404 Not Found)");
  EXPECT_EQ(paths(),
            (Names{"GET /api/jobs/job-1/download", "GET /api/jobs/job-1/stems/vocals",
                   "GET /api/jobs/job-1/stems/harmony", "GET /api/jobs/job-1/stems/music"}));

  // Names match exactly: a capital letter or an empty name is refused, and so is "stems", which is
  // part of a path but not a result.
  for (const char* what : {"stems", "Zip", ""})
    EXPECT_EQ(stems::nb_cloud_save(db, "job-1", what, chosen.string(), own).error(),
              std::string("Unknown download: ") + what);
  // A save does not create missing folders; the listing below confirms that nothing new appeared.
  const auto missing = dir / "no such folder" / "x.mp4";
  EXPECT_TRUE(stems::nb_cloud_save(db, "job-1", "video", missing.string(), own)
                  .error()
                  .starts_with("Could not save " + missing.string() + ": "));
  EXPECT_EQ(folder_names(dir), (Names{"karaoke_catalog.db", "out.bin", "result.zip"}));
}

// The program's end stops a download whose answer is still coming: the save gives up at once
// and the file that was there stays.
TEST_F(Downloads, AStopEndsADownloadUnderWayAndSavesNothing) {
  // The answer is a minute away, so only the stop can end the call promptly.
  service.route("GET", "/api/jobs/job-1/video", FakeResponse{.body = "mp4", .delay = 60s});
  const auto chosen = dir / "chosen.mp4";
  write_text(chosen, "earlier video");
  StopFlag stop{false};
  std::thread stopping([&] {
    // Waiting for the request to arrive makes the stop land while the answer is pending, not
    // before the download begins.
    if (service.wait_for_requests(1)) stop = true;
  });
  auto saved = stems::nb_cloud_save(db, "job-1", "video", chosen.string(), own, &stop);
  // The thread uses `stop` and the service, so it has to finish before either goes away.
  stopping.join();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kStoppedText);
  EXPECT_EQ(read_text(chosen), "earlier video");
  EXPECT_EQ(folder_names(dir), (Names{"chosen.mp4", "karaoke_catalog.db", "result.zip"}));
}

}  // namespace
}  // namespace orv::testing
