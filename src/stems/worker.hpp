#pragma once
// The upload queue worker: a thread of its own that takes the oldest queued song, waits until
// the account has room for another job, uploads it, names the new job and removes the song from
// the queue. It reports through the queue's status and the "nb-queue-changed" event.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/events.hpp"
#include "stems/queue.hpp"

namespace orv::stems {

// What the thread does after a pass: wait for a wake-up message or the pass's delay.
enum class NbWorkerWait { Soon, Idle, Busy, Retry };

struct WorkerDelays {
  std::chrono::milliseconds soon{500};     // an item was dealt with
  std::chrono::milliseconds idle{600000};  // the queue is empty
  std::chrono::milliseconds busy{15000};   // the account has 4 or more active jobs
  std::chrono::milliseconds retry{30000};  // the key, the listing or the upload failed
};
std::chrono::milliseconds delay_of(NbWorkerWait wait, const WorkerDelays& delays);

inline constexpr std::size_t kMaxActiveJobs = 3;

// Objects of "tracks" with a "status" text that is exactly queued, separating, transcribing or
// rendering; an answer of another shape has none.
std::size_t active_job_count(const nlohmann::ordered_json& tracks_answer);

// The new job's id in the service's answer to an upload: the first of "id", "job_id", "jobId"
// and "job"."id" that is present decides; a number gives its JSON text, a non-empty text itself,
// anything else none.
std::optional<std::string> job_id_of(const nlohmann::ordered_json& answer);

struct WorkerEnv {
  std::shared_ptr<NbQueueState> queue;
  // The database file's location, copied under its state's lock.
  std::function<std::filesystem::path()> db_path;
  // Gives a new job its track number and name (the artist and title as queued).
  std::function<std::expected<nlohmann::ordered_json, std::string>(
      const std::string& job_id, const std::string& artist, const std::string& title)>
      name_track;
  EventSink* events = nullptr;
  // True once the application is closing: an upload whose file is still going out is then
  // abandoned and its song stays queued for the next start. The thread asks its wake-up
  // channel when this is not set.
  std::function<bool()> closing;
};

// One pass over the head of the queue.
NbWorkerWait nb_queue_worker(WorkerEnv& env);

// The worker's thread: passes, each followed by a wait on the wake-up channel, until the channel
// is closed. Closing it (the destructor does) ends the thread after the pass in progress, which
// gives up an upload that is still sending the file but waits for the answer to one sent whole.
class QueueWorker {
 public:
  QueueWorker(WorkerEnv env, std::shared_ptr<WakeChannel> wake, WorkerDelays delays = {});
  ~QueueWorker();
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  // Closes the channel and waits for the thread.
  void stop();

 private:
  std::shared_ptr<WakeChannel> wake_;
  std::thread thread_;
};

}  // namespace orv::stems
