// The upload queue worker against a fake service: its waits, the active-job count, skips of
// missing files, the upload and the naming of the new job, failures kept for a retry, and the
// thread woken by a new song.
#include "stems/worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "file_helpers.hpp"
#include "stems/client.hpp"
#include "support/fake_service.hpp"
#include "support/held_upload_service.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace orv::stems {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using orv::testing::FakeResponse;
using orv::testing::FakeService;
using orv::testing::HeldUploadService;
using orv::testing::wait_until;

// Every wait far longer than a test: only a wake-up or the close can end one.
constexpr WorkerDelays kLongWaits{.soon = 1h, .idle = 1h, .busy = 1h, .retry = 1h};

// Builds a listing answer with one track per status, numbered from t1: {"queued"} gives
// {"tracks":[{"id":"t1","status":"queued"}]}. No statuses give an empty array, which means no
// active jobs.
std::string tracks_with(std::initializer_list<const char*> statuses) {
  ordered_json tracks = ordered_json::array();
  int n = 0;
  for (const char* s : statuses)
    tracks.push_back({{"id", "t" + std::to_string(++n)}, {"status", s}});
  return ordered_json{{"tracks", tracks}}.dump();
}

// Most tests call nb_queue_worker() directly, which makes one pass and returns the wait it wants,
// so they need neither a thread nor real delays. The last three run a QueueWorker on the same
// environment.
class StemWorker : public ::testing::Test {
 protected:
  StemWorker() {
    ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1);
    // The queue and the worker threads in the later tests share this wake channel, which is how
    // adding a song can end a worker's wait.
    env.queue = std::make_shared<NbQueueState>(dir / "nb_upload_queue.json",
                                               std::vector<QueueItem>{}, wake);
    env.db_path = [this] { return dir / "catalog.db"; };
    // Stands in for the track naming and records its arguments as "job|artist|title". It takes the
    // lock because a worker thread may call it while the test reads the list.
    env.name_track = [this](const std::string& job, const std::string& artist,
                            const std::string& title) -> std::expected<ordered_json, std::string> {
      std::lock_guard g(named_mutex);
      named.push_back(job + "|" + artist + "|" + title);
      return ordered_json::object();
    };
    env.events = &events;
    // By default the service has no active jobs and accepts each upload as job 17; a test routes
    // the same path again to change the answer.
    service.route("GET", "/api/tracks", FakeResponse{.body = tracks_with({})});
    service.route("POST", "/api/jobs", FakeResponse{.body = R"({"job":{"id":17}})"});
  }
  ~StemWorker() override { ::unsetenv("ORVELLA_NIMBRAL_URL"); }

  // Returns nothing because the ASSERT macros need a void function. A failure here ends this
  // helper, not the calling test.
  void store_key(const std::string& key) {
    auto db = catalog::open_catalog_db(dir / "catalog.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(catalog::ensure_app_settings_table(*db));
    ASSERT_TRUE(catalog::write_app_setting(*db, "nimbral_api_key", key));
  }
  // The content names the file, so the body of a request shows which song was sent.
  std::string song(const std::string& name) {
    const auto p = dir / name;
    orv::testing::write_all(p, "audio of " + name);
    return p.string();
  }
  void queue(NewItem item) {
    ASSERT_TRUE(nb_queue_add(*env.queue, {std::move(item)}, clock, events));
  }
  std::size_t queued() { return env.queue->queue.lock()->items.size(); }
  // Needs at least one event still recorded, since back() on an empty list is undefined; call it
  // after a step that emits one.
  ordered_json last_view() { return events.events().back().payload; }
  std::vector<std::string> named_tracks() {
    std::lock_guard g(named_mutex);
    return named;
  }

  orv::testing::TempDir dir{"orv-stems-worker"};
  FakeService service;
  std::shared_ptr<WakeChannel> wake = std::make_shared<WakeChannel>();
  ManualClock clock;
  RecordingEventSink events;
  WorkerEnv env;
  std::mutex named_mutex;
  std::vector<std::string> named;
};

