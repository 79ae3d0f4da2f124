/*
 * Identifies audio files by fingerprint and caches what was found, in two steps. Preparation reads
 * the service key and lists the files whose cached result is out of date or was an error; the run
 * then takes those files one at a time through decoding, lookup and storing. A file's failure is
 * cached as an error and the run moves on, while a missing database or client ends it. The run
 * shares its state with the outside through flags: it reads `cancel` and `closing`, and clears
 * `running` as its last act.
 */
#include "app/identify_job.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "catalog/dj_stores.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "catalog/track_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "dj/identify/fingerprint.hpp"
#include "dj/playlists/analysis_queue.hpp"
#include "dj/playlists/deck_playlists.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
constexpr std::string_view kIdentifyLog = "identify";

struct Progress {
  // Counts files finished with any outcome, errors included, whereas `identified` counts matches
  // alone.
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint32_t identified = 0;
  bool report_lost = false;  // a report of this job could not be delivered; said once
};

void emit_progress(EventSink* events, std::string_view phase, Progress& p,
                   const std::optional<std::string>& current,
                   const std::optional<std::string>& error = std::nullopt) {
  if (events == nullptr) return;
  ordered_json payload = ordered_json::object();
  payload["phase"] = phase;
  payload["done"] = p.done;
  payload["total"] = p.total;
  payload["identified"] = p.identified;
  // Absent values are sent as null, so the payload has the same keys in every report.
  payload["current"] = current ? ordered_json(*current) : ordered_json(nullptr);
  payload["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  try {
    events->emit(kIdentifyProgress, payload);
  } catch (const std::exception& e) {
    // A progress report that cannot be delivered does not stop the job.
    if (!std::exchange(p.report_lost, true)) {
      // The exchange sets the flag and returns its old value, so the first failure is logged and
      // later ones pass silently.
      logf(kIdentifyLog, "a progress report could not be sent ({}); the job goes on", e.what());
    }
  }
}

std::optional<std::string> file_name_of(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  if (name.empty()) return std::nullopt;
  // The name goes into a JSON payload, and nlohmann's default serialization throws on text that is
  // not valid UTF-8.
  return sanitize_utf8(name.string());
}

// What one file came to.
struct Outcome {
  catalog::TrackIdRow row;
  std::optional<std::string> error;  // the message of an error outcome
};

}  // namespace

std::expected<PreparedIdentifyJob, std::string> prepare_identify_job(const fs::path& db_path) {
  auto db = catalog::open_catalog_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto made = catalog::ensure_app_settings_table(*db); !made)
    return std::unexpected(made.error());
  auto key = catalog::read_app_setting(*db, "acoustid_client_key");
  if (!key) return std::unexpected(key.error());
  std::optional<std::string>& key_text = *key;
  // Checked before the candidates are loaded, so a missing or blank key ends the preparation with
  // its own message.
  if (!key_text || trim_unicode(*key_text).empty())
    return std::unexpected(std::string(kNoAcoustIdKey));
  auto candidates = catalog::load_identify_candidates(*db);
  if (!candidates) return std::unexpected(catalog::display(candidates.error()));

  PreparedIdentifyJob job{std::move(*key_text), {}};
  for (auto& c : *candidates) {
    const auto stamp = dj::playlists::file_stamp(c.filepath);
    // A file that yields no stamp is left out of the job without an error.
    if (!stamp) continue;
    // A cached result stands while size and modification time are both unchanged. A cached NoMatch
    // is kept as well, but an Error is tried again on the next run.
    const bool reuse = c.cached && c.cached->file_size == stamp->size &&
                       c.cached->mtime == stamp->mtime &&
                       c.cached->status != catalog::TrackIdStatus::Error;
    if (reuse) continue;
    job.items.push_back(IdentifyWorkItem{std::move(c.filepath),
                                         static_cast<std::uint64_t>(stamp->size), stamp->mtime});
  }
  return job;
}

