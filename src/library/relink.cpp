/*
 * Judges whether a folder holds the catalogued library by looking for a sample of the stored paths
 * in it. Each sampled path is rebuilt under the new root by relinked_location and counted when a
 * regular file is there. The counts go back to the caller, which has to do the relinking itself.
 */
#include "library/relink.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "catalog/library_queries.hpp"
#include "core/text.hpp"

namespace orv::library {

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const RelinkSummary& s) {
  j = nlohmann::ordered_json::object();
  j["sampled"] = s.sampled;
  j["matched"] = s.matched;
}

// Splitting at both separators lets a path stored with backslashes work here: "Rock\Abba//x.zip"
// under "/mnt/k" becomes "/mnt/k/Rock/Abba/x.zip". Dropping empty pieces also keeps a leading
// slash from replacing the root.
fs::path relinked_location(const fs::path& root, std::string_view stored) {
  fs::path out = root;
  std::size_t start = 0;
  while (start <= stored.size()) {
    const std::size_t end = stored.find_first_of("/\\", start);
    const std::string_view piece = stored.substr(start, end - start);
    if (!piece.empty()) out /= std::string(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::expected<RelinkSummary, std::string> probe_relink_root(catalog::Connection& db,
                                                            std::string_view new_root) {
  auto sample = catalog::sample_relative_filepaths(db, kRelinkSampleSize);
  if (!sample) return std::unexpected(sample.error().message);
  const fs::path root{std::string(new_root)};
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return std::unexpected(fmt::format("Not a reachable folder: {}", echoed(new_root)));
  }
  RelinkSummary summary;
  summary.sampled = static_cast<std::int64_t>(sample->size());
  // With no paths to test there is nothing to disprove the folder, so 0 of 0 is a success.
  if (sample->empty()) return summary;
  for (const auto& stored : *sample) {
    // An error while looking, such as a denied folder, counts as a miss and does not end the
    // probe.
    if (fs::is_regular_file(relinked_location(root, stored), ec)) ++summary.matched;
  }
  // A single hit is enough; 1 of 500 is accepted, and the caller can weigh the counts.
  if (summary.matched == 0) {
    return std::unexpected(fmt::format(
        "That folder contains none of your catalog's files ({} checked) \u2014 it doesn't look "
        "like your karaoke library. Pick the folder that holds the same files you scanned, or "
        "run a fresh scan if the library really is new.",
        summary.sampled));
  }
  return summary;
}

}  // namespace orv::library
