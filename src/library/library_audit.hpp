#pragma once
// The library audit: every zip song under the karaoke folder checked for a readable archive
// with its MP3 and CD+G members, each damaged one listed with the reason. Reads only.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace orv::library {

struct AuditIssue {
  std::string filepath;  // library-relative, '/' between folders
  std::string reason;    // the zip probe's problem text
  bool operator==(const AuditIssue&) const = default;
};
// {"filepath", "reason"}
void to_json(nlohmann::ordered_json& j, const AuditIssue& issue);

// Walks the folder (links not followed, unreadable entries skipped, the library's own
// "_quarantine" folder left out) and probes each zip as the walk reaches it, in walk order.
// Fails only with "Library path is not a directory: {}".
std::expected<std::vector<AuditIssue>, std::string> audit_library_zips(
    const std::filesystem::path& library);

}  // namespace orv::library
