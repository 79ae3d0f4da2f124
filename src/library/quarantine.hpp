#pragma once
// Setting library files aside without ever deleting them: the quarantine folder beside the
// library ("{name} - Quarantine", or "_quarantine" inside a library at a drive root), one
// sub-folder per reason, each file keeping its path relative to the library.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

// The reason's folder; computed only, nothing is created.
std::filesystem::path quarantine_folder(const std::filesystem::path& library,
                                        std::string_view reason);

// Moves `file` (which must lie inside `library`) to the reason folder joined with its
// library-relative path, creating folders on the way. Never replaces anything: an existing
// destination fails with "\"{destination}\" already exists in quarantine". Across volumes the
// file is copied and the source then deleted; a failed copy leaves no partial copy behind.
std::expected<std::filesystem::path, std::string> move_into_quarantine(
    const std::filesystem::path& file, const std::filesystem::path& library,
    const std::filesystem::path& reason_folder);

struct QuarantineOutcome {
  std::vector<std::string> moved;    // the paths as passed
  std::vector<std::string> skipped;  // "{path} — {why}"
};
// {"moved", "skipped"}
void to_json(nlohmann::ordered_json& j, const QuarantineOutcome& o);

// Moves each library-relative path ('/' separated) into the reason's folder, in order, never
// stopping early. Absolute paths and paths with ".." are refused, as are paths no longer on disk.
QuarantineOutcome quarantine_files(const std::filesystem::path& library,
                                   const std::vector<std::string>& relative_paths,
                                   std::string_view reason);

}  // namespace orv::library
