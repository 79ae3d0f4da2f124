#pragma once
// The application's side of the karaoke playback thread's links: completing or giving back the
// turn in progress on the live show, and recording a performed song in the catalog.
#include <filesystem>
#include <memory>

#include "app/app_states.hpp"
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

// The play count and the history rows, on connections of its own, tagged with the active gig.
// Failures go to stderr ("Failed to bump play_count for {} - {}: {}" and "Failed to record
// performance history: {}") and to the operator through `health` (none: stderr only).
class CatalogPerformanceRecorder final : public playback::PerformanceRecorder {
 public:
  CatalogPerformanceRecorder(std::filesystem::path db_path, std::shared_ptr<ActiveGigState> gig,
                             std::shared_ptr<show::SaveHealth> health = nullptr)
      : db_path_(std::move(db_path)), gig_(std::move(gig)), health_(std::move(health)) {}
  void record_performed(const playback::CompletedSongInfo& info) override;

 private:
  std::filesystem::path db_path_;
  std::shared_ptr<ActiveGigState> gig_;
  std::shared_ptr<show::SaveHealth> health_;
};

}  // namespace orv::app
