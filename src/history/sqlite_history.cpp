/*
 * Reads the singing history out of another program's SQLite file. read_sqlite_history opens the
 * file read-only, ties the stop flag to the connection and picks a reader: the OpenKJ one when
 * both of its tables exist, else a scan that guesses a table and its columns from their names.
 * Both readers treat a query that can't be prepared as an error, but a failure while stepping as
 * the end of the data. That is why the stop flag is looked at again after reading.
 */
#include "history/sqlite_history.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "catalog/sql.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "history/history_db.hpp"

namespace orv::history {

namespace {

namespace sql = catalog::sql;

bool contains(std::string_view name, std::string_view word) {
  return name.find(word) != std::string_view::npos;
}

// This and the other name tests expect lower-case input, which history_columns provides. Short
// words such as "name" must match whole, so that a column like "filename" is not taken for the
// singer.
bool is_singer(std::string_view n) {
  return contains(n, "singer") || n == "handle" || n == "name" || contains(n, "performer");
}
// "song" must match whole, so a "song_id" column is not taken for the title.
bool is_title(std::string_view n) {
  return n == "song" || n == "title" || contains(n, "songtitle") || contains(n, "song_title") ||
         contains(n, "songname");
}
bool is_artist(std::string_view n) {
  return contains(n, "artist");
}
bool is_date(std::string_view n) {
  return (contains(n, "last") && contains(n, "play")) || contains(n, "date") ||
         contains(n, "sung") || n == "time" || n == "timestamp";
}
bool is_count(std::string_view n) {
  return n == "plays" || contains(n, "count") || contains(n, "times");
}

// The value when it is text (ill-formed UTF-8 mended), else none.
std::optional<std::string> text_of(SQLite::Statement& st, int index) {
  // The stored type is checked before the value is read, because SQLite would otherwise convert a
  // number to text on request. Taking the bytes with their length keeps text that contains a zero
  // byte whole.
  SQLite::Column c = st.getColumn(index);
  if (c.getType() != SQLite::TEXT) return std::nullopt;
  return sanitize_utf8(std::string_view(static_cast<const char*>(c.getBlob()),
                                        static_cast<std::size_t>(c.getBytes())));
}

std::string text_or_empty(SQLite::Statement& st, int index) {
  return text_of(st, index).value_or(std::string());
}

// The names come in table order, and a name that can't be read as text still takes its place as an
// empty string. HistoryColumns stores indexes into this list, so no element may be dropped.
std::vector<std::string> column_names(catalog::Connection& db, const std::string& table) {
  // The table-information pragma names the table as an identifier, never as statement text.
  SQLite::Statement st(db, fmt::format("PRAGMA table_info({})", quote_identifier(table)));
  std::vector<std::string> names;
  while (st.executeStep()) names.push_back(text_or_empty(st, 1));
  return names;
}

std::int64_t row_count(catalog::Connection& db, const std::string& table) {
  auto n = database_call([&] {
    SQLite::Statement st(db, fmt::format("SELECT COUNT(*) FROM {}", quote_identifier(table)));
    return st.executeStep() ? st.getColumn(0).getInt64() : std::int64_t{0};
  });
  // A table that can't be counted reads as empty, so the scan passes over it instead of failing
  // the import.
  return n ? *n : 0;
}

}  // namespace

// Doubles each inner double quote, as SQL requires: the name a"b becomes "a""b". Identifiers can't
// be bound as parameters, so names taken from the other file must go through here before they
// enter a statement.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Each role keeps the first column that fits, and later ones are ignored. The names Singer, Song,
// Artist, LastPlayed and Plays give singer 0, title 1, artist 2, date 3 and count 4. A role that
// no column fits stays empty.
HistoryColumns history_columns(const std::vector<std::string>& names) {
  HistoryColumns roles;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string n = lower_unicode(names[i]);
    auto take = [&](std::optional<std::size_t>& role, bool fits) {
      if (!role && fits) role = i;
    };
    take(roles.singer, is_singer(n));
    take(roles.title, is_title(n));
    take(roles.artist, is_artist(n));
    take(roles.date, is_date(n));
    take(roles.count, is_count(n));
  }
  return roles;
}