TEST_F(StemWorker, JobIdIsTakenFromTheFirstMemberPresent) {
  struct Case {
    const char* answer;
    std::optional<std::string> id;
  };
  // A member that is present decides the result even when it is unusable: a null "id" gives none
  // although "job_id" follows it. Numbers become text, so 17 gives "17", and an empty string
  // counts as no id.
  const Case cases[] = {
      {R"({"id":"abc"})", "abc"},
      {R"({"job":{"id":17}})", "17"},
      {R"({"id":null,"job_id":"x"})", {}},
      {R"({"job_id":"x","jobId":"y"})", "x"},
      {R"({"jobId":4.5})", "4.5"},
      {R"({"id":""})", {}},
      {R"({"job":"j"})", {}},
      {R"(["id"])", {}},
      {R"({"other":1})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(job_id_of(ordered_json::parse(c.answer)), c.id) << c.answer;
}

TEST_F(StemWorker, CountsOnlyExactActiveStatuses) {
  // Of the seven statuses the first four count. "Queued" differs in case, and the last two are not
  // active states.
  EXPECT_EQ(active_job_count(ordered_json::parse(
                tracks_with({"queued", "separating", "transcribing", "rendering", "Queued",
                             "awaiting_review", "done"}))),
            4u);
  // A status that is not a string, a track that is not an object and, below, a listing that is a
  // bare array all count as nothing rather than throw.
  EXPECT_EQ(active_job_count(ordered_json::parse(R"({"tracks":[{"status":1},"queued"]})")), 0u);
  EXPECT_EQ(active_job_count(ordered_json::parse(R"([{"status":"queued"}])")), 0u);
}

TEST_F(StemWorker, AnEmptyQueueAsksNothing) {
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Idle);
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(delay_of(NbWorkerWait::Idle, {}), 600s);
  EXPECT_EQ(delay_of(NbWorkerWait::Soon, {}), 500ms);
  EXPECT_EQ(delay_of(NbWorkerWait::Busy, {}), 15s);
  EXPECT_EQ(delay_of(NbWorkerWait::Retry, {}), 30s);
}

TEST_F(StemWorker, AMissingKeyIsShownAndRetried) {
  queue({.path = song("a.mp3")});
  // Discards the event from adding the song, so that the view read below must come from the
  // worker's pass.
  events.take();
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Retry);
  EXPECT_EQ(last_view()["lastError"], nb_key_not_set_text());
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(queued(), 1u);
}

// The limit is four active jobs. The second listing is longer, with five tracks, but three of them
// are active, so the upload goes ahead.
TEST_F(StemWorker, FourActiveJobsWaitThreeDoNot) {
  store_key("k");
  queue({.path = song("a.mp3"), .artist = "A", .title = "T"});
  events.take();
  service.route(
      "GET", "/api/tracks",
      FakeResponse{.body = tracks_with({"queued", "rendering", "separating", "transcribing"})});
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Busy);
  // A pass that finds the service busy emits nothing, so the view does not change while it waits.
  EXPECT_TRUE(events.take().empty());
  service.route("GET", "/api/tracks",
                FakeResponse{.body = tracks_with({"queued", "rendering", "separating", "Queued",
                                                  "awaiting_review"})});
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Soon);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(StemWorker, UploadsNamesAndRemovesTheHead) {
  store_key(" k1 ");
  queue({.path = song("one.mp3"), .artist = " Art ", .title = "Tit"});
  queue({.path = song("two.mp3"), .artist = "  ", .title = "No artist"});
  // Read before the pass, because the head item is gone from the queue afterwards.
  const std::string first = env.queue->queue.lock()->items[0].id;
  nb_queue_set_last_error(*env.queue, "old failure");
  events.take();

  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Soon);
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 2u);
  // The first event announces the upload with both songs still listed; the second follows the
  // removal, with no upload running and the old failure cleared.
  EXPECT_EQ(sent[0].payload["uploading"], first);
  EXPECT_EQ(sent[0].payload["items"].size(), 2u);
  EXPECT_EQ(sent[1].payload["uploading"], nullptr);
  EXPECT_EQ(sent[1].payload["lastError"], nullptr);
  EXPECT_EQ(sent[1].payload["items"].size(), 1u);
  // The artist reaches the naming with its spaces intact, whereas the stored key " k1 " is trimmed
  // before it goes into the header below.
  EXPECT_THAT(named_tracks(), ::testing::ElementsAre("17| Art |Tit"));
  auto upload = service.requests().back();
  EXPECT_EQ(upload.path, "/api/jobs");
  EXPECT_EQ(upload.body, "audio of one.mp3");
  EXPECT_EQ(upload.header("authorization"), "Bearer k1");
  // The queue file must match the remaining items, or a restart would bring back the song that was
  // already uploaded.
  EXPECT_EQ(orv::testing::read_all(dir / "nb_upload_queue.json"),
            queue_file_text(env.queue->queue.lock()->items));

  // A blank artist: uploaded and removed, but not named.
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Soon);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(named_tracks().size(), 1u);
}

// Three songs are queued. Two passes skip the missing file and the folder, each asking to go on
// soon, which leaves one song to try the failing uploads on.
TEST_F(StemWorker, AMissingFileIsSkippedAndAFailedUploadKept) {
  store_key("k");
  const std::string gone = (dir / "gone.mp3").string();
  queue({.path = gone});
  queue({.path = dir.path().string()});  // a folder is no file either
  queue({.path = song("kept.mp3")});
  events.take();

  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Soon);
  EXPECT_EQ(last_view()["lastError"], "Skipped " + gone + " \u2014 the file no longer exists");
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Soon);
  EXPECT_EQ(queued(), 1u);

  service.route("POST", "/api/jobs", FakeResponse{.status = 503, .body = "{}"});
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Retry);
  // The body "{}" has no error text, so the message falls back to a general one; the 401 answer
  // further down has one, and it is shown with the status.
  EXPECT_EQ(last_view()["lastError"], "request failed (HTTP 503 Service Unavailable)");
  EXPECT_EQ(last_view()["uploading"], nullptr);
  EXPECT_EQ(queued(), 1u);
  EXPECT_TRUE(named_tracks().empty());

  service.route("GET", "/api/tracks",
                FakeResponse{.status = 401, .body = R"({"error":"bad key"})"});
  // This time the listing itself fails, so the pass ends in a retry before any upload.
  EXPECT_EQ(nb_queue_worker(env), NbWorkerWait::Retry);
  EXPECT_EQ(last_view()["lastError"], "bad key (HTTP 401 Unauthorized)");
}

