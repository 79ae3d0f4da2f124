/*
 * Uploads queued songs one at a time from a background thread. Each pass copies the head of the
 * queue, checks the key, the account's active jobs and the song's file, uploads the song, has the
 * new job named and then removes the song. The pass answers with a wait kind, which the thread
 * turns into a deadline for its wait on the wake-up channel. The queue lock is held just for short
 * reads and removals, not during service calls, so the queue may change while a song is going out.
 */
#include "stems/worker.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "stems/client.hpp"
#include "stems/jobs.hpp"

namespace orv::stems {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::chrono::milliseconds delay_of(NbWorkerWait wait, const WorkerDelays& delays) {
  switch (wait) {
    case NbWorkerWait::Soon:
      return delays.soon;
    case NbWorkerWait::Idle:
      return delays.idle;
    case NbWorkerWait::Busy:
      return delays.busy;
    case NbWorkerWait::Retry:
      break;
  }
  // Retry is returned after the switch, so a value outside the enum also gets a delay.
  return delays.retry;
}

std::size_t active_job_count(const ordered_json& answer) {
  static constexpr std::array<std::string_view, 4> kActive = {"queued", "separating",
                                                              "transcribing", "rendering"};
  if (!answer.is_object()) return 0;
  const auto tracks = answer.find("tracks");
  if (tracks == answer.end() || !tracks->is_array()) return 0;
  std::size_t count = 0;
  for (const auto& track : *tracks) {
    if (!track.is_object()) continue;
    const auto status = track.find("status");
    if (status == track.end() || !status->is_string()) continue;
    const auto& text = status->get_ref<const std::string&>();
    for (auto active : kActive)
      if (text == active) ++count;
  }
  return count;
}

std::optional<std::string> job_id_of(const ordered_json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const ordered_json* found = nullptr;
  for (const char* key : {"id", "job_id", "jobId"}) {
    if (auto it = answer.find(key); it != answer.end()) {
      found = &*it;
      break;
    }
  }
  if (found == nullptr) {
    auto job = answer.find("job");
    if (job == answer.end()) return std::nullopt;
    if (!job->is_object()) return std::nullopt;
    auto id = job->find("id");
    if (id == job->end()) return std::nullopt;
    found = &*id;
  }
  // A number becomes its JSON text, so 42 gives "42", and callers handle a single id type.
  if (found->is_number()) return found->dump();
  if (found->is_string() && !found->get_ref<const std::string&>().empty())
    return found->get<std::string>();
  return std::nullopt;
}

namespace {

// The song is left in the queue, so the next pass tries it again after the retry delay.
NbWorkerWait fail_pass(WorkerEnv& env, std::string text) {
  nb_queue_set_last_error(*env.queue, std::move(text));
  emit_queue_changed(*env.queue, *env.events);
  return NbWorkerWait::Retry;
}

bool is_regular_file(const std::string& path) {
  // With the error code overload, a failed query gives false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

}  // namespace

NbWorkerWait nb_queue_worker(WorkerEnv& env) {
  NbQueueState& state = *env.queue;
  QueueItem head;
  {
    auto queue = state.queue.lock();
    if (queue->items.empty()) return NbWorkerWait::Idle;
    // A copy, because the item itself may be gone once the lock is released.
    head = queue->items.front();
  }
  auto key = nb_read_api_key(env.db_path());
  if (!key) return fail_pass(env, key.error());
  auto tracks = nb_list_tracks(*key);
  if (!tracks) return fail_pass(env, tracks.error());
  // With a limit of 3, three active jobs still let this upload start as the fourth; four make the
  // pass wait.
  if (active_job_count(*tracks) > kMaxActiveJobs) return NbWorkerWait::Busy;

  if (!is_regular_file(head.path)) {
    {
      auto queue = state.queue.lock();
      (void)nb_queue_remove_item(*queue, head.id);
    }
    nb_queue_set_last_error(state, "Skipped " + head.path + " \u2014 the file no longer exists");
    emit_queue_changed(state, *env.events);
    return NbWorkerWait::Soon;
  }

  // Closing: the song stays at the head of the saved queue for the next start.
  if (env.closing && env.closing()) return NbWorkerWait::Retry;
  nb_queue_set_uploading(state, head.id);
  emit_queue_changed(state, *env.events);
  auto answer =
      nb_upload_job(JobOptions{*key, head.path, head.artist, head.title, head.title_screen,
                               head.harmony, head.hq, head.online_lyrics},
                    env.closing);
  // Cleared before the result is looked at, so none of the returns below leaves the song marked as
  // uploading.
  nb_queue_set_uploading(state, std::nullopt);
  if (!answer && answer.error().abandoned) {
    // Not the song's failure: it is uploaded again at the next start.
    emit_queue_changed(state, *env.events);
    return NbWorkerWait::Retry;
  }
  if (!answer) return fail_pass(env, std::move(answer.error().text));

  // The upload has succeeded by now, so a missing id, a blank artist or title, or a failed naming
  // doesn't keep the song queued; that would upload it twice.
  if (auto job = job_id_of(*answer);
      job && !trim_unicode(head.artist).empty() && !trim_unicode(head.title).empty()) {
    if (env.name_track) {
      if (auto named = env.name_track(*job, head.artist, head.title); !named)
        logf("Nimbral", "failed to name the new track: {}", named.error());
    }
  }
  {
    auto queue = state.queue.lock();
    // Removed by id and not by position, since the head may have changed during the upload.
    if (auto removed = nb_queue_remove_item(*queue, head.id); !removed)
      logf("Nimbral", "could not save the upload queue: {}", removed.error());
  }
  nb_queue_set_last_error(state, std::nullopt);
  emit_queue_changed(state, *env.events);
  return NbWorkerWait::Soon;
}

QueueWorker::QueueWorker(WorkerEnv env, std::shared_ptr<WakeChannel> wake, WorkerDelays delays)
    : wake_(std::move(wake)) {
  if (!env.closing) env.closing = [wake = wake_] { return wake->closed(); };
  thread_ = std::thread([env = std::move(env), wake = wake_, delays]() mutable {
    for (;;) {
      // Stands when the pass throws. The exception is caught because one that left the thread
      // function would end the whole process.
      NbWorkerWait next = NbWorkerWait::Retry;
      try {
        next = nb_queue_worker(env);
      } catch (const std::exception& e) {
        logf("Nimbral", "the upload pass failed: {}", e.what());
      }
      const auto deadline = std::chrono::steady_clock::now() + delay_of(next, delays);
      if (wake->wait_until(deadline) == WakeChannel::Wait::Closed) return;
    }
  });
}

QueueWorker::~QueueWorker() {
  stop();
}

void QueueWorker::stop() {
  // Closing comes before the join: it wakes a waiting thread, which would otherwise hold the join
  // until its deadline and then carry on with another pass.
  wake_->close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orv::stems
