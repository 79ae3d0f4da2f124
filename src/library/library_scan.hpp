#pragma once
// The full library scan: walks the karaoke folder, writes new and changed media files into the
// catalog in one transaction, and prunes rows of files that are gone unless the folder looks
// like the wrong one. Reports "scan-progress" events as it goes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "catalog/error.hpp"
#include "core/events.hpp"
#include "core/stop_flag.hpp"
#include "library/dir_walk.hpp"

namespace orv::library {

struct ScanSummary {
  std::uint64_t songs_imported = 0;
  std::int64_t total_songs = 0;
  std::optional<std::string> warning;  // why the prune was refused
  bool operator==(const ScanSummary&) const = default;
};
// {"songs_imported", "total_songs", "warning"}
void to_json(nlohmann::ordered_json& j, const ScanSummary& summary);

// The directory walk a scan uses; `walk_tree_parallel` unless a test hands in another. Its
// listings are the only ones the scan makes: each mp3 is paired with a CD+G entry it reported.
using TreeWalker = std::function<void(const std::filesystem::path& root,
                                      const std::function<void(const WalkEntry&)>& on_entry,
                                      const std::function<void(const WalkError&)>& on_error)>;

// Scans `library_root` into the catalog file at `db_path` on the caller's thread (with a
// parallel parse), on a connection of its own. Errors are the texts the scan command shows.
// Rows under a folder the walk could not read are kept: their files may well still exist.
// A set `stop` ends the scan with kStoppedText, nothing of it written.
std::expected<ScanSummary, std::string> scan_and_import_library(
    EventSink& events, const std::filesystem::path& db_path,
    const std::filesystem::path& library_root, const TreeWalker& walker = {},
    const StopFlag* stop = nullptr);

// Whether the rows of files the walk did not find may be deleted, and the summary's note when
// not: never for an empty folder, nor for one with fewer than half the songs of a catalog of more
// than 20, nor when the catalog could not be counted before the scan.
struct PruneDecision {
  bool prune = false;
  std::optional<std::string> warning;
};
PruneDecision decide_prune(std::size_t found,
                           const std::expected<std::int64_t, catalog::CatalogError>& catalogued);

// Large imports drop the full-text triggers and rebuild the index once at the end.
bool use_bulk_import(std::size_t changed, std::size_t found);

}  // namespace orv::library
