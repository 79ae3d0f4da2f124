#pragma once
// The figures of the show in progress: totals, the singers and songs of the night, performances
// per hour and every performance, computed from the live show when asked for.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/commands/line_view.hpp"
#include "core/time.hpp"

namespace orv::app {

struct ShowSummary {
  std::uint64_t total_singers = 0;
  std::uint64_t active_singers = 0;
  std::uint64_t paused_singers = 0;
  std::uint64_t songs_completed = 0;
  std::uint64_t queued_requests = 0;
  std::uint64_t total_requests = 0;
  double completion_rate = 0.0;
  std::optional<std::uint32_t> average_wait_secs;
  std::optional<std::string> peak_hour;
  std::uint64_t solo_songs_completed = 0;
  std::uint64_t group_songs_completed = 0;
  std::uint32_t total_applause = 0;
};

struct ShowTopSinger {
  std::string singer_id;
  std::string name;
  std::uint64_t songs_completed = 0;
  std::uint64_t group_songs_completed = 0;
  std::uint32_t applause = 0;
};

struct ShowTopSong {
  std::string song_id;
  std::string song_title;
  std::string song_artist;
  std::uint64_t times_sung = 0;
  std::string last_performed;
  std::vector<std::string> singer_names;
  std::uint32_t applause = 0;
};

struct ShowHourBucket {
  std::string hour_label;  // "%H:00" in local time
  std::uint64_t performances = 0;
};

struct ShowPerformanceRow {
  std::string performed_at;
  std::vector<std::string> singer_names;
  std::string song_title;
  std::string song_artist;
  bool is_group = false;
  std::uint32_t applause = 0;
};

struct ShowAnalytics {
  std::string generated_at;
  ShowSummary summary;
  std::vector<ShowTopSinger> top_singers;
  std::vector<ShowTopSong> top_songs;
  std::vector<ShowHourBucket> hourly;
  std::vector<ShowPerformanceRow> performances;
};

// The hour label of a performance time; the default writes the local hour as "%H:00".
using HourLabel = std::function<std::string(SysTime)>;
std::string local_hour_label(SysTime t);

// From the show as it stands (read under the caller's locks) and the line's per-slot wait
// estimates. Changes nothing and never fails.
ShowAnalytics compute_show_analytics(const show::LineShow& show, const show::SongFiles& files,
                                     const std::vector<std::uint32_t>& waits, SysTime now,
                                     const HourLabel& hour_label = local_hour_label);

// Takes the show's lock, then the song files', then (for the database path and the library
// folder only) the other two, in that order.
ShowAnalytics compute_show_analytics(LineShowState& show, SongFilesState& files, DbStateCell& db,
                                     LibraryWatcherStateCell& watcher, const Clock& clock);

// Keys in the order of the structs above ("generated_at", "summary", "top_singers", "top_songs",
// "hourly", "performances", and each record's members as its struct lists them); absent values
// as null.
nlohmann::ordered_json to_json(const ShowAnalytics& analytics);

}  // namespace orv::app
