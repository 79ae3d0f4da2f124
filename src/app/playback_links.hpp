#pragma once
// The application's side of the karaoke playback thread's links: completing or giving back the
// turn in progress on the live show, and recording a performed song in the catalog.
#include <atomic>
#include <filesystem>
#include <memory>

#include "app/app_states.hpp"
#include "catalog/group_commit.hpp"
#include "core/time.hpp"
#include "playback/playback_engine.hpp"
#include "show/save_health.hpp"

namespace orv::app {

// Completes or gives back the turn on the show; holds its lock only for the line change and the
// show's bookkeeping.
class ShowTurnHandoff final : public playback::TurnHandoff {
 public:
  ShowTurnHandoff(std::shared_ptr<LineShowState> show, const Clock& clock)
      : show_(std::move(show)), clock_(clock) {}
  std::expected<std::uint32_t, std::string> complete_turn() override;
  bool give_back_turn() override;

 private:
  std::shared_ptr<LineShowState> show_;
  const Clock& clock_;
};

// The play count and the history rows, tagged with the active gig: one change of the night's
// group commit `writes`, or without it on connections of its own. Failures go to stderr
// ("Failed to bump play_count for {} - {}: {}" and "Failed to record performance history: {}")
// and to the operator through `health` (none: stderr only).
class CatalogPerformanceRecorder final : public playback::PerformanceRecorder {
 public:
  CatalogPerformanceRecorder(std::filesystem::path db_path, std::shared_ptr<ActiveGigState> gig,
                             std::shared_ptr<show::SaveHealth> health = nullptr,
                             std::shared_ptr<catalog::GroupCommit> writes = nullptr)
      : db_path_(std::move(db_path)),
        gig_(std::move(gig)),
        health_(std::move(health)),
        writes_(std::move(writes)) {}
  void record_performed(const playback::CompletedSongInfo& info) override;

 private:
  // The history table brought up to date, once, before the first batch that writes to it.
  std::expected<void, std::string> history_ready();

  std::filesystem::path db_path_;
  std::shared_ptr<ActiveGigState> gig_;
  std::shared_ptr<show::SaveHealth> health_;
  std::shared_ptr<catalog::GroupCommit> writes_;
  std::atomic<bool> history_ready_{false};
};

}  // namespace orv::app
