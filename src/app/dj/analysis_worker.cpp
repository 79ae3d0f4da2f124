/*
 * Takes a queued file to a published analysis. spawn_analysis_worker puts the path on
 * analysis_queue, run_analysis_jobs moves it into analysis_current, and analyse_one gets its row
 * from the catalog or by decoding. Both ways end in apply_analysis_result, which hands the row on
 * to the decks, the automix set and the interface. Where several of the locks are held together,
 * the order is analysis_worker, analysis_queue, analysis_current. Once state.closing is set, no
 * new file is taken and files still waiting are left without an error.
 */
#include "app/dj/analysis_worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "app/dj/automix_host.hpp"
#include "app/dj/track_info.hpp"
#include "core/log.hpp"
#include "dj/engine/snapshot.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::app {

namespace fs = std::filesystem;

namespace {

// Analyses one file; the failure's text otherwise.
std::expected<void, std::string> analyse_one(DjHostState& state, const fs::path& db_path,
                                             const std::string& path) {
  // The stamp is read before the decode, so a file that changes meanwhile is stored under its
  // earlier size and time, not under those of content that was never analysed.
  auto stamp = file_stamp(path);
  if (!stamp) return std::unexpected(stamp.error());
  auto conn = open_catalog_connection(db_path);
  if (!conn) return std::unexpected(conn.error());
  auto cached = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
  if (!cached) return std::unexpected(cached.error().message);
  if (const auto& found = *cached) {
    apply_analysis_result(state, path, *found);
    return {};
  }
  const auto analysis = dj::analyze_audio_file(path, &state.closing);
  // Closing: the file stays unanalysed until the next run, and that is no failure.
  const bool stopped = !analysis && analysis.error().kind == dj::DecodeErrorKind::Stopped;
  // closing is tested again even after a complete analysis, so a result that arrives during the
  // close is neither stored nor published.
  if (stopped || state.closing.load()) return {};
  if (!analysis) return std::unexpected(dj::fmt_decode_error(analysis.error()));
  return store_track_analysis(state, *conn, path, stamp->size, stamp->mtime, *analysis);
}

void run_analysis_jobs(DjHostState& host, const fs::path& db_path, const dj::AtomicFlag& finished) {
  pthread_setname_np(pthread_self(), "dj-analysis");
  while (true) {
    std::optional<std::string> path;
    {
      // Both locks are held while the path moves from the queue to current. Otherwise
      // spawn_analysis_worker could look between the two steps, find the file in neither place and
      // queue it twice.
      auto queue = host.analysis_queue.lock();
      auto current = host.analysis_current.lock();
      if (!queue->empty() && !host.closing.load()) {
        path = std::move(queue->front());
        queue->pop_front();
      }
      *current = path;
    }
    if (!path) {
      // The worker lock first: a file queued while this worker decides to end is seen here, or
      // its queuer finds the worker finished and starts another.
      auto worker = host.analysis_worker.lock();
      auto queue = host.analysis_queue.lock();
      if (queue->empty() || host.closing.load()) {
        finished->store(true);
        return;
      }
      // A file arrived after the first look at the queue, so the loop goes round again instead of
      // ending.
      continue;
    }

    std::expected<void, std::string> done;
    // An exception becomes a failure of this one file. Left uncaught it would end the thread and
    // the files behind it would not be analysed.
    try {
      done = analyse_one(host, db_path, *path);
    } catch (const std::exception& e) {
      done = std::unexpected(std::string(e.what()));
    }
    if (!done) {
      logf("dj-analysis", "{}: {}", *path, done.error());
      nlohmann::ordered_json failed;
      failed["filepath"] = *path;
      failed["message"] = done.error();
      host.events().emit("dj-analysis-failed", failed);
    }
    {
      // Cleared after a failure too: while current names the file, spawn_analysis_worker ignores
      // requests for it.
      auto queue = host.analysis_queue.lock();
      auto current = host.analysis_current.lock();
      *current = std::nullopt;
    }
  }
}

}  // namespace

