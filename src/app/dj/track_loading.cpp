/*
 * Takes a path through stamp, cached analysis, decoding and levelling to a single Load command for
 * the engine. The file work comes first, so a file that cannot be read or decoded is refused
 * before the engine is wanted or started. The deck's path is stored only once the engine has
 * accepted the command, and a missing analysis is queued last. The answer to the caller is filled
 * from the same record the deck receives, so the two agree.
 */
#include "app/dj/track_loading.hpp"

#include <cmath>
#include <filesystem>

#include "app/dj/analysis_worker.hpp"
#include "app/dj/track_info.hpp"
#include "core/log.hpp"
#include "dj/engine/snapshot.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::app {

nlohmann::ordered_json to_json(const LoadedTrackInfo& t) {
  // The record's own JSON writes the numbers the way "dj-state" does.
  dj::DeckTrackInfo as_record;
  as_record.duration_secs = t.duration_secs;
  as_record.bpm = t.bpm;
  as_record.bpm_confidence = t.bpm_confidence;
  as_record.beat_anchor_secs = t.beat_anchor_secs;
  as_record.beat_interval_secs = t.beat_interval_secs;
  const nlohmann::ordered_json r = dj::to_json(as_record);
  nlohmann::ordered_json j;
  j["filepath"] = t.filepath;
  j["title"] = t.title;
  j["artist"] = t.artist;
  j["duration_secs"] = r["duration_secs"];
  j["bpm"] = r["bpm"];
  j["bpm_confidence"] = r["bpm_confidence"];
  j["analysis_pending"] = t.analysis_pending;
  j["beat_anchor_secs"] = r["beat_anchor_secs"];
  j["beat_interval_secs"] = r["beat_interval_secs"];
  j["grid_manual"] = t.grid_manual;
  j["key_camelot"] = t.key_camelot ? nlohmann::ordered_json(*t.key_camelot) : nullptr;
  return j;
}

float loudness_gain(std::span<const float> samples) {
  if (samples.empty()) return 1.0f;
  // Summed in double: a track has millions of samples, and a float total would lose the small
  // squares.
  double sum = 0.0;
  float peak = 0.0f;
  for (const float v : samples) {
    sum += static_cast<double>(v) * v;
    const float a = std::fabs(v);
    if (a > peak) peak = a;  // false for NaN
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // Negated so that a NaN sample, which makes the RMS NaN, also gives 1. Near silence is left
  // alone too; it could otherwise be raised thousands of times.
  if (!(rms >= 0.00001) || peak == 0.0f) return 1.0f;
  // The smaller gain wins. RMS 0.1 with peak 0.5 allows 1.995 for loudness but 1.96 for the peak,
  // so 1.96 is used; RMS 0.4 with peak 0.9 gives about 0.499, well under the peak's 1.089.
  return std::min(0.19952624f / static_cast<float>(rms), 0.98f / peak);
}

void normalise_loudness(std::span<float> samples) {
  const float gain = loudness_gain(samples);
  if (std::fabs(gain - 1.0f) <= 0.001f) return;
  for (float& v : samples) v *= gain;
}

std::expected<LoadedTrackInfo, std::string> dj_load_with_analysis(DjHostState& state,
                                                                  std::uint8_t deck,
                                                                  std::string path) {
  // Counts this load for as long as the function runs; the destructor takes it back on each return
  // and when an exception passes through.
  struct UnderWay {
    std::atomic<int>& count;
    explicit UnderWay(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
    ~UnderWay() { count.fetch_sub(1); }
  } under_way(state.loads_under_way[deck]);

  // 1. The cache's fingerprint of the file.
  auto stamp = file_stamp(path);
  // Unlike a failed cache read below, a failed stamp ends the load.
  if (!stamp) return std::unexpected(stamp.error());

  // 2. The cached analysis; a failure costs only the cache.
  const std::filesystem::path db_path = state.db().lock()->db_path;
  std::optional<catalog::TrackAnalysisRow> cached;
  {
    // The connection lives only in this block, so it is not held during the long decode.
    auto conn = open_catalog_connection(db_path);
    if (!conn) {
      logf("dj", "analysis cache read failed for {}: {}", path, conn.error());
    } else if (auto row = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
               !row) {
      logf("dj", "analysis cache read failed for {}: {}", path, row.error().message);
    } else {
      cached = std::move(*row);
    }
  }

  // 3 and 4. The whole track, evened out before anyone else sees it.
  auto decoded = dj::decode_audio_file(path, &state.closing);
  if (!decoded) return std::unexpected(dj::fmt_decode_error(decoded.error()));
  normalise_loudness(decoded->samples);
  const std::uint32_t rate = decoded->sample_rate;
  const std::size_t frames = decoded->samples.size() / 2;  // whole stereo frames
  // Two samples make a frame: 26,460,000 samples are 13,230,000 frames, or 300 s at 44,100 Hz. A
  // rate of 0 gives length 0 instead of a division by zero.
  const double duration = rate == 0 ? 0.0 : static_cast<double>(frames) / rate;
  auto track = std::make_shared<const dj::DecodedTrack>(std::move(*decoded));

  // 5. The engine.
  state.engine_wanted.store(true);
  // `engine_wanted` is set before this call because `try_release` in the state emitter checks it:
  // an engine whose decks are still empty is then not released before the Load command arrives.
  auto engine = dj_engine_setup(state);
  if (!engine) return std::unexpected(engine.error());

  // 6 to 9. The deck's record and the answer.
  auto [artist, title] = split_artist_title_from_path(path);
  // Artist and title are copied into the record here, before the originals are moved into the
  // answer.
  auto info = deck_track_info(path, artist, title, duration, cached ? &*cached : nullptr);
  LoadedTrackInfo loaded;
  loaded.filepath = path;
  loaded.title = std::move(title);
  loaded.artist = std::move(artist);
  loaded.duration_secs = duration;
  // These are read now because `info` is moved into the Load command below and is empty
  // afterwards.
  loaded.bpm = info->bpm;
  loaded.bpm_confidence = info->bpm_confidence;
  loaded.analysis_pending = !cached.has_value();
  loaded.beat_anchor_secs = info->beat_anchor_secs;
  loaded.beat_interval_secs = info->beat_interval_secs;
  loaded.grid_manual = info->grid_manual;
  loaded.key_camelot = info->key_camelot;

  // 10 and 11. The deck takes it; from now on the deck's file is this one.
  if (auto posted = dj::engine_push_command(
          **engine, dj::cmd::ToDeck{deck, dj::cmd::Load{std::move(track), std::move(info)}});
      !posted) {
    return std::unexpected(dj::display(posted.error()));
  }
  (*state.loaded_paths.lock())[deck] = path;

  // 12. Analysis when the cache had nothing usable.
  if (!cached) spawn_analysis_worker(state, db_path, path);
  return loaded;
}

}  // namespace orv::app
