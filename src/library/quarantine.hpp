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

// The folder that holds the reason folders: "{name} - Quarantine" beside the library, or
// "_quarantine" inside a library that has no parent. Computed only, nothing is created.
std::filesystem::path quarantine_root(const std::filesystem::path& library);
// The reason's folder inside it; computed only.
std::filesystem::path quarantine_folder(const std::filesystem::path& library,
                                        std::string_view reason);

inline constexpr std::string_view kInsideQuarantineName = "_quarantine";
// True for a path in the library's own "_quarantine" folder (where a library without a parent
// keeps its quarantine). The audit and the clean-up never look inside it, so set-aside files are
// not audited, zipped or nested again on every run.
bool in_own_quarantine(const std::filesystem::path& library, const std::filesystem::path& path);

// Moves `file` (which must lie inside `library`, also once the links of its folders are
// followed) to the reason folder joined with its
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

// Why a relative path is refused; each goes into `skipped` as "{path} — {text}".
inline constexpr std::string_view kAbsolutePath = "the path must be relative to the library folder";
inline constexpr std::string_view kEmptyPathPart = "the path has an empty, \".\" or \"..\" part";
inline constexpr std::string_view kOutsidePath = "the path leads outside the library folder";
inline constexpr std::string_view kAlreadyQuarantined = "the file is already in quarantine";

// Moves each library-relative path ('/' separated) into the reason's folder, in order, never
// stopping early. A path is refused when it is absolute, has an empty, "." or ".." part, leads
// outside the library (through a link among its folders too) or into the library's own
// quarantine folder; so is a path no longer on disk.
QuarantineOutcome quarantine_files(const std::filesystem::path& library,
                                   const std::vector<std::string>& relative_paths,
                                   std::string_view reason);

}  // namespace orv::library
