// Analysing break-music files on request (a selection, one file, a deck's track) and the
// waveform strip the interface draws.
#include <fmt/format.h>

#include <algorithm>

#include "app/commands/dj_parts.hpp"
#include "app/dj/analysis_worker.hpp"
#include "app/dj/automix_host.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/track_info.hpp"
#include "core/log.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

// An absent value becomes an explicit JSON null, so the key that carries it is present in every
// answer.
ordered_json opt_f32(std::optional<float> v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Decodes and analyses one file as it goes; the host's close stops the decoding.
std::expected<dj::TrackAnalysis, std::string> analyse_file(DjHostState& state,
                                                           const std::string& path) {
  // The decoder is given the address of the host's closing flag, not its value, so a close that
  // comes in the middle of a long file can still end the work.
  auto analysis = dj::analyze_audio_file(path, &state.closing);
  if (!analysis) return std::unexpected(dj::fmt_decode_error(analysis.error()));
  // The close may arrive after the decoder last looked at the flag. A finished analysis is then
  // turned into the Stopped error, so no caller goes on to store or hand out a result while the
  // host shuts down.
  if (state.closing.load()) {
    return std::unexpected(dj::fmt_decode_error({dj::DecodeErrorKind::Stopped, {}}));
  }
  return std::move(*analysis);
}

// Both ways through analyze_one, the cached row and the fresh analysis, end here, so the interface
// sees the same keys in the same order whichever one answered.
ordered_json analyze_file_result(const std::string& path, std::optional<float> bpm,
                                 std::optional<float> confidence,
                                 const std::optional<std::string>& key, double duration) {
  ordered_json j;
  j["filepath"] = path;
  j["bpm"] = opt_f32(bpm);
  j["bpm_confidence"] = opt_f32(confidence);
  j["key_camelot"] = key ? ordered_json(*key) : ordered_json(nullptr);
  j["duration_secs"] = duration;
  return j;
}

// With `pending` true the arrays are empty and the duration is 0: the file's analysis is queued or
// running elsewhere, and the strip has to be asked for again later.
ordered_json waveform_view(const std::string& path, std::uint32_t bins_per_sec,
                           const std::vector<std::uint8_t>& peaks,
                           const std::vector<std::uint8_t>& rms, double duration, bool pending) {
  ordered_json j;
  j["filepath"] = path;
  j["bins_per_sec"] = bins_per_sec;
  j["peaks"] = peaks;
  j["rms"] = rms;
  j["duration_secs"] = duration;
  j["pending"] = pending;
  return j;
}

// True while the path waits in the queue or is the one being worked on. Both locks are held for
// the comparison, so neither value changes between the two looks. The queue is locked first; code
// that holds both at once has to keep that order or it can deadlock with this.
bool analysis_has(DjHostState& state, const std::string& path) {
  auto queue = state.analysis_queue.lock();
  auto current = state.analysis_current.lock();
  return *current == path || std::find(queue->begin(), queue->end(), path) != queue->end();
}

// Answers how many files were newly analysed and stored, not how many were asked for: of five
// paths with two cached and one unreadable, the answer is at most 2. One connection serves the
// whole batch.
Result analyze_batch(DjHostState& state, const std::vector<std::string>& paths) {
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  std::uint64_t count = 0;
  for (const auto& path : paths) {
    auto stamp = file_stamp(path);
    // A file that cannot be examined is passed over, so one missing file does not cost the
    // operator the rest of the selection. A failed cache lookup below does end the batch, because
    // it concerns the database and not the single file.
    if (!stamp) continue;
    auto cached = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
    if (!cached) return std::unexpected(cached.error().message);
    if (*cached) continue;
    auto analysis = analyse_file(state, path);
    // Once the host is closing, analyse_file fails for each file still to be analysed, so the loop
    // runs out without storing anything more.
    if (!analysis) continue;
    if (store_track_analysis(state, *conn, path, stamp->size, stamp->mtime, *analysis)) ++count;
  }
  return ordered_json(count);
}

// Unlike the batch, a single file reports every failure as an error text. The cache is asked
// first, and decoding starts only when it has no row for this path, size and modification time.
Result analyze_one(DjHostState& state, const std::string& path) {
  auto stamp = file_stamp(path);
  if (!stamp) return std::unexpected(stamp.error());
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  auto cached = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
  if (!cached) return std::unexpected(cached.error().message);
  // Two layers are unwrapped here: the outer one said whether the lookup worked, this inner one
  // says whether a row exists.
  if (const auto& found = *cached) {
    const catalog::TrackAnalysisRow& row = *found;
    apply_analysis_result(state, path, row);
    std::optional<float> bpm;
    // The tempo comes from the best source present: the operator's manual interval, then the
    // detected one, then the plain stored bpm. An interval of 0.5 seconds gives 60 / 0.5 = 120.
    // The tests for more than zero keep a zero interval from being divided by and let the next
    // source take over.
    if (row.manual_interval_secs && *row.manual_interval_secs > 0.0) {
      bpm = static_cast<float>(60.0 / *row.manual_interval_secs);
    } else if (row.beat_interval_secs && *row.beat_interval_secs > 0.0) {
      bpm = static_cast<float>(60.0 / *row.beat_interval_secs);
    } else if (row.bpm) {
      bpm = static_cast<float>(*row.bpm);
    }
    std::optional<float> confidence;
    if (row.bpm_confidence) confidence = static_cast<float>(*row.bpm_confidence);
    return analyze_file_result(path, bpm, confidence, row.key_camelot, row.duration_secs);
  }
  auto analysis = analyse_file(state, path);
  if (!analysis) return std::unexpected(analysis.error());
  // A result that could not be stored is answered as an error, although the analysis itself
  // succeeded.
  if (auto stored = store_track_analysis(state, *conn, path, stamp->size, stamp->mtime, *analysis);
      !stored) {
    return std::unexpected(stored.error());
  }
  const dj::TrackAnalysis& fresh = *analysis;
  std::optional<float> bpm, confidence;
  // Tempo and key are found independently of each other; a file without a recognisable beat still
  // answers its key and duration, with null for both tempo values.
  if (fresh.tempo) {
    bpm = fresh.tempo->bpm;
    confidence = fresh.tempo->bpm_confidence;
  }
  std::optional<std::string> key;
  if (fresh.key) key = fresh.key->key_camelot;
  return analyze_file_result(path, bpm, confidence, key, fresh.duration_secs);
}

// Makes a new analysis every time, without looking in the cache first. `deck` indexes the loaded
// paths directly, so the caller must have checked it.
Result analyze_deck(DjHostState& state, std::uint8_t deck) {
  // The path is copied and the lock released at the end of this statement; held any longer, it
  // would block loading on the decks for the whole decoding.
  std::optional<std::string> path = (*state.loaded_paths.lock())[deck];
  if (!path) return std::unexpected("No track loaded on this deck");
  // Taken before the decoding, so the row is stored under the size and time the file had when the
  // work began.
  auto stamp = file_stamp(*path);
  if (!stamp) return std::unexpected(stamp.error());
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  auto analysis = analyse_file(state, *path);
  if (!analysis) return std::unexpected(analysis.error());
  return unit(store_track_analysis(state, *conn, *path, stamp->size, stamp->mtime, *analysis));
}

// Tries three sources in order of cost: the cached strip, the notice that an analysis is already
// under way, and last a full analysis on this thread.
Result waveform(DjHostState& state, const std::string& path) {
  auto stamp = file_stamp(path);
  if (!stamp) return std::unexpected(stamp.error());
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  auto cached = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
  if (!cached) return std::unexpected(cached.error().message);
  if (const auto& found = *cached) {
    // A stored blob that cannot be turned into a strip is treated like a missing one, and the code
    // below makes a new strip.
    if (auto strip = dj::waveform_from_blob(found->waveform_blob)) {
      return waveform_view(path, static_cast<std::uint32_t>(found->waveform_bins_per_sec),
                           strip->peaks, strip->rms, found->duration_secs, false);
    }
  }
  // Answering "pending" at once avoids decoding the same file a second time beside the analysis
  // worker.
  if (analysis_has(state, path)) return waveform_view(path, 50, {}, {}, 0.0, true);
  auto analysis = analyse_file(state, path);
  if (!analysis) return std::unexpected(analysis.error());
  const auto row = build_analysis_row(path, stamp->size, stamp->mtime, *analysis);
  // A failed write is only logged, since the strip is already in hand and can be drawn; the cost
  // is another analysis at a later request.
  if (auto saved = catalog::save_track_analysis(*conn, row); !saved) {
    logf("dj", "analysis cache write failed for {}: {}", path, saved.error().message);
  }
  return waveform_view(path, analysis->waveform.bins_per_sec, analysis->waveform.peaks,
                       analysis->waveform.rms, analysis->duration_secs, false);
}

}  // namespace

void register_dj_analysis_commands(CommandRegistry& registry) {
  registry.task("dj_analyze_batch", "Batch analysis failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto paths = c.arg<std::vector<std::string>>("filepaths");
                  return c.blocking([&]() -> Result { return analyze_batch(state, paths); });
                });

  registry.task("dj_analyze_file", "Track analysis failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto path = c.arg<std::string>("filepath");
                  return c.blocking([&]() -> Result { return analyze_one(state, path); });
                });

  registry.task("dj_analyze_track", "Beatgrid analysis task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  // The paths are indexed by deck, 0 or 1, so any other number is refused before
                  // the blocking work starts.
                  if (deck > 1) return std::unexpected(invalid_deck_text(deck));
                  return c.blocking([&]() -> Result { return analyze_deck(state, deck); });
                });

  registry.task("dj_get_waveform", "DJ waveform task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto path = c.arg<std::string>("filepath");
                  return c.blocking([&]() -> Result { return waveform(state, path); });
                });
}

}  // namespace orv::app
