#pragma once
// The track identification job: names the files of both deck playlists by their sound. For each
// file it decodes the audio, fingerprints it, asks AcoustID (and MusicBrainz for the best match)
// which recording it is, caches the outcome in `track_id`, writes matched names into the
// playlist rows whose names are not locked, and stores the DJ analysis of files that had none.
// Progress goes out as "identify-progress"; one job runs at a time, on the blocking pool.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "dj/identify/lookups.hpp"
#include "dj/playlists/dj_background.hpp"

namespace orv::app {

// `running` from an accepted start until the job's last event (or the failed start); `cancel`
// asks a running job to stop before its next file; `closing` (the program is ending) stops it
// in the file it is at, its decode, lookup or wait included, and leaves that file as it was.
struct IdentifyJobState {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
  std::atomic<bool> closing{false};
};

struct IdentifyWorkItem {
  std::string filepath;
  std::uint64_t file_size = 0;
  std::int64_t mtime = 0;

  bool operator==(const IdentifyWorkItem&) const = default;
};

struct PreparedIdentifyJob {
  std::string client_key;  // as stored, surrounding blanks included
  std::vector<IdentifyWorkItem> items;
};

inline constexpr std::string_view kIdentifyProgress = "identify-progress";
inline constexpr std::string_view kNoAcoustIdKey =
    "AcoustID API key is not configured \u2014 add it in Settings";

// Reads the key and picks the files to process: each existing playlist file without a cached
// "identified" or "no_match" row for its current size and time. Fails with the key text above
// or the database's own text.
std::expected<PreparedIdentifyJob, std::string> prepare_identify_job(
    const std::filesystem::path& db_path);

struct IdentifyJobEnv {
  std::filesystem::path db_path;
  EventSink* events = nullptr;
  std::shared_ptr<dj::DjBackground> background;  // none: analyses are neither computed nor stored
  dj::IdentifyServices services;
  dj::IdentifyWaits waits;
};

// Works through the items, then sets `running` false. Reports only through events, rows and
// "identify: " lines on stderr.
void run_identify_job(IdentifyJobState& state, const IdentifyJobEnv& env,
                      std::optional<std::string> client_key, std::vector<IdentifyWorkItem> items);

}  // namespace orv::app
