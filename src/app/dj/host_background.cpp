/*
 * Adapts the DJ host to the interface that deck playlists and track identification call. Each call
 * first turns the weak reference into a shared one, which keeps the host alive until the call
 * returns, and then hands the work to the host's own functions. With the host gone, a query
 * answers none, a notification does nothing and a store returns an error text.
 */
#include "app/dj/host_background.hpp"

#include <utility>

#include "app/dj/analysis_worker.hpp"
#include "app/dj/automix_host.hpp"

namespace orv::app {

namespace {

class DjHostBackground final : public dj::DjBackground {
 public:
  explicit DjHostBackground(std::weak_ptr<DjHostState> host) : host_(std::move(host)) {}

  std::optional<std::string> automix_current_track_path() override {
    auto host = host_.lock();
    if (!host) return std::nullopt;
    // The runner's own state is kept outside the slot's lock, so it is read with the slot released.
    std::shared_ptr<Guarded<dj::AutomixRunner>> runner;
    {
      auto slot = host->automix_runner.lock();
      const auto& held = *slot;
      if (!held || !automix_runner_live(held)) return std::nullopt;
      runner = held->runner;
    }
    // The runner may stop or pass the end of its queue between the two locks, so both are checked
    // under its own lock before the index is used.
    auto r = runner->lock();
    if (!r->running || r->index >= r->queue.size()) return std::nullopt;
    return r->queue[r->index].filepath;
  }

  void queue_analysis(const std::filesystem::path& db_path, const std::string& filepath) override {
    if (auto host = host_.lock(); host && !host->closing)
      spawn_analysis_worker(*host, db_path, filepath);
  }

  void deck_playlist_stored() override {
    if (auto host = host_.lock()) deck_playlist_store(*host);
  }

  std::expected<void, std::string> store_track_analysis(
      catalog::Connection& db, const std::string& filepath, std::int64_t file_size,
      std::int64_t mtime, const dj::TrackAnalysis& analysis) override {
    auto host = host_.lock();
    if (!host) return std::unexpected(std::string("DJ host is not running"));
    return app::store_track_analysis(*host, db, filepath, file_size, mtime, analysis);
  }

 private:
  std::weak_ptr<DjHostState> host_;
};

}  // namespace

std::shared_ptr<dj::DjBackground> make_dj_host_background(
    const std::shared_ptr<DjHostState>& host) {
  return std::make_shared<DjHostBackground>(host);
}

}  // namespace orv::app
