#pragma once
// What a singer is singing, has queued and has sung tonight, and the file facts of registered
// songs: read from the live show under the caller's locks, answered as copies.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::history {

struct SingerHistoryRow {
  std::string request_id;  // empty for a completed song
  std::string song_id;
  std::string song_title;  // "Unknown Song" when the song is not registered
  std::string song_artist;
  std::string status;        // "Playing", "Queued" or "Completed"
  std::string submitted_at;  // the completion time for a completed song, else empty
};

// The playing row (when the singer performs the turn in progress), the singer's own queued
// songs front first (group songs left out), then tonight's completed songs newest first.
std::vector<SingerHistoryRow> singer_history_rows(const show::LineShow& show,
                                                  const show::SongFiles& files, const Uuid& singer);

// Registered id -> {filepath, title, artist}; ids that are not registered are left out.
nlohmann::ordered_json song_info_batch(const show::SongFiles& files,
                                       const std::vector<std::string>& song_ids);

nlohmann::ordered_json to_json(const SingerHistoryRow& row);

}  // namespace orv::history
