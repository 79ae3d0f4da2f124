#pragma once
// The background analysis of break-music files: one "dj-analysis" thread that takes queued files
// one at a time, in queue order, reuses a valid cache row or decodes and analyses the file and
// stores the result, then gives the decks that hold the file the new grid and tells the
// interface ("dj-analysis-ready", or "dj-analysis-failed"). It ends when the queue is empty; the
// next queued file starts a new one.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/dj/dj_host.hpp"
#include "catalog/connection.hpp"
#include "catalog/dj_stores.hpp"
#include "dj/analysis/track_analysis.hpp"
#include "dj/engine/commands.hpp"

namespace orv::app {

// Queues the file unless it is being analysed or already waits, and makes sure a worker runs.
// Never waits for an analysis.
void spawn_analysis_worker(DjHostState& state, std::filesystem::path db_path, std::string filepath);

// Stores a fresh analysis and publishes the stored row (a manual grid kept in the database is
// part of it). The database's text on failure; nothing is published then.
std::expected<void, std::string> store_track_analysis(DjHostState& state, catalog::Connection& db,
                                                      const std::string& filepath,
                                                      std::int64_t file_size, std::int64_t mtime,
                                                      const dj::TrackAnalysis& analysis);

// Gives the decks that hold the file the row's record and emits "dj-analysis-ready".
void apply_analysis_result(DjHostState& state, const std::string& filepath,
                           const catalog::TrackAnalysisRow& row);

// "dj-analysis-ready" with the record's length, grid and key.
void emit_dj_analysis_ready(DjHostState& state, const std::string& filepath,
                            const dj::DeckTrackInfo& info);

// One UpdateAnalysis per deck whose loaded path is the file (deck 0 first); refusals are not
// reported.
void push_analysis_to_decks(DjHostState& state, const std::string& filepath,
                            const std::shared_ptr<const dj::DeckTrackInfo>& info);

}  // namespace orv::app
