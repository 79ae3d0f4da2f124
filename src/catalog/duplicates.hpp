#pragma once
// Two reports over the catalog: exact duplicates (copies of one release, keeper first) and near
// duplicates (one artist's titles at most two edits apart), minus the host's dismissals.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_song.hpp"
#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

// Copies of one release: equal group key (computed afresh), brand, disc and track. The keeper,
// first, has the shortest path, then the smallest id.
using DuplicateCluster = std::vector<CatalogSong>;

struct NearDuplicatePair {
  std::string artist;
  std::string title_a;
  std::string title_b;
  std::int64_t count_a = 0;
  std::int64_t count_b = 0;
  std::vector<std::int64_t> ids_a;
  std::vector<std::int64_t> ids_b;

  bool operator==(const NearDuplicatePair&) const = default;
};
void to_json(nlohmann::ordered_json& j, const NearDuplicatePair& pair);

struct NearDuplicateReport {
  std::uint64_t total = 0;               // pairs found
  std::vector<NearDuplicatePair> pairs;  // the first kMaxNearDuplicatePairs in report order
};
void to_json(nlohmann::ordered_json& j, const NearDuplicateReport& report);

inline constexpr std::size_t kMaxNearDuplicatePairs = 200;

// The exact-duplicate report: counts over every cluster, the first clusters in report order.
struct ExactDuplicateReport {
  std::uint64_t total_clusters = 0;
  std::uint64_t total_extra_copies = 0;    // copies beyond each cluster's keeper
  std::vector<DuplicateCluster> clusters;  // the first kMaxExactDuplicateClusters
};
// {"total_clusters", "total_extra_copies", "clusters"}
void to_json(nlohmann::ordered_json& j, const ExactDuplicateReport& report);

inline constexpr std::size_t kMaxExactDuplicateClusters = 200;

std::expected<std::vector<DuplicateCluster>, CatalogError> find_exact_duplicates(Connection& db);
ExactDuplicateReport summarize_exact_duplicates(std::vector<DuplicateCluster> clusters);
// The filepath of every member but the keeper, cluster after cluster.
std::vector<std::string> collect_redundant_extra_paths(std::vector<DuplicateCluster> clusters);

std::expected<NearDuplicateReport, CatalogError> find_near_duplicates(Connection& db);

// Records that (artist, title_a) and (artist, title_b) are different songs; stored by their
// group keys, smaller first, so the order of the two titles does not matter.
std::expected<void, CatalogError> dismiss_near_duplicate(Connection& db, std::string_view artist,
                                                         std::string_view title_a,
                                                         std::string_view title_b);

}  // namespace orv::catalog