std::expected<catalog::Connection, std::string> open_foreign_database(
    const std::filesystem::path& path) {
  // SQLite opens the path itself: it must be a regular file first, so a FIFO or a device never
  // holds the import's thread (core/regular_file.hpp).
  // (A missing file or a folder is SQLite's to describe.)
  if (auto checked = check_regular_file(path);
      !checked && checked.error() == FileKindError::not_regular)
    return std::unexpected(fmt::format("Could not open database: {}", not_regular_file_text(path)));
  try {
    // The error code form doesn't throw; if the absolute path can't be worked out, the path is
    // used as given.
    std::error_code ec;
    // An absolute name never reads as a "file:" URI.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Read-only mode also keeps SQLite from creating an empty database when the file is missing,
    // so a mistyped path is an error.
    catalog::Connection db(ec ? path.string() : absolute.string(), SQLite::OPEN_READONLY);
    sqlite3* handle = db.getHandle();
    // Nothing in the other host's schema (views, triggers, defaults) may call functions with
    // side effects, and the file cannot be changed through this connection even by accident.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    db.exec("PRAGMA trusted_schema = OFF");
    // A second barrier beside the read-only open: SQLite refuses statements that would change the
    // database.
    db.exec("PRAGMA query_only = ON");
    return db;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Could not open database: {}", e.what()));
  }
}

// The join drops songs whose singer row is gone. Null artist, title and date become empty text and
// a null play count becomes 1, so these rows pass the type check below; a null singer name is not
// replaced, and its row is skipped.
std::expected<std::vector<ImportedPlay>, std::string> read_openkj_history_db(
    catalog::Connection& db) {
  std::optional<SQLite::Statement> st;
  try {
    // Preparing has its own try block because a failure here means the tables lack the expected
    // columns, which is an error for the user and not an early end of the data.
    st.emplace(db,
               "SELECT s.name, COALESCE(h.artist, ''), COALESCE(h.title, ''), "
               "COALESCE(h.lastplay, ''), COALESCE(h.plays, 1) "
               "FROM historySongs h JOIN historySingers s ON s.id = h.historySinger");
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Unrecognized OpenKJ schema: {}", e.what()));
  }
  std::vector<ImportedPlay> plays;
  try {
    while (st->executeStep()) {
      auto singer = text_of(*st, 0), artist = text_of(*st, 1), title = text_of(*st, 2),
           lastplay = text_of(*st, 3);
      SQLite::Column count = st->getColumn(4);
      // A row whose values are not of these types is left out.
      if (!singer || !artist || !title || !lastplay || count.getType() != SQLite::INTEGER) continue;
      plays.push_back(ImportedPlay{std::move(*singer), std::move(*artist), std::move(*title),
                                   std::move(*lastplay), count.getInt64()});
    }
  } catch (const std::exception&) {
    // A row that cannot be stepped ends the reading; what came before stays.
  }
  return plays;
}

