/*
 * Finds repeated songs in two ways and turns the results into JSON reports. The exact search reads
 * rows already sorted, so copies of one release arrive side by side and are cut into runs against
 * one remembered key. The near search loads one row per group key and compares titles only within
 * one artist's bucket. Dismissed pairs are stored smaller key first and looked up in that same
 * order, so the two sides must stay in step.
 */
#include "catalog/duplicates.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"

namespace orv::catalog {
namespace {

struct ClusterKey {
  std::string group_key, code, disk, track;
  bool operator==(const ClusterKey&) const = default;
};

ClusterKey cluster_key(const CatalogSong& s) {
  return {make_group_key(s.artist, s.title), s.manufacturer_code, s.disk_number, s.track_number};
}

// Decodes UTF-8 so that edits are counted in code points: a precomposed é against e is one edit
// here but two in bytes. U8_NEXT advances i itself and makes c negative on ill-formed input, which
// is kept as U+FFFD.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

// Levenshtein distance capped at 3: any value above 2 means "too far". Two rows, reused.
class BoundedDistance {
 public:
  // prev_ holds the finished row for the first i - 1 characters of a, cur_ the row being filled.
  // The vectors only grow; entries left from an earlier call are overwritten before they are read.
  int operator()(const std::u32string& a, const std::u32string& b) {
    const std::size_t m = b.size();
    if (prev_.size() < m + 1) {
      prev_.resize(m + 1);
      cur_.resize(m + 1);
    }
    for (std::size_t j = 0; j <= m; ++j) prev_[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
      cur_[0] = static_cast<int>(i);
      int row_min = cur_[0];
      for (std::size_t j = 1; j <= m; ++j) {
        const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
        cur_[j] = std::min({prev_[j] + 1, cur_[j - 1] + 1, prev_[j - 1] + cost});
        row_min = std::min(row_min, cur_[j]);
      }
      // No later cell can be smaller than this row's minimum, so the final distance must exceed 2
      // as well and the remaining rows are skipped.
      if (row_min > 2) return 3;
      std::swap(prev_, cur_);
    }
    return prev_[m];
  }

