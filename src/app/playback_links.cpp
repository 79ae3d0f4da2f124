/*
 * Carries the outcome of a song from playback to the show and the catalog. ShowTurnHandoff changes
 * the line under the show's lock; CatalogPerformanceRecorder writes the play count and history,
 * through the group commit when it has one, and reports the result to the health object.
 */
#include "app/playback_links.hpp"

#include "catalog/host_tables.hpp"
#include "catalog/performance_record.hpp"
#include "core/log.hpp"
#include "rotation/line_error.hpp"
#include "rotation/turns.hpp"

namespace orv::app {

namespace {
constexpr std::string_view kPlaybackLinksLog = "playback";
}

// One lock covers ending the turn and recording it, so no other holder of the lock sees the line
// advanced without its bookkeeping. A line error returns before anything is recorded.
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

// The flag is set only after success, so a failed attempt is repeated at the next song.
std::expected<void, std::string> CatalogPerformanceRecorder::history_ready() {
  if (history_ready_) return {};
  auto db = catalog::open_connection(db_path_);
  if (!db) return std::unexpected(db.error().message);
  if (auto ready = catalog::ensure_performance_history(*db); !ready) return ready;
  history_ready_ = true;
  return {};
}

void CatalogPerformanceRecorder::record_performed(const playback::CompletedSongInfo& info) {
  std::optional<catalog::HistoryGig> gig;
  if (gig_) {
    // Copies the gig so its lock is released at the end of this statement, before any database
    // work.
    const ActiveGig active = *gig_->lock();
    if (active.gig_id) gig = catalog::HistoryGig{*active.gig_id, active.label};
  }
  std::expected<void, std::string> bumped, written;
  if (writes_) {
    // One change of the next batch. The two writes stand alone, as on connections of their own:
    // a failure of one keeps what the other (and the rows before it) wrote.
    written = history_ready();
    const bool history = written.has_value();
    // The callback reports success even when a write fails, leaving the reasons in bumped and
    // written. If history_ready failed, written keeps that error and only the play count is
    // attempted.
    auto batch = writes_->run([&](catalog::Connection& db) -> std::expected<void, std::string> {
      bumped = catalog::bump_song_play_count(db, info.artist, info.title);
      if (history)
        written = catalog::record_performance_history(db, info.singer_names, info.artist,
                                                      info.title, gig);
      return {};
    });
    // A batch error replaces both results, even ones the callback had set to success.
    if (!batch) bumped = written = std::unexpected(batch.error());
  } else {
    bumped = catalog::bump_song_play_count(db_path_, info.artist, info.title);
    written = catalog::record_performance_history(db_path_, info.singer_names, info.artist,
                                                  info.title, gig);
  }
  bool recorded = true;
  auto failed = [&](std::string reason) {
    recorded = false;
    if (health_) health_->failed(reason);
  };
  if (!bumped) {
    logf(kPlaybackLinksLog, "Failed to bump play_count for {} - {}: {}", info.artist, info.title,
         bumped.error());
    failed(fmt::format("the play count of {} - {} was not raised ({})", info.artist, info.title,
                       bumped.error()));
  }
  if (!written) {
    logf(kPlaybackLinksLog, "Failed to record performance history: {}", written.error());
    failed(fmt::format("the performance of {} - {} was not recorded ({})", info.artist, info.title,
                       written.error()));
  }
  // Needs both writes: with the count raised but the history failed, only failed() is called.
  if (recorded && health_) health_->written();
}

}  // namespace orv::app
