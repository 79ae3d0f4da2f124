#pragma once
// Stands in for the DJ host's background context in tests: a current automix track that the
// test sets, and a log of the files queued for analysis, the playlist refreshes and the analyses
// stored.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dj/playlists/dj_background.hpp"

namespace orv::dj::testing {

class RecordingBackground final : public DjBackground {
 public:
  std::optional<std::string> automix_current_track_path() override {
    std::lock_guard g(mutex_);
    return current_;
  }
  void queue_analysis(const std::filesystem::path&, const std::string& filepath) override {
    std::lock_guard g(mutex_);
    queued_.push_back(filepath);
  }
  void deck_playlist_stored() override {
    std::lock_guard g(mutex_);
    ++stored_;
  }
  std::expected<void, std::string> store_track_analysis(catalog::Connection&,
                                                        const std::string& filepath, std::int64_t,
                                                        std::int64_t,
                                                        const TrackAnalysis&) override {
    std::lock_guard g(mutex_);
    analysed_.push_back(filepath);
    return {};
  }

  void set_current(std::optional<std::string> path) {
    std::lock_guard g(mutex_);
    current_ = std::move(path);
  }
  // What was queued since the last call.
  std::vector<std::string> take_queued() {
    std::lock_guard g(mutex_);
    return std::exchange(queued_, {});
  }
  int refreshes() {
    std::lock_guard g(mutex_);
    return stored_;
  }
  std::vector<std::string> analysed() {
    std::lock_guard g(mutex_);
    return analysed_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> current_;
  std::vector<std::string> queued_;
  std::vector<std::string> analysed_;
  int stored_ = 0;
};

}  // namespace orv::dj::testing
