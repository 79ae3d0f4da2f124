#pragma once
// The loose-file clean-up: every loose MP3 with its CD+G file beside it becomes one zip song
// (the originals go to the "zipped-originals" reason folder); an MP3 without one goes to
// "no-cdg". Nothing is deleted and the catalog is not touched.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace orv::library {

struct CleanupReport {
  std::vector<std::string> zipped;   // MP3s packed (or, in a dry run, that would be)
  std::vector<std::string> moved;    // MP3s without companion set aside (or would be)
  std::vector<std::string> skipped;  // "{mp3} — {why}"
  std::string moved_dir;             // the "no-cdg" reason folder
  bool dry_run = false;
};
// {"zipped", "moved", "skipped", "moved_dir", "dry_run", "library_path"}
nlohmann::ordered_json cleanup_report_json(const CleanupReport& report,
                                           const std::filesystem::path& library);

// Fails only with "Library path is not a directory: {}"; every per-file failure is reported in
// `skipped` and the run goes on. The MP3 list is taken before anything changes.
std::expected<CleanupReport, std::string> cleanup_loose_files(
    const std::filesystem::path& library, bool dry_run,
    const Clock& clock = SystemClock::instance());

}  // namespace orv::library
