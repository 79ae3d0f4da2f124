#include "app/background.hpp"

#include <condition_variable>
#include <exception>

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

void BackgroundThreads::start_delayed(std::chrono::milliseconds delay, std::function<void()> job) {
  std::jthread thread([delay, job = std::move(job)](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock l(m);
    wake.wait_for(l, stop, delay, [] { return false; });
    if (stop.stop_requested()) return;
    l.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logf("setup", "a start-up job failed: {}", e.what());
    }
  });
  std::lock_guard g(mutex_);
  delayed_.push_back(std::move(thread));
}

void BackgroundThreads::stop_show_threads() {
  std::unique_ptr<show::PresenceWatcher> presence;
  std::unique_ptr<show::AutosaveThread> autosave;
  {
    std::lock_guard g(mutex_);
    presence = std::move(presence_);
    autosave = std::move(autosave_);
  }
  // Destroying each stops its loop and joins it.
  presence.reset();
  autosave.reset();
}

void BackgroundThreads::stop_all() {
  stop_show_threads();
  std::vector<std::jthread> delayed;
  {
    std::lock_guard g(mutex_);
    delayed = std::move(delayed_);
  }
  for (auto& t : delayed) t.request_stop();
  delayed.clear();  // joins
}

}  // namespace orv::app