// Picks the fullest table that has both a singer and a title column. Success with an empty
// optional means that no table fits, which the caller turns into its own message.
std::expected<std::optional<HostTableRead>, std::string> import_host_history_db(
    catalog::Connection& db) {
  auto tables = database_call([&] {
    SQLite::Statement st(db,
                         "SELECT name FROM sqlite_master "
                         "WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    return read_rows(st, [](SQLite::Statement& r) { return sql::get_text(r, 0); });
  });
  if (!tables) return std::unexpected(std::move(tables.error()));

  struct Chosen {
    std::string table;
    std::vector<std::string> names;
    HistoryColumns roles;
    std::int64_t rows = 0;
  };
  std::optional<Chosen> chosen;
  for (const auto& table : *tables) {
    auto names = database_call([&] { return column_names(db, table); });
    // Unlike a failed count, columns that can't be listed end the whole import.
    if (!names) return std::unexpected(std::move(names.error()));
    const HistoryColumns roles = history_columns(*names);
    if (!roles.singer || !roles.title) continue;
    const std::int64_t rows = row_count(db, table);
    // The strict comparison keeps the earlier table on a tie: of tables with 40, 120 and 120 rows,
    // the second is chosen. Empty tables are never chosen.
    if (rows > 0 && (!chosen || rows > chosen->rows))
      chosen = Chosen{table, std::move(*names), roles, rows};
  }
  if (!chosen) return std::optional<HostTableRead>();

  // A missing role becomes a constant, so the query has five columns in fixed places whatever the
  // table offers.
  auto column = [&](const std::optional<std::size_t>& at, const char* otherwise) {
    return at ? quote_identifier(chosen->names[*at]) : std::string(otherwise);
  };
  // A table log with only the columns Singer and Song gives SELECT "Singer", '', "Song", '', 1
  // FROM "log".
  const std::string query =
      fmt::format("SELECT {}, {}, {}, {}, {} FROM {}", column(chosen->roles.singer, "''"),
                  column(chosen->roles.artist, "''"), column(chosen->roles.title, "''"),
                  column(chosen->roles.date, "''"), column(chosen->roles.count, "1"),
                  quote_identifier(chosen->table));
  std::optional<SQLite::Statement> st;
  try {
    st.emplace(db, query);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  HostTableRead read{{}, chosen->table};
  try {
    while (st->executeStep()) {
      SQLite::Column count = st->getColumn(4);
      // More lenient than the OpenKJ reader: a value that isn't text is read as empty and a count
      // that isn't an integer as 1, and the row is kept.
      read.plays.push_back(ImportedPlay{text_or_empty(*st, 0), text_or_empty(*st, 1),
                                        text_or_empty(*st, 2), text_or_empty(*st, 3),
                                        count.getType() == SQLite::INTEGER ? count.getInt64() : 1});
    }
  } catch (const std::exception&) {
    // A failure while stepping ends the list with the rows read so far.
  }
  return std::optional<HostTableRead>(std::move(read));
}

namespace {

// OpenKJ's layout when both of its tables are there, else the scan.
std::expected<HistoryRead, std::string> read_opened_history(catalog::Connection& db) {
  // The names are compared exactly, so the count is 2 only when both tables exist under these
  // spellings.
  auto openkj = database_call([&] {
    return sql::query_int(db,
                          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                          "AND name IN ('historySingers', 'historySongs')");
  });
  if (!openkj) return std::unexpected(std::move(openkj.error()));
  // Once both tables are found there is no falling back to the scan: columns that don't fit are
  // reported as an error.
  if (*openkj == 2) {
    auto plays = read_openkj_history_db(db);
    if (!plays) return std::unexpected(std::move(plays.error()));
    return HistoryRead{std::move(*plays), "OpenKJ history database"};
  }
  auto scanned = import_host_history_db(db);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  auto& found = *scanned;
  if (!found) return std::unexpected(std::string(kNoHistoryTable));
  return HistoryRead{std::move(found->plays),
                     fmt::format("SQLite database (table \"{}\")", found->table)};
}

}  // namespace

std::expected<HistoryRead, std::string> read_sqlite_history(const std::filesystem::path& path,
                                                            const StopFlag* stop) {
  auto db = open_foreign_database(path);
  if (!db) return std::unexpected(std::move(db.error()));
  // Set before the first query, so a stop can break into a long scan or count and not just wait
  // for it to finish.
  catalog::interrupt_on_stop(*db, stop);
  auto read = read_opened_history(*db);
  // Must come before the result is used. Since the readers swallow stepping failures, an
  // interrupted read can look like a success with a shortened list, and this check replaces it
  // with the stopped text.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  return read;
}

}  // namespace orv::history
