/*
 * Counts a visit with a single upsert, run through the batched writer or on a connection opened
 * for the call, and turns its outcome into a health report, since the caller gets no result.
 */
#include "app/commands/singers_visits.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <exception>

#include "core/text.hpp"

namespace orv::app {

namespace {

std::expected<void, std::string> count_visit_on(catalog::Connection& db, const std::string& name) {
  if (auto made = ensure_singer_log(db); !made) return made;
  try {
    // The first visit inserts a row with `times_seen` 1; the next one conflicts on the name and
    // raises it to 2. SQLite does both in one statement, so no separate read is needed.
    // `datetime('now')` is UTC.
    SQLite::Statement upsert(db,
                             "INSERT INTO singer_log (name, last_seen, times_seen) "
                             "VALUES (?1, datetime('now'), 1) "
                             "ON CONFLICT(name) DO UPDATE SET last_seen = datetime('now'), "
                             "times_seen = times_seen + 1");
    upsert.bind(1, name);
    upsert.exec();
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> count_visit(catalog::GroupCommit* writes,
                                             const std::filesystem::path& db_path,
                                             const std::string& name) {
  // Capturing `name` by reference relies on `run` finishing the job before it returns, as its
  // result is the answer here.
  if (writes != nullptr)
    return writes->run([&name](catalog::Connection& db) { return count_visit_on(db, name); });
  auto db = catalog::open_connection(db_path);
  if (!db) return std::unexpected(catalog::display(db.error()));
  return count_visit_on(*db, name);
}

}  // namespace

void record_singer_visit(catalog::GroupCommit* writes, const std::filesystem::path& db_path,
                         std::string_view name, show::SaveHealth* health) {
  const std::string trimmed(trim_unicode(name));
  auto counted = count_visit(writes, db_path, trimmed);
  if (!counted) {
    fmt::print(stderr, "Failed to record singer visit for '{}': {}\n", trimmed, counted.error());
    if (health)
      health->failed(
          fmt::format("the visit of '{}' was not recorded ({})", trimmed, counted.error()));
    return;
  }
  if (health) health->written();
}

}  // namespace orv::app
