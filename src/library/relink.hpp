#pragma once
// Relinking a library that moved: a random sample of the catalog's library-relative paths is
// looked for under the new folder before the catalog is pointed at it. Reads only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"

namespace orv::library {

struct RelinkSummary {
  std::int64_t sampled = 0;  // catalogued relative paths tested
  std::int64_t matched = 0;  // of them, files found under the new folder
  bool operator==(const RelinkSummary&) const = default;
};
// {"sampled", "matched"}
void to_json(nlohmann::ordered_json& j, const RelinkSummary& summary);

inline constexpr std::int64_t kRelinkSampleSize = 500;

// The location of a stored path under `root`: the path split at every '/' and '\', empty pieces
// dropped, the pieces appended one by one.
std::filesystem::path relinked_location(const std::filesystem::path& root, std::string_view stored);

// Samples up to 500 relative paths (the database's own text when that fails), then checks that
// `new_root` is a folder ("Not a reachable folder: {}") and counts the sampled paths that are
// files under it. A sample none of whose files is there is refused with the advice text.
std::expected<RelinkSummary, std::string> probe_relink_root(catalog::Connection& db,
                                                            std::string_view new_root);

}  // namespace orv::library
