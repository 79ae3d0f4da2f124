#pragma once
// Song lengths for the wait estimates, without decoding: a process-wide cache filled by a
// background pass from the `song_durations` table or from file sizes (CD+G at 7200 bytes per
// second, else MP3 at 128 kbit/s), with a memory of recent failures so unknown songs are not
// probed again and again.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace orv::library {

// One song to look at: its id (the song key text) and its file path as registered.
struct DurationWorkItem {
  std::string song_id;
  std::string filepath;
};

struct DurationProbeInput {
  std::filesystem::path db_path;
  std::vector<DurationWorkItem> items;
  std::optional<std::filesystem::path> library_root;
};

// Runs a pass; the default runs it on the cache's own thread, which stop_duration_probe joins.
using DurationPassLauncher = std::function<void(std::function<void()> pass)>;

// `songs_of_interest` are the songs the caller wants lengths for (the turn in progress and the
// next song of each slot) that have a registered file. Picks those with no length yet and no
// failure in the last 60 s and, when any remain and no pass runs, starts one. True when a pass was
// started; while one runs, the list is dropped. The clock must outlive the pass (the system clock
// does).
bool start_duration_probe(const std::filesystem::path& db_path,
                          const std::vector<DurationWorkItem>& songs_of_interest,
                          std::optional<std::filesystem::path> library_root,
                          const Clock& clock = SystemClock::instance(),
                          const DurationPassLauncher& launch = {});

// One pass, on the caller's thread; always ends by clearing the running flag.
void probe_song_durations(const DurationProbeInput& input,
                          const Clock& clock = SystemClock::instance());

// Ends a running pass after the song it is on and joins its thread; the application calls it
// when it closes. Later calls of start_duration_probe may start a pass again.
void stop_duration_probe();

// Forgets the failures, so every song may be probed again; known lengths stay.
void clear_duration_cache();

// The cached length of a song; none means unknown.
std::optional<double> cached_song_duration(std::string_view song_id);
bool duration_probe_running();

// The size-based estimate of a resolved song file (mp3 or zip), within 20..3600 s, or none.
std::optional<double> estimate_song_duration(const std::filesystem::path& file);

// "CREATE TABLE IF NOT EXISTS song_durations" (filepath TEXT PRIMARY KEY, secs REAL NOT NULL).
inline constexpr const char* kSongDurationsTable =
    "CREATE TABLE IF NOT EXISTS song_durations (filepath TEXT PRIMARY KEY, secs REAL NOT NULL)";

}  // namespace orv::library
