/*
 * Runs one repair pass over the catalog: it sleeps, opens its own connection, initialises the
 * catalog on it and hands the parser from song_name_parser() to the re-parse. Each step that fails
 * is logged and ends the pass with an empty optional, which a caller can tell apart from a pass
 * that updated 0 rows.
 */
#include "library/catalog_reparse.hpp"

#include <thread>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/scan_support.hpp"
#include "core/log.hpp"
#include "library/song_name.hpp"

namespace orv::library {

std::optional<std::int64_t> reparse_catalog_metadata(const std::filesystem::path& db_path,
                                                     std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  auto db = catalog::open_connection(db_path);
  if (!db) {
    log_line("catalog", "Catalog reparse pass could not open DB: " + db.error().message);
    return std::nullopt;
  }
  if (auto r = catalog::init_catalog_db(*db); !r) {
    log_line("catalog", "Catalog reparse pass failed: " + r.error().message);
    return std::nullopt;
  }
  auto updated = catalog::reparse_unparsed_songs(*db, song_name_parser());
  if (!updated) {
    log_line("catalog", "Catalog reparse pass failed: " + updated.error().message);
    return std::nullopt;
  }
  // A pass that updated nothing stays silent but still returns 0.
  if (*updated > 0) {
    logf("catalog", "Catalog: re-parsed {} stale unparsed row(s) with the current parser",
         *updated);
  }
  return *updated;
}

}  // namespace orv::library
