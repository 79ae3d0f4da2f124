#include "backup/catalog_check.hpp"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/entry_file.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "catalog/schema.hpp"
#include "catalog/song_queries.hpp"
#include "core/text.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

// Integrity findings kept for the refusal: the first few say what is wrong.
constexpr int kFindings = 3;

// "The backup's catalog database {what} — refusing to restore it", then " ({detail})".
std::unexpected<std::string> refusal(std::string_view what, std::string_view detail = {}) {
  std::string text =
      fmt::format("The backup's catalog database {} \u2014 refusing to restore it", what);
  if (!detail.empty()) text += fmt::format(" ({})", detail);
  return std::unexpected(std::move(text));
}

std::unexpected<std::string> damaged(std::string_view what) {
  return refusal("is damaged", what);
}

std::unexpected<std::string> foreign(std::string_view kind, std::string_view name) {
  return refusal(fmt::format("holds the {} {}, which Orvella does not make", kind, echoed(name)));
}

// Schema code reached from here (triggers, defaults, checks) may call only functions without
// side effects.
void distrust_schema(catalog::Connection& db) {
  sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  db.exec("PRAGMA trusted_schema = OFF");
}

// The integrity check's findings on one line, without the name of the schema they were found in.
std::string findings_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    std::size_t start = 0;
    while (start <= line.size()) {
      std::size_t end = line.find('\n', start);
      if (end == std::string::npos) end = line.size();
      const std::string_view part = std::string_view(line).substr(start, end - start);
      if (!part.empty() && !part.starts_with("*** in database ")) {
        if (!out.empty()) out += "; ";
        out += part;
      }
      start = end + 1;
    }
  }
  return out;
}

// The whole integrity check, not only the quick one: that one does not compare the indexes with
// their tables, and an index that lies makes the first write that uses it fail.
std::optional<std::string> integrity_findings(catalog::Connection& db) {
  SQLite::Statement check(db, fmt::format("PRAGMA integrity_check({})", kFindings));
  std::vector<std::string> lines;
  bool answered = false;
  while (check.executeStep()) {
    answered = true;
    std::string line = check.getColumn(0).getString();
    if (line != "ok") lines.push_back(std::move(line));
  }
  if (!answered) return std::string("the integrity check gave no answer");
  if (lines.empty()) return std::nullopt;
  return findings_text(lines);
}

bool is_own_trigger(std::string_view name, std::string_view table) {
  if (table != "songs") return false;
  for (const auto& t : catalog::schema::kFtsTriggerList)
    if (name == t.name) return true;
  return false;
}

// Views and triggers are code that would run inside the program's own statements: a catalog
// may hold only the full-text triggers, and those are judged once the upgrades have run.
std::expected<void, std::string> check_no_foreign_code(catalog::Connection& db) {
  SQLite::Statement st(db,
                       "SELECT type, name, tbl_name FROM sqlite_master "
                       "WHERE type IN ('view', 'trigger') ORDER BY rowid");
  while (st.executeStep()) {
    const std::string type = st.getColumn(0).getString();
    const std::string name = st.getColumn(1).getString();
    if (type == "view") return foreign("view", name);
    if (!is_own_trigger(name, st.getColumn(2).getString())) return foreign("trigger", name);
  }
  return {};
}

