/*
 * Runs SELECTs over songs and manufacturer_pref and shapes the rows into reports, lists and single
 * answers, with to_json giving the reports their output form. Counting and ordering are left to
 * SQL except for artist spellings, which are clustered in C++ because their key comes from
 * normalize_group_key_part. Each query runs inside sql::catching, so a database failure comes back
 * as an error, while a lookup without a match succeeds with an empty optional. A version_group_id
 * above 0 marks a song as belonging to a group, and the group queries filter on that.
 */
#include "catalog/library_queries.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "core/text.hpp"

namespace orv::catalog {

void to_json(nlohmann::ordered_json& j, const LibraryStats& s) {
  j = nlohmann::ordered_json::object();
  j["total_songs"] = s.total_songs;
  j["unparsed"] = s.unparsed;
  j["duplicate_groups"] = s.duplicate_groups;
  j["distinct_artists"] = s.distinct_artists;
  // Starting from array() makes an empty list come out as [] rather than null. Each brand is a
  // two-element array such as ["AB", 12], which keeps the order of the query.
  auto brands = nlohmann::ordered_json::array();
  for (const auto& [code, count] : s.brands) brands.push_back({code, count});
  j["brands"] = std::move(brands);
}

void to_json(nlohmann::ordered_json& j, const ManufacturerPref& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["manufacturer_code"] = p.manufacturer_code;
  j["preference_order"] = p.preference_order;
}

void to_json(nlohmann::ordered_json& j, const VersionGroupSummary& g) {
  j = nlohmann::ordered_json::object();
  j["version_group_id"] = g.version_group_id;
  j["artist"] = g.artist;
  j["title"] = g.title;
}

// A cluster is written as an object whose variants key holds [artist, count] pairs. total may be
// larger than the number of clusters written.
void to_json(nlohmann::ordered_json& j, const ArtistVariantReport& r) {
  j = nlohmann::ordered_json::object();
  j["total"] = r.total;
  auto clusters = nlohmann::ordered_json::array();
  for (const auto& c : r.clusters) {
    auto variants = nlohmann::ordered_json::array();
    for (const auto& [artist, count] : c.variants) variants.push_back({artist, count});
    nlohmann::ordered_json cluster = nlohmann::ordered_json::object();
    cluster["variants"] = std::move(variants);
    clusters.push_back(std::move(cluster));
  }
  j["clusters"] = std::move(clusters);
}

std::expected<LibraryStats, CatalogError> get_library_stats(Connection& db) {
  return sql::catching([&] {
    LibraryStats s;
    {
      // One pass over songs yields all four totals. COUNT(DISTINCT ...) ignores NULL, and a CASE
      // without ELSE gives NULL, so group ids 0, 0, 7, 7, 9 count as 2 groups. For artists, TRIM
      // only decides whether a name is blank; what is counted is the spelling as stored.
      SQLite::Statement st(
          db,
          "SELECT COUNT(*), COUNT(*) FILTER (WHERE TRIM(artist) = '' OR TRIM(title) = ''), "
          "COUNT(DISTINCT CASE WHEN version_group_id > 0 THEN version_group_id END), "
          "COUNT(DISTINCT CASE WHEN TRIM(artist) != '' THEN artist END) FROM songs");
      // An aggregate without GROUP BY returns one row even for an empty table, so having no row
      // here is a failure and not an empty library.
      if (!st.executeStep()) sql::fail_db(std::string(kNoRows));
      s.total_songs = sql::get_int(st, 0);
      s.unparsed = sql::get_int(st, 1);
      s.duplicate_groups = sql::get_int(st, 2);
      s.distinct_artists = sql::get_int(st, 3);
    }
    SQLite::Statement st(db,
                         "SELECT manufacturer_code, COUNT(*) FROM songs WHERE manufacturer_code "
                         "!= '' GROUP BY manufacturer_code ORDER BY COUNT(*) DESC, "
                         "manufacturer_code");
    while (st.executeStep()) s.brands.emplace_back(sql::get_text(st, 0), sql::get_int(st, 1));
    return s;
  });
}

std::expected<std::vector<CatalogSong>, CatalogError> get_unparsed_songs(Connection& db) {
  return sql::catching([&] {
    // The text depends only on constants, so it is formatted on the first call and kept for later
    // ones.
    static const std::string q = fmt::format(
        "SELECT {} FROM songs WHERE TRIM(artist) = '' OR TRIM(title) = '' "
        "ORDER BY filename COLLATE NOCASE",
        kSongColumns);
    SQLite::Statement st(db, q);
    return read_songs(st);
  });
}

std::expected<std::vector<std::string>, CatalogError> sample_relative_filepaths(
    Connection& db, std::int64_t limit) {
  return sql::catching([&] {
    // LIMIT applies before the loop below drops rows, so the result can be shorter than limit: 500
    // drawn rows with 120 absolute paths among them give at most 380. SQLite reads a negative
    // limit as no limit.
    SQLite::Statement st(db, "SELECT filepath FROM songs ORDER BY RANDOM() LIMIT ?");
    sql::bind(st, 1, limit);
    std::vector<std::string> out;
    while (st.executeStep()) {
      const SQLite::Column c = st.getColumn(0);
      if (c.getType() != SQLite::TEXT) continue;
      std::string p = c.getString();
      // The UTF-8 check stands first so that no path object is built from invalid bytes.
      if (!orv::is_valid_utf8(p) || std::filesystem::path(p).is_absolute()) continue;
      out.push_back(std::move(p));
    }
    return out;
  });
}

std::expected<std::optional<std::int64_t>, CatalogError> find_song_id_by_title(
    Connection& db, std::string_view artist, std::string_view title) {
  // The return type is spelled out because the lambda returns both nullopt and an integer, from
  // which no common type can be deduced.
  return sql::catching([&]() -> std::optional<std::int64_t> {
    // Sorting is_default_version downwards puts 1 before 0, and the lowest id settles ties: with
    // id 4 not default and id 9 default, the answer is 9. NOCASE folds only ASCII letters, so É
    // and é stay different.
    SQLite::Statement st(db,
                         "SELECT id FROM songs WHERE artist = ?1 COLLATE NOCASE AND title = ?2 "
                         "COLLATE NOCASE ORDER BY is_default_version DESC, id LIMIT 1");
    sql::bind_all(st, orv::trim_unicode(artist), orv::trim_unicode(title));
    if (!st.executeStep()) return std::nullopt;
    return sql::get_int(st, 0);
  });
}

std::expected<std::optional<SongCopy>, CatalogError> find_other_copy(Connection& db,
                                                                     std::string_view artist,
                                                                     std::string_view title) {
  return sql::catching([&]() -> std::optional<SongCopy> {
    // Unlike find_song_id_by_title, the arguments are bound untrimmed, to match stored values as
    // they are. No row is excluded, so a caller that wants a different copy has to remove its own
    // song from the table first.
    SQLite::Statement st(db,
                         "SELECT filepath, artist, title FROM songs WHERE artist = ?1 COLLATE "
                         "NOCASE AND title = ?2 COLLATE NOCASE ORDER BY is_default_version DESC, "
                         "id LIMIT 1");
    sql::bind_all(st, artist, title);
    if (!st.executeStep()) return std::nullopt;
    return SongCopy{sql::get_text(st, 0), sql::get_text(st, 1), sql::get_text(st, 2)};
  });
}

std::expected<std::vector<ManufacturerPref>, CatalogError> list_manufacturer_prefs(Connection& db) {
  return sql::catching([&] {
    SQLite::Statement st(db,
                         "SELECT id, manufacturer_code, preference_order FROM manufacturer_pref "
                         "ORDER BY preference_order");
    std::vector<ManufacturerPref> out;
    while (st.executeStep())
      out.push_back({sql::get_int(st, 0), sql::get_text(st, 1), sql::get_int(st, 2)});
    return out;
  });
}

std::expected<std::vector<std::pair<std::int64_t, std::int64_t>>, CatalogError>
count_version_members(Connection& db, const std::vector<std::int64_t>& group_ids) {
  return sql::catching([&] {
    SQLite::Statement st(db, "SELECT COUNT(*) FROM songs WHERE version_group_id = ?");
    std::unordered_set<std::int64_t> seen;
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t id : group_ids) {
      // insert reports false for an id already seen, so 7, 0, 3, 7 gives entries for 7 and then 3.
      // A positive id that no song uses stays in the result with a count of 0.
      if (id <= 0 || !seen.insert(id).second) continue;
      sql::bind(st, 1, id);
      if (!st.executeStep()) sql::fail_db(std::string(kNoRows));
      out.emplace_back(id, sql::get_int(st, 0));
      st.reset();
    }
    return out;
  });
}

