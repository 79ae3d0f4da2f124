/*
 * Starts the process's background threads and takes them down in a fixed order. Each start builds
 * its thread before taking the mutex and then stores it in a member. The stops move the members
 * out under the mutex and end the threads after releasing it, so a stop does not hold the lock
 * while it joins. stop_all goes through stop_show_threads first, then ends the publisher, the
 * preview and the delayed jobs.
 */
#include "app/background.hpp"

#include <condition_variable>
#include <exception>

#include "core/bounded_wait.hpp"
#include "core/log.hpp"

namespace orv::app {

BackgroundThreads::~BackgroundThreads() {
  stop_all();
}

void BackgroundThreads::start_autosave(show::AutosaveSources sources,
                                       std::chrono::milliseconds interval) {
  auto thread = std::make_unique<show::AutosaveThread>(std::move(sources), interval);
  std::lock_guard g(mutex_);
  autosave_ = std::move(thread);
}

void BackgroundThreads::start_presence_watcher(show::PresenceWatcherSources sources,
                                               std::chrono::milliseconds interval) {
  auto thread = std::make_unique<show::PresenceWatcher>(std::move(sources), interval);
  std::lock_guard g(mutex_);
  presence_ = std::move(thread);
}

void BackgroundThreads::start_playback(std::shared_ptr<playback::output::AudioHost> host,
                                       std::shared_ptr<playback::AudioState> audio,
                                       playback::PlaybackLinks links,
                                       std::chrono::milliseconds tick) {
  // `audio` is copied here and moved only below: stop_show_threads needs its own hold on it to
  // reach the fades' sender threads.
  auto thread =
      std::make_unique<playback::PlaybackThread>(std::move(host), audio, std::move(links), tick);
  std::lock_guard g(mutex_);
  audio_ = std::move(audio);
  playback_ = std::move(thread);
}

void BackgroundThreads::start_publisher(std::shared_ptr<playback::AudioState> audio,
                                        EventSink& events, std::chrono::milliseconds interval) {
  auto thread = std::make_unique<playback::PlaybackPublisher>(std::move(audio), events, interval);
  std::lock_guard g(mutex_);
  publisher_ = std::move(thread);
}

void BackgroundThreads::own_preview(std::shared_ptr<playback::PreviewPlayer> preview) {
  std::lock_guard g(mutex_);
  preview_ = std::move(preview);
}

void BackgroundThreads::start_delayed(std::chrono::milliseconds delay, std::function<void()> job) {
  std::jthread thread([delay, job = std::move(job)](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock l(m);
    // The predicate is false throughout, so a spurious wake-up goes back to waiting; only the end
    // of `delay` or a stop request ends the wait. Nothing notifies `wake`: the stop token does it.
    wake.wait_for(l, stop, delay, [] { return false; });
    // Looks at the token and not at the wait's result, so a stop that arrives just as the delay
    // ends still drops the job.
    if (stop.stop_requested()) return;
    l.unlock();
    // An exception leaving a thread's function would end the process through std::terminate.
    try {
      job();
    } catch (const std::exception& e) {
      logf("setup", "a start-up job failed: {}", e.what());
    }
  });
  std::lock_guard g(mutex_);
  // A thread whose job is done stays in the list until stop_all takes it.
  delayed_.push_back(std::move(thread));
}

void BackgroundThreads::stop_show_threads() {
  std::unique_ptr<show::PresenceWatcher> presence;
  std::unique_ptr<show::AutosaveThread> autosave;
  std::shared_ptr<playback::AudioState> audio;
  std::unique_ptr<playback::PlaybackThread> playback;
  {
    std::lock_guard g(mutex_);
    presence = std::move(presence_);
    autosave = std::move(autosave_);
    audio = std::move(audio_);
    playback = std::move(playback_);
  }
  // Destroying each stops its loop and joins it. The fades go before the thread they send to.
  presence.reset();
  autosave.reset();
  if (audio) audio->sender_threads->stop_and_join();
  // The playback thread may be inside a song's read: the exit (and the show's last save) does
  // not wait for it for good.
  if (playback)
    finish_within("The karaoke playback thread", kShutdownStepLimit,
                  [playback = std::move(playback)]() mutable { playback.reset(); });
}

void BackgroundThreads::stop_all() {
  stop_show_threads();
  std::vector<std::jthread> delayed;
  std::unique_ptr<playback::PlaybackPublisher> publisher;
  // Ownership is shared, so letting go of this pointer need not end the player: it is stopped by
  // an explicit stop().
  std::shared_ptr<playback::PreviewPlayer> preview;
  {
    std::lock_guard g(mutex_);
    delayed = std::move(delayed_);
    publisher = std::move(publisher_);
    preview = std::move(preview_);
  }
  publisher.reset();
  // The preview and a delayed job (the catalog reparse pass) may be inside a file's read.
  if (preview)
    finish_within("The preview player", kShutdownStepLimit, [preview] { preview->stop(); });
  // All are asked to stop before the first join. Clearing the list alone would stop and join them
  // one by one, and a later job could start while an earlier one is still being joined.
  for (auto& t : delayed) t.request_stop();
  if (!delayed.empty())
    finish_within("A delayed background job", kShutdownStepLimit,
                  [delayed = std::move(delayed)]() mutable { delayed.clear(); });  // joins
}

}  // namespace orv::app