// Everything this build makes in a catalog file, made or upgraded the way its users do it.
std::expected<void, std::string> bring_up(catalog::Connection& db) {
  if (auto r = catalog::init_catalog_db(db); !r) return std::unexpected(r.error().message);
  for (auto ensure : {&catalog::ensure_app_settings_table, &catalog::ensure_performance_history,
                      &catalog::ensure_singer_song_prefs_table, &catalog::ensure_singer_log}) {
    if (auto r = ensure(db); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

// What a catalog holds of tables (in the order they were made, with their columns) and
// triggers. SQLite's own tables and the full-text index's shadow tables are the engine's.
struct Shape {
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  std::map<std::string, std::string> triggers;  // name to stored text
};

Shape shape_of(catalog::Connection& db) {
  std::set<std::string> shadow;
  {
    SQLite::Statement st(db, "SELECT name FROM pragma_table_list WHERE type = 'shadow'");
    while (st.executeStep()) shadow.insert(st.getColumn(0).getString());
  }
  Shape out;
  SQLite::Statement st(db,
                       "SELECT type, name, sql FROM sqlite_master "
                       "WHERE type IN ('table', 'trigger') ORDER BY rowid");
  while (st.executeStep()) {
    const std::string type = st.getColumn(0).getString();
    std::string name = st.getColumn(1).getString();
    if (type == "trigger") {
      out.triggers.emplace(std::move(name), st.getColumn(2).getString());
      continue;
    }
    if (name.starts_with("sqlite_") || shadow.contains(name)) continue;
    auto columns = catalog::table_column_names(db, name);
    if (!columns) throw std::runtime_error(columns.error().message);
    out.tables.emplace_back(std::move(name), std::move(*columns));
  }
  return out;
}

// A catalog this build makes from nothing, read once: what every restored catalog must hold
// once it is brought up to date.
const Shape& new_catalog_shape() {
  static const Shape shape = [] {
    auto db = catalog::open_connection(":memory:");
    if (!db) throw std::runtime_error(db.error().message);
    if (auto r = bring_up(*db); !r) throw std::runtime_error(r.error());
    return shape_of(*db);
  }();
  return shape;
}

std::expected<void, std::string> check_shape(const Shape& have) {
  const Shape& want = new_catalog_shape();
  for (const auto& [table, columns] : want.tables) {
    const auto found = std::find_if(have.tables.begin(), have.tables.end(),
                                    [&](const auto& t) { return t.first == table; });
    if (found == have.tables.end()) return refusal(fmt::format("has no {} table", table));
    for (const std::string& column : columns) {
      if (std::find(found->second.begin(), found->second.end(), column) == found->second.end())
        return refusal(fmt::format("has no column {} in its {} table", column, table));
    }
  }
  for (const auto& [name, text] : have.triggers) {
    const auto own = want.triggers.find(name);
    if (own == want.triggers.end() || own->second != text) return foreign("trigger", name);
  }
  return {};
}

// The full-text index's own check against the songs it indexes: an index that does not match
// them makes the first edit of such a song fail as a malformed database.
std::optional<std::string> fts_findings(catalog::Connection& db) {
  try {
    db.exec("INSERT INTO songs_fts(songs_fts, rank) VALUES('integrity-check', 1)");
    return std::nullopt;
  } catch (const std::exception& e) {
    return fmt::format("its full-text index does not match its songs: {}", e.what());
  }
}

void remove_scratch(const fs::path& scratch) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(fs::path(scratch.string() + suffix), ec);
}

// Brings a scratch copy of `source` up to date as the next start would, and judges the result.
std::expected<void, std::string> check_upgraded_copy(catalog::Connection& source,
                                                     const fs::path& scratch,
                                                     const StopFlag* stop) {
  remove_scratch(scratch);
  struct Removed {
    const fs::path& path;
    ~Removed() { remove_scratch(path); }
  } removed{scratch};
  // The copy is the program's own work, not the backup's: its failure is no finding on the
  // backup.
  auto cannot_check = [](std::string_view why) { return refusal("can't be checked", why); };
  auto opened = catalog::open_connection(scratch);
  if (!opened) return cannot_check(opened.error().message);
  catalog::Connection& copy = *opened;
  catalog::interrupt_on_stop(copy, stop);
  try {
    // In slices, so that the stop is looked at while a large catalog is copied.
    constexpr int kPagesPerStep = 1024;
    SQLite::Backup backup(copy, source);
    int rc = SQLITE_OK;
    while ((rc = backup.executeStep(kPagesPerStep)) == SQLITE_OK) {
      if (stop_requested(stop)) return cannot_check("stopped");
    }
    if (rc != SQLITE_DONE) return cannot_check(sqlite3_errstr(rc));
  } catch (const std::exception& e) {
    return cannot_check(e.what());
  }
  // Run as the next start would run it: the full-text triggers write a virtual table, which a
  // schema that is not trusted may not. The code the backup brought (views, triggers of its own)
  // was refused before this.
  sqlite3_db_config(copy.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (auto up = bring_up(copy); !up) return refusal("can't be brought up to date", up.error());
  if (auto shape = check_shape(shape_of(copy)); !shape) return shape;
  if (auto findings = fts_findings(copy)) return damaged(*findings);
  return {};
}

}  // namespace

catalog::Connection open_backup_catalog(const fs::path& db_file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(db_file, ec);
  catalog::Connection db(ec ? db_file.string() : absolute.string(),
                         SQLite::OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, catalog::kBusyTimeoutMs);
  distrust_schema(db);
  return db;
}

namespace {

std::expected<std::int64_t, std::string> check_catalog(const fs::path& db_file,
                                                       const fs::path& scratch,
                                                       const StopFlag* stop) {
  if (!is_regular_entry(db_file)) return damaged("not a regular file");
  try {
    catalog::Connection db = open_backup_catalog(db_file);
    catalog::interrupt_on_stop(db, stop);
    if (auto findings = integrity_findings(db)) return damaged(*findings);
    const auto songs = catalog::count_songs(db);
    if (!songs) return refusal("has no songs table");
    if (auto code = check_no_foreign_code(db); !code) return std::unexpected(code.error());
    if (auto upgraded = check_upgraded_copy(db, scratch, stop); !upgraded)
      return std::unexpected(upgraded.error());
    return *songs;
  } catch (const std::exception& e) {
    return damaged(e.what());
  }
}

}  // namespace

std::expected<std::int64_t, std::string> check_restorable_catalog(const fs::path& db_file,
                                                                  const fs::path& scratch,
                                                                  const StopFlag* stop) {
  auto checked = check_catalog(db_file, scratch, stop);
  // An interrupted statement reads as a damaged catalog: the finding is the stop's, not the
  // backup's.
  if (!checked && stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  return checked;
}

}  // namespace orv::backup
