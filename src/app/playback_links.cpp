#include "app/playback_links.hpp"

#include "catalog/performance_record.hpp"
#include "core/log.hpp"
#include "rotation/line_error.hpp"
#include "rotation/turns.hpp"

namespace orv::app {

namespace {
constexpr std::string_view kPlaybackLinksLog = "playback";
}

std::expected<std::uint32_t, std::string> ShowTurnHandoff::complete_turn() {
  auto show = show_->lock();
  auto ended = rotation::complete_turn(show->line);
  if (!ended) return std::unexpected(rotation::display_line_error(ended.error()));
  return show::record_turn_performed(*show, *ended, clock_);
}

bool ShowTurnHandoff::give_back_turn() {
  auto show = show_->lock();
  if (!rotation::return_turn(show->line)) return false;
  show->current_applause = 0;
  return true;
}

void CatalogPerformanceRecorder::record_performed(const playback::CompletedSongInfo& info) {
  bool recorded = true;
  auto failed = [&](std::string reason) {
    recorded = false;
    if (health_) health_->failed(reason);
  };
  if (auto bumped = catalog::bump_song_play_count(db_path_, info.artist, info.title); !bumped) {
    logf(kPlaybackLinksLog, "Failed to bump play_count for {} - {}: {}", info.artist, info.title,
         bumped.error());
    failed(fmt::format("the play count of {} - {} was not raised ({})", info.artist, info.title,
                       bumped.error()));
  }
  std::optional<catalog::HistoryGig> gig;
  if (gig_) {
    const ActiveGig active = *gig_->lock();
    if (active.gig_id) gig = catalog::HistoryGig{*active.gig_id, active.label};
  }
  if (auto written = catalog::record_performance_history(db_path_, info.singer_names, info.artist,
                                                         info.title, gig);
      !written) {
    logf(kPlaybackLinksLog, "Failed to record performance history: {}", written.error());
    failed(fmt::format("the performance of {} - {} was not recorded ({})", info.artist, info.title,
                       written.error()));
  }
  if (recorded && health_) health_->written();
}

}  // namespace orv::app
