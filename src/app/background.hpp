#pragma once
// The background threads start-up launches: the session autosave and the presence watcher,
// which run for the life of the process, and the one-shot jobs that wait before their one
// piece of work (the catalog reparse pass, the missing-library notice). Every wait can be cut
// short, so the process (or a test) can stop them without waiting out a delay.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "playback/playback_engine.hpp"
#include "playback/playback_publisher.hpp"
#include "playback/preview_player.hpp"
#include "show/autosave.hpp"
#include "show/presence_watcher.hpp"

namespace orv::app {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();  // stop_all()
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Each throws std::system_error when the thread cannot be created.
  void start_autosave(show::AutosaveSources sources, std::chrono::milliseconds interval);
  void start_presence_watcher(show::PresenceWatcherSources sources,
                              std::chrono::milliseconds interval);
  // The karaoke playback thread (and the fades that send to it) and the state publisher. Both
  // report to `events`, which must outlive them.
  void start_playback(std::shared_ptr<playback::output::AudioHost> host,
                      std::shared_ptr<playback::AudioState> audio, playback::PlaybackLinks links,
                      std::chrono::milliseconds tick);
  void start_publisher(std::shared_ptr<playback::AudioState> audio, EventSink& events,
                       std::chrono::milliseconds interval);
  // The preview player's thread, stopped with the others.
  void own_preview(std::shared_ptr<playback::PreviewPlayer> preview);
  // Waits `delay`, then runs `job` once; a stop during the wait drops the job.
  void start_delayed(std::chrono::milliseconds delay, std::function<void()> job);

  // Stops the threads that change or save the show (the presence watcher, the autosave, the
  // volume fades and the playback thread), waiting for a cycle in progress, so nothing changes
  // the show or writes the session file after the caller's own last write. Idempotent.
  void stop_show_threads();
  // Also stops the publisher and the preview and drops the delayed jobs that have not run
  // (waiting for one that is running).
  void stop_all();

 private:
  std::mutex mutex_;
  std::unique_ptr<show::AutosaveThread> autosave_;
  std::unique_ptr<show::PresenceWatcher> presence_;
  std::vector<std::jthread> delayed_;
  std::shared_ptr<playback::AudioState> audio_;
  std::unique_ptr<playback::PlaybackThread> playback_;
  std::unique_ptr<playback::PlaybackPublisher> publisher_;
  std::shared_ptr<playback::PreviewPlayer> preview_;
};

}  // namespace orv::app