void run_identify_job(IdentifyJobState& state, const IdentifyJobEnv& env,
                      std::optional<std::string> client_key, std::vector<IdentifyWorkItem> items) {
  Progress p;
  p.total = static_cast<std::uint32_t>(items.size());
  emit_progress(env.events, "running", p, std::nullopt);

  // Ends a run that cannot start: listeners get the phase "done" with the error text, and
  // `running` is cleared, since the normal end is not reached.
  auto fatal = [&](const std::string& message) {
    logf(kIdentifyLog, "{}", message);
    emit_progress(env.events, "done", p, std::nullopt, message);
    state.running = false;
  };
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return fatal("failed to open catalog DB: " + db.error());
  // The program's end also ends a decode, a lookup or a wait under way.
  auto client = dj::IdentifyClient::create(env.services, env.waits, &state.closing);
  if (!client) return fatal("failed to build HTTP client: " + client.error());
  // A blank key is treated as no key at all, so the lookup is never handed whitespace.
  if (client_key && trim_unicode(*client_key).empty()) client_key.reset();

  bool cancelled = false;
  for (const auto& item : items) {
    // Looked at between files only, so a cancel lets the current file finish and be stored.
    // `closing` is the flag that interrupts one midway.
    if (state.cancel) {
      cancelled = true;
      break;
    }
    const auto current = file_name_of(item.filepath);
    emit_progress(env.events, "running", p, current);

    Outcome out;
    out.row.filepath = item.filepath;
    // Size and time are those taken at preparation. If the file has changed since, the cached row
    // will not match its new stamp and the file is queued again.
    out.row.file_size = static_cast<std::int64_t>(item.file_size);
    out.row.mtime = item.mtime;
    std::optional<dj::TrackAnalysis> analysis;
    bool identified = false;

    // Called on the spot, so that a return leaves just this file's identification and control
    // still reaches the storing steps below.
    [&] {
      // Identification doubles as batch analysis, for files whose cached analysis is not current;
      // only the analysis needs the whole file decoded, the fingerprint its first two minutes.
      bool analyse = false;
      if (env.background) {
        auto cached =
            catalog::load_track_analysis(*db, item.filepath, out.row.file_size, item.mtime);
        // A failed cache read counts as no cached analysis, which costs a decode but does not stop
        // the file.
        analyse = !cached || !*cached;
      }
      std::expected<dj::FileFingerprint, dj::DecodeError> made;
      if (analyse) {
        auto track = dj::decode_audio_file(item.filepath, &state.closing);
        if (!track) {
          out.error = dj::fmt_decode_error(track.error());
          return;
        }
        analysis = dj::analyze_audio(*track);
        // The fingerprint is made of the opening in the decoder's own format, as fpcalc makes
        // the service's: the whole decode holds a 16-bit file as floats.
        auto opening = dj::fingerprint_file(item.filepath, &state.closing);
        if (!opening) {
          out.error = dj::fmt_decode_error(opening.error());
          return;
        }
        // The text comes from the separate opening pass, the duration from the full decode.
        made = dj::FileFingerprint{std::move(opening->text), dj::fingerprint_duration(*track)};
      } else {
        made = dj::fingerprint_file(item.filepath, &state.closing);
        if (!made) {
          out.error = dj::fmt_decode_error(made.error());
          return;
        }
      }
      const std::uint32_t duration = made->duration;
      auto& fingerprint = made->text;
      if (!fingerprint) {
        out.error = dj::display(fingerprint.error());
        return;
      }
      auto match = client->lookup_fingerprint(client_key, duration, *fingerprint);
      if (!match) {
        out.error = "AcoustID lookup: " + dj::display(match.error());
        return;
      }
      // Moved only after the lookup has used it, and before the match is tested, so a NoMatch row
      // keeps its fingerprint too.
      out.row.fingerprint_b64 = std::move(*fingerprint);
      if (!*match) {
        out.row.status = catalog::TrackIdStatus::NoMatch;
        return;
      }
      dj::AcoustIdMatch& m = **match;
      identified = true;
      out.row.status = catalog::TrackIdStatus::Identified;
      out.row.acoustid_id = m.acoustid_id;
      out.row.recording_mbid = m.recording_mbid;
      out.row.score = m.score;
      out.row.id_artist = m.artist;
      out.row.id_title = m.title;
      // AcoustID's names are already in the row at this point. A successful MusicBrainz lookup
      // replaces both and adds the year; a failed one leaves them and the file still counts as
      // identified.
      if (m.recording_mbid) {
        auto recording = client->lookup_recording(*m.recording_mbid);
        if (recording) {
          out.row.id_title = recording->title;
          out.row.id_artist = recording->artist;
          out.row.id_year = recording->year;
        } else {
          logf(kIdentifyLog, "MusicBrainz lookup failed for {}: {} (using AcoustID meta)",
               *m.recording_mbid, dj::display(recording.error()));
        }
      }
    }();

    // A file the program's end cut short is left as it was, for the next run.
    if (state.closing) {
      // Leaves before anything is written, because an interrupted decode would otherwise be cached
      // as an error of the file.
      cancelled = true;
      break;
    }
    if (out.error) {
      logf(kIdentifyLog, "{}: {}", item.filepath, *out.error);
      // An analysis may have been made before the fingerprint or lookup failed. It is dropped
      // here, so the store step below skips this file.
      analysis.reset();
      // Rebuilt from path, size and time alone, so nothing gathered before the failure is cached
      // with the error.
      out.row = catalog::TrackIdRow{out.row.filepath, out.row.file_size, out.row.mtime};
      out.row.status = catalog::TrackIdStatus::Error;
    }
    if (identified) {
      ++p.identified;
      const auto& artist = out.row.id_artist;
      const auto& title = out.row.id_title;
      // Both names must be present and at least one non-empty: an empty artist with the title
      // "Jolene" is applied, two empty names are not.
      if (artist && title && (!artist->empty() || !title->empty())) {
        auto changed = catalog::apply_identified_names(*db, item.filepath, *artist, *title);
        if (!changed) {
          logf(kIdentifyLog, "apply failed for {}: {}", item.filepath,
               catalog::display(changed.error()));
        } else if (*changed > 0) {
          // Both decks are told, and only when the catalog really changed.
          dj::playlists::emit_deck_playlist_updated(env.events, 0);
          dj::playlists::emit_deck_playlist_updated(env.events, 1);
        }
      }
    }
    // Written for matches, misses and errors alike. If the write fails, the job goes on, and the
    // file keeps whatever cached row it had.
    if (auto written = catalog::write_track_id(*db, out.row); !written)
      logf(kIdentifyLog, "cache write failed for {}: {}", item.filepath,
           catalog::display(written.error()));
    if (analysis && env.background) {
      auto stored = env.background->store_track_analysis(*db, item.filepath, out.row.file_size,
                                                         item.mtime, *analysis);
      if (!stored)
        logf(kIdentifyLog, "analysis store failed for {}: {}", item.filepath, stored.error());
    }
    ++p.done;
    emit_progress(env.events, "running", p, current);
  }
  emit_progress(env.events, cancelled ? "cancelled" : "done", p, std::nullopt);
  // Cleared after the final report, so whoever sees it false knows that this run sends no more
  // progress.
  state.running = false;
}

}  // namespace orv::app