void spawn_analysis_worker(DjHostState& state, fs::path db_path, std::string filepath) {
  std::optional<AnalysisWorkerHandle> old;
  {
    auto worker = state.analysis_worker.lock();
    std::optional<AnalysisWorkerHandle>& running = *worker;
    {
      auto queue = state.analysis_queue.lock();
      auto current = state.analysis_current.lock();
      // With a.mp3 in analysis and b.mp3 waiting, a request for either adds nothing, while c.mp3
      // goes to the back.
      const bool waiting = std::find(queue->begin(), queue->end(), filepath) != queue->end();
      if (*current != filepath && !waiting) queue->push_back(std::move(filepath));
    }
    // A live worker is sure to see the new entry, because it decides to end only under the worker
    // lock held here.
    if (running && !running->finished->load()) return;
    // The close has taken (or is about to take) the last worker; the file stays queued.
    if (state.closing.load()) return;
    AnalysisWorkerHandle fresh;
    // If the thread can't start, the slot keeps its old handle and the file stays queued, so the
    // next call tries again.
    try {
      fresh.thread = state.start_thread(
          "dj-analysis", [&state, db_path = std::move(db_path), finished = fresh.finished](
                             std::stop_token) { run_analysis_jobs(state, db_path, finished); });
    } catch (const std::system_error& e) {
      logf("dj", "failed to spawn analysis worker: {}", e.what());
      return;
    }
    old = std::exchange(running, std::move(fresh));
  }
  if (old) join_thread(old->thread);  // it has found its queue empty and is ending
}

std::expected<void, std::string> store_track_analysis(DjHostState& state, catalog::Connection& db,
                                                      const std::string& filepath,
                                                      std::int64_t file_size, std::int64_t mtime,
                                                      const dj::TrackAnalysis& analysis) {
  const catalog::TrackAnalysisRow row = build_analysis_row(filepath, file_size, mtime, analysis);
  if (auto saved = catalog::save_track_analysis(db, row); !saved) {
    return std::unexpected(saved.error().message);
  }
  // If this read finds no row for the size and time, the row built above is published instead.
  auto stored = catalog::load_track_analysis(db, filepath, file_size, mtime);
  if (!stored) return std::unexpected(stored.error().message);
  const auto& kept = *stored;
  apply_analysis_result(state, filepath, kept ? *kept : row);
  return {};
}

void apply_analysis_result(DjHostState& state, const std::string& filepath,
                           const catalog::TrackAnalysisRow& row) {
  auto [artist, title] = split_artist_title_from_path(filepath);
  auto info =
      deck_track_info(filepath, std::move(artist), std::move(title), row.duration_secs, &row);
  // The interface is told last, when the decks and the automix set have already been given the new
  // row.
  push_analysis_to_decks(state, filepath, info);
  refresh_automix_track(state, filepath, row);

  emit_dj_analysis_ready(state, filepath, *info);
}

void emit_dj_analysis_ready(DjHostState& state, const std::string& filepath,
                            const dj::DeckTrackInfo& info) {
  const nlohmann::ordered_json track = dj::to_json(info);
  nlohmann::ordered_json ready;
  ready["filepath"] = filepath;
  ready["duration_secs"] = track["duration_secs"];
  for (const char* key : {"bpm", "bpm_confidence", "beat_anchor_secs", "beat_interval_secs",
                          "grid_manual", "key_camelot"}) {
    ready[key] = track[key];
  }
  state.events().emit("dj-analysis-ready", ready);
}

void push_analysis_to_decks(DjHostState& state, const std::string& filepath,
                            const std::shared_ptr<const dj::DeckTrackInfo>& info) {
  std::vector<std::uint64_t> decks;
  {
    // The deck numbers are copied out so that this lock is released before the engine is used.
    // With paths {a, b}, file b gives {1}; a file on both decks gives {0, 1}.
    auto loaded = state.loaded_paths.lock();
    for (std::uint64_t d = 0; d < loaded->size(); ++d) {
      if ((*loaded)[d] == filepath) decks.push_back(d);
    }
  }
  if (decks.empty()) return;
  DjEngineRef engine = state.engine.current();
  if (!engine) return;
  for (std::uint64_t d : decks) {
    (void)dj::engine_push_command(*engine, dj::cmd::ToDeck{d, dj::cmd::UpdateAnalysis{info}});
  }
}

}  // namespace orv::app
