/*
 * Walks the library folder, runs the zip probe on each zip file outside the quarantine folder, and
 * returns the problems found under library-relative paths.
 */
#include "library/library_audit.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/text.hpp"
#include "library/dir_walk.hpp"
#include "library/library_paths.hpp"
#include "library/quarantine.hpp"
#include "zip/zip_probe.hpp"

namespace orv::library {

void to_json(nlohmann::ordered_json& j, const AuditIssue& issue) {
  j = nlohmann::ordered_json::object();
  j["filepath"] = issue.filepath;
  j["reason"] = issue.reason;
}

std::expected<std::vector<AuditIssue>, std::string> audit_library_zips(const fs::path& library) {
  std::error_code ec;
  // An error makes this false too, so a missing or unreadable path gives the same message instead
  // of an exception.
  if (!fs::is_directory(library, ec)) {
    return std::unexpected("Library path is not a directory: " + echoed(path_text(library)));
  }
  std::vector<AuditIssue> issues;
  walk_tree(
      library,
      [&](const WalkEntry& e) {
        if (e.type != EntryType::File || lower_extension(e.path) != "zip") return;
        if (in_own_quarantine(library, e.path)) return;
        // An empty result means no problem was found; such songs are not listed.
        if (auto problem = zip::probe_zip_song(e.path)) {
          issues.push_back(AuditIssue{relative_library_path(library, e.path), std::move(*problem)});
        }
      },
      [](const WalkError&) {});
  return issues;
}

}  // namespace orv::library
