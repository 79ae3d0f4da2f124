#pragma once
// What deck playlists and track identification need of the DJ host's background context: the
// automix runner's current track, the analysis queue, the refresh that follows a playlist write
// and the store of a fresh analysis. The DJ host publishes one at start-up; until then there is
// none, and the steps that need it are skipped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "catalog/connection.hpp"
#include "dj/analysis/track_analysis.hpp"

namespace orv::dj {

class DjBackground {
 public:
  virtual ~DjBackground() = default;

  // The file the automix runner is playing; none while automix is idle. Read under the runner's
  // own lock.
  virtual std::optional<std::string> automix_current_track_path() = 0;
  // Puts the file on the analysis queue unless it is being analysed or already waits, and starts
  // the analysis worker when none runs. The worker writes to the catalog file at `db_path`.
  virtual void queue_analysis(const std::filesystem::path& db_path,
                              const std::string& filepath) = 0;
  // After every successful write of a deck playlist (either deck): the kept automix plan is
  // dropped (nothing to undo any more) and a running automix rereads deck 0's playlist.
  virtual void deck_playlist_stored() = 0;
  // Saves the file's analysis for that size and time and hands it to decks that have the file
  // loaded ("dj-analysis-ready"). The error is the database's display text.
  virtual std::expected<void, std::string> store_track_analysis(catalog::Connection& db,
                                                                const std::string& filepath,
                                                                std::int64_t file_size,
                                                                std::int64_t mtime,
                                                                const TrackAnalysis& analysis) = 0;
};

}  // namespace orv::dj