 private:
  std::vector<int> prev_, cur_;
};

// Reads the comma-separated text of GROUP_CONCAT. A piece that is empty or not a number to its end
// is left out: "3,,4x,5" gives 3 and 5.
std::vector<std::int64_t> parse_ids(std::string_view text) {
  std::vector<std::int64_t> ids;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec == std::errc() && ptr == piece.data() + piece.size() && !piece.empty()) ids.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

// The standard library has no hash for pairs. This one depends on the order of the two keys, so
// lookups must put the smaller key first.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    const std::size_t h = std::hash<std::string>()(p.first);
    return h ^ (std::hash<std::string>()(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const NearDuplicatePair& p) {
  j = nlohmann::ordered_json::object();
  j["artist"] = p.artist;
  j["title_a"] = p.title_a;
  j["title_b"] = p.title_b;
  j["count_a"] = p.count_a;
  j["count_b"] = p.count_b;
  j["ids_a"] = p.ids_a;
  j["ids_b"] = p.ids_b;
}

void to_json(nlohmann::ordered_json& j, const NearDuplicateReport& r) {
  j = nlohmann::ordered_json::object();
  j["total"] = r.total;
  j["pairs"] = r.pairs;
}

std::expected<std::vector<DuplicateCluster>, CatalogError> find_exact_duplicates(Connection& db) {
  return sql::catching([&] {
    static const std::string q = fmt::format(
        "SELECT {} FROM songs WHERE group_key != '' AND manufacturer_code != '' "
        "ORDER BY group_key, manufacturer_code, disk_number, track_number, LENGTH(filepath), id",
        kSongColumns);
    // The sort does the grouping: equal keys must be adjacent, and LENGTH(filepath), then id, puts
    // the keeper at index 0 of its run. Keys A, A, B give one cluster of two, and B is dropped.
    SQLite::Statement st(db, q);
    std::vector<DuplicateCluster> clusters;
    DuplicateCluster run;
    ClusterKey run_key;
    auto close_run = [&] {
      if (run.size() >= 2) clusters.push_back(std::move(run));
      run.clear();
    };
    while (st.executeStep()) {
      CatalogSong song = map_song_row(st);
      ClusterKey key = cluster_key(song);
      if (!run.empty() && !(key == run_key)) close_run();
      run_key = std::move(key);
      run.push_back(std::move(song));
    }
    // No further row arrives to close the last run, so it is closed here.
    close_run();
    return clusters;
  });
}

void to_json(nlohmann::ordered_json& j, const ExactDuplicateReport& r) {
  j = nlohmann::ordered_json::object();
  j["total_clusters"] = r.total_clusters;
  j["total_extra_copies"] = r.total_extra_copies;
  auto clusters = nlohmann::ordered_json::array();
  for (const auto& c : r.clusters) clusters.push_back(serialize_song_list(c));
  j["clusters"] = std::move(clusters);
}

ExactDuplicateReport summarize_exact_duplicates(std::vector<DuplicateCluster> clusters) {
  ExactDuplicateReport report;
  report.total_clusters = clusters.size();
  // Needs non-empty clusters, since size() - 1 is unsigned. Clusters of 3 and 2 songs give 3 extra
  // copies; the sum covers the clusters cut off below too.
  for (const auto& c : clusters) report.total_extra_copies += c.size() - 1;
  if (clusters.size() > kMaxExactDuplicateClusters) clusters.resize(kMaxExactDuplicateClusters);
  report.clusters = std::move(clusters);
  return report;
}

std::vector<std::string> collect_redundant_extra_paths(std::vector<DuplicateCluster> clusters) {
  std::vector<std::string> paths;
  for (auto& cluster : clusters) {
    for (std::size_t i = 1; i < cluster.size(); ++i)
      paths.push_back(std::move(cluster[i].filepath));
  }
  return paths;
}

std::expected<NearDuplicateReport, CatalogError> find_near_duplicates(Connection& db) {
  return sql::catching([&] {
    std::unordered_set<std::pair<std::string, std::string>, PairHash> dismissed;
    {
      SQLite::Statement st(db, "SELECT key_a, key_b FROM near_dupe_dismissals");
      while (st.executeStep()) dismissed.emplace(sql::get_text(st, 0), sql::get_text(st, 1));
    }
    struct Group {
      std::string key, artist, title;
      std::int64_t count;
      std::string ids;
      std::u32string title_part;
    };
    // Buckets hold indices rather than pointers because groups may reallocate as it grows.
    // bucket_order keeps the order in which artists were first seen, which the unordered map does
    // not.
    std::vector<Group> groups;
    std::unordered_map<std::string, std::vector<std::size_t>> buckets;
    std::vector<std::string> bucket_order;
    {
      SQLite::Statement st(db,
                           "SELECT group_key, MIN(artist), MIN(title), COUNT(*), GROUP_CONCAT(id) "
                           "FROM songs WHERE group_key != '' GROUP BY group_key");
      while (st.executeStep()) {
        Group g{sql::get_text(st, 0), sql::get_text(st, 1), sql::get_text(st, 2),
                sql::get_int(st, 3),  sql::get_text(st, 4), {}};
        // Splits at the first separator, so a later one would stay in the title part; a key
        // without any is not compared at all.
        const auto sep = g.key.find(kGroupKeySeparator);
        if (sep == std::string::npos) continue;
        const std::string artist_part = g.key.substr(0, sep);
        g.title_part = code_points(std::string_view(g.key).substr(sep + 1));
        auto [it, fresh] = buckets.try_emplace(artist_part);
        if (fresh) bucket_order.push_back(artist_part);
        it->second.push_back(groups.size());
        groups.push_back(std::move(g));
      }
    }
    std::vector<NearDuplicatePair> pairs;
    BoundedDistance distance;
    for (const auto& artist_part : bucket_order) {
      const auto& members = buckets[artist_part];
      for (std::size_t x = 0; x < members.size(); ++x) {
        const Group& a = groups[members[x]];
        // Very short titles are left out: with four characters, two edits could replace half the
        // title and still pass the limit.
        if (a.title_part.size() < 5) continue;
        for (std::size_t y = x + 1; y < members.size(); ++y) {
          const Group& b = groups[members[y]];
          if (b.title_part.size() < 5) continue;
          const auto la = a.title_part.size(), lb = b.title_part.size();
          // The length difference is a lower bound on the distance: 10 against 7 characters needs
          // at least 3 edits, so the table need not be filled.
          if ((la > lb ? la - lb : lb - la) > 2) continue;
          if (distance(a.title_part, b.title_part) > 2) continue;
          if (!dismissed.empty()) {
            const bool a_first = a.key <= b.key;
            if (dismissed.contains({a_first ? a.key : b.key, a_first ? b.key : a.key})) continue;
          }
          pairs.push_back(
              {a.artist, a.title, b.title, a.count, b.count, parse_ids(a.ids), parse_ids(b.ids)});
        }
      }
    }
    // Sorting comes before the cut below, so the pairs kept are the first in report order; equal
    // artist and title_a keep the order in which they were found.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& l, const auto& r) {
      if (l.artist != r.artist) return l.artist < r.artist;
      return l.title_a < r.title_a;
    });
    NearDuplicateReport report;
    report.total = pairs.size();
    if (pairs.size() > kMaxNearDuplicatePairs) pairs.resize(kMaxNearDuplicatePairs);
    report.pairs = std::move(pairs);
    return report;
  });
}

std::expected<void, CatalogError> dismiss_near_duplicate(Connection& db, std::string_view artist,
                                                         std::string_view title_a,
                                                         std::string_view title_b) {
  // A dismissal hides a pair only if these keys equal the stored group_key values that
  // find_near_duplicates reads, so both must come from the same key rules.
  std::string key_a = make_group_key(artist, title_a);
  std::string key_b = make_group_key(artist, title_b);
  if (key_b < key_a) std::swap(key_a, key_b);
  return sql::catching([&] {
    sql::execute(db, "INSERT OR IGNORE INTO near_dupe_dismissals (key_a, key_b) VALUES (?1, ?2)",
                 key_a, key_b);
  });
}

}  // namespace orv::catalog