TEST_F(StemWorker, TheThreadWakesForANewSongAndStopsWhenClosed) {
  store_key("k");
  QueueWorker worker(env, wake, kLongWaits);
  queue({.path = song("woken.mp3"), .artist = "A", .title = "T"});
  // With waits of an hour, two requests cannot come from a delay running out.
  ASSERT_TRUE(service.wait_for_requests(2));  // the listing and the upload
  EXPECT_EQ(service.requests()[1].body, "audio of woken.mp3");
  worker.stop();
}

// Closing while the file is still going out to a peer that has stopped reading it: the worker
// ends at once instead of after the upload's time-out, and the song stays queued, on disk too,
// with no failure shown.
TEST_F(StemWorker, ClosingDuringTheSendGivesUpAndKeepsTheSong) {
  HeldUploadService held(HeldUploadService::Hold::Body, tracks_with({}), R"({"id":"j1"})");
  ::setenv("ORVELLA_NIMBRAL_URL", held.base_url().c_str(), 1);
  store_key("k");
  // 16 × 1,048,576 = 16,777,216 bytes. A smaller file could fit into the buffers whole, and the
  // send would end before the close.
  const std::size_t size = 16u << 20;  // far more than the socket buffers hold
  orv::testing::write_all(dir / "big.wav", std::string(size, 'a'));
  QueueWorker worker(env, wake, kLongWaits);
  queue({.path = (dir / "big.wav").string(), .artist = "A", .title = "T"});
  ASSERT_TRUE(held.wait_until_held());

  // Stopping on another thread lets the test put a limit on it; a direct call could block for the
  // whole upload time-out.
  auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
  // The result is kept and checked later, because the held connection has to be released first:
  // the future's destructor waits for the stop to finish.
  const bool prompt = stopped.wait_for(20s) == std::future_status::ready;
  held.release();  // drops the connection, so a worker that kept sending fails instead of hanging
  stopped.wait();
  EXPECT_TRUE(prompt);
  // Fewer bytes than the file holds shows that the send was cut short, not completed.
  EXPECT_LT(held.body_bytes_read(), size);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(nb_restore_queue(dir / "nb_upload_queue.json", clock).items.size(), 1u);
  EXPECT_EQ(last_view()["lastError"], nullptr);
  EXPECT_EQ(last_view()["uploading"], nullptr);
  EXPECT_TRUE(named_tracks().empty());
}

// Closing once the whole file was sent: the service may already have made the job, so the worker
// waits for the answer, names the job and removes the song rather than upload it again later.
TEST_F(StemWorker, ClosingAfterTheFileWasSentWaitsForTheAnswer) {
  HeldUploadService held(HeldUploadService::Hold::Answer, tracks_with({}), R"({"id":"j1"})");
  ::setenv("ORVELLA_NIMBRAL_URL", held.base_url().c_str(), 1);
  store_key("k");
  // Atomic because the worker's side counts up while the test thread polls it.
  std::atomic<int> told_closing{0};
  // Set before the worker is built, as the worker takes `env` then. Calls made before the close
  // are not counted, so the count shows that the exchange kept asking after it.
  env.closing = [&] {
    if (!wake->closed()) return false;
    ++told_closing;
    return true;
  };
  QueueWorker worker(env, wake, kLongWaits);
  queue({.path = song("sent.mp3"), .artist = "A", .title = "T"});
  ASSERT_TRUE(held.wait_until_held());
  // All 17 bytes have arrived, so the close below falls after the send and before the answer.
  EXPECT_EQ(held.body_bytes_read(), std::string("audio of sent.mp3").size());

  auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
  // The exchange waiting for its answer has been told more than once that the app is closing.
  const bool told = wait_until([&] { return told_closing >= 2; }, 20s);
  held.release();
  const bool ended = stopped.wait_for(20s) == std::future_status::ready;
  // Asserted after the release, so that a failure here does not leave the stop waiting on an
  // answer that is still held.
  ASSERT_TRUE(told);
  ASSERT_TRUE(ended);
  EXPECT_EQ(queued(), 0u);
  EXPECT_THAT(named_tracks(), ::testing::ElementsAre("j1|A|T"));
  EXPECT_EQ(last_view()["lastError"], nullptr);
}

}  // namespace
}  // namespace orv::stems