std::expected<std::vector<VersionGroupSummary>, CatalogError> list_version_groups(Connection& db) {
  return sql::catching([&] {
    // The two minima are taken separately, so the pair need not come from one song: members (A, Z)
    // and (B, Y) are listed as A, Y.
    SQLite::Statement st(db,
                         "SELECT version_group_id, MIN(artist), MIN(title) FROM songs "
                         "WHERE version_group_id > 0 GROUP BY version_group_id "
                         "ORDER BY MIN(artist) COLLATE NOCASE, MIN(title) COLLATE NOCASE");
    std::vector<VersionGroupSummary> out;
    while (st.executeStep())
      out.push_back({sql::get_int(st, 0), sql::get_text(st, 1), sql::get_text(st, 2)});
    return out;
  });
}

std::expected<ArtistVariantReport, CatalogError> get_artist_variants(Connection& db) {
  return sql::catching([&] {
    // Maps a normalised key to a position in clusters. A position stays valid while the vector
    // grows, where a pointer or reference would not.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<ArtistCluster> clusters;
    SQLite::Statement st(db,
                         "SELECT artist, COUNT(*) FROM songs WHERE TRIM(artist) != '' "
                         "GROUP BY artist");
    while (st.executeStep()) {
      std::string artist = sql::get_text(st, 0);
      const std::int64_t count = sql::get_int(st, 1);
      std::string key = normalize_group_key_part(artist, true);
      // Names that normalise to nothing would otherwise all meet in one cluster, however different
      // they are.
      if (key.empty()) continue;
      // For a new key the stored value is the position that emplace_back fills next; for a known
      // key try_emplace leaves the existing position as it is.
      auto [it, fresh] = index.try_emplace(std::move(key), clusters.size());
      if (fresh) clusters.emplace_back();
      clusters[it->second].variants.emplace_back(std::move(artist), count);
    }
    // An artist with a single spelling is no variant. This also guarantees that front() below has
    // an element, but it shifts positions, so index must not be used from here on.
    std::erase_if(clusters, [](const ArtistCluster& c) { return c.variants.size() < 2; });
    for (auto& c : clusters) {
      // The most used spelling leads, and equal counts fall back to byte order, so the result does
      // not depend on the order in which rows arrived.
      std::sort(c.variants.begin(), c.variants.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
      });
    }
    // Clusters are ordered by their leading spelling, so this has to follow the sort inside each
    // cluster.
    std::sort(clusters.begin(), clusters.end(), [](const ArtistCluster& a, const ArtistCluster& b) {
      return a.variants.front().first < b.variants.front().first;
    });
    ArtistVariantReport report;
    // Taken before the cut: 250 clusters give a total of 250 with 200 of them listed.
    report.total = static_cast<std::int64_t>(clusters.size());
    if (clusters.size() > kMaxArtistClusters) clusters.resize(kMaxArtistClusters);
    report.clusters = std::move(clusters);
    return report;
  });
}

std::expected<std::vector<std::pair<std::string, std::string>>, CatalogError> list_songbook_rows(
    Connection& db) {
  return sql::catching([&] {
    // The default flag reduces a version group to its chosen song. Songs outside a group can carry
    // it too: the repair sets it to 1 when it dissolves a group.
    SQLite::Statement st(db,
                         "SELECT artist, title FROM songs WHERE is_default_version = 1 AND "
                         "TRIM(artist) != '' AND TRIM(title) != '' "
                         "ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE");
    std::vector<std::pair<std::string, std::string>> out;
    while (st.executeStep()) out.emplace_back(sql::get_text(st, 0), sql::get_text(st, 1));
    return out;
  });
}

}  // namespace orv::catalog
