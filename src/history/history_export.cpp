/*
 * Turns the performance_history table into either CSV text or a new OpenKJ database. Both exports
 * check the destination first, then open the history connection, tie it to the stop flag and read
 * everything they need into memory before creating any output. The CSV goes out as one finished
 * string, while the OpenKJ path collects grouped rows and inserts them into a temporary database
 * that is renamed over the destination. After reading, the stop flag is looked at before the
 * result, so a stop takes precedence over a database error.
 */
#include "history/history_export.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <unordered_map>

#include "catalog/sql.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "history/history_db.hpp"

namespace orv::history {

namespace fs = std::filesystem;
namespace sql = catalog::sql;

namespace {

// One future historySongs row: the performances that share singer, artist and title.
struct Group {
  std::string singer;
  std::string artist;
  std::string title;
  std::int64_t plays = 0;
  std::string lastplay;  // empty: none
};

// Gives nothing for NULL or any type other than TEXT, so numbers and blobs are not converted.
// Taking the byte count along with the pointer keeps text that holds a NUL whole.
std::optional<std::string> text_value(SQLite::Statement& st, int index) {
  SQLite::Column c = st.getColumn(index);
  if (c.getType() != SQLite::TEXT) return std::nullopt;
  return std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes()));
}

std::vector<Group> read_groups(catalog::Connection& db) {
  // NOCASE folds ASCII letters only, and the BINARY minimum picks one spelling per group: "Abba"
  // and "ABBA" form one group written as "ABBA", since 'B' sorts before 'b'. The choice therefore
  // does not depend on row order.
  SQLite::Statement st(
      db,
      "SELECT MIN(singer_name COLLATE BINARY), COALESCE(MIN(artist COLLATE BINARY), ''), "
      "MIN(title COLLATE BINARY), COUNT(*), "
      "MAX(sung_at) FROM performance_history "
      "GROUP BY singer_name COLLATE NOCASE, artist COLLATE NOCASE, "
      "title COLLATE NOCASE");
  std::vector<Group> groups;
  while (st.executeStep()) {
    auto singer = text_value(st, 0), artist = text_value(st, 1), title = text_value(st, 2);
    SQLite::Column count = st.getColumn(3);
    if (!singer || !artist || !title || count.getType() != SQLite::INTEGER) continue;
    // A latest sung_at that is NULL or not text becomes the empty string, which write_openkj
    // stores as NULL.
    groups.push_back(Group{std::move(*singer), std::move(*artist), std::move(*title),
                           count.getInt64(), text_value(st, 4).value_or(std::string())});
  }
  return groups;
}

void write_openkj(catalog::Connection& out, const std::vector<Group>& groups,
                  OpenKjExport& counts) {
  out.exec(std::string(kOpenKjSchema));
  sql::transaction(out, [&] {
    SQLite::Statement singer(out, "INSERT INTO historySingers (name) VALUES (?1)");
    SQLite::Statement song(out,
                           "INSERT INTO historySongs "
                           "(historySinger, filepath, artist, title, songid, plays, lastplay) "
                           "VALUES (?1, ?2, ?3, ?4, '', ?5, ?6)");
    // Keyed by the Unicode lower-cased name because the SQL grouping folds only ASCII. Groups for
    // "ÉMILE" and "émile" arrive separately but share one historySingers row, named after
    // whichever comes first, and each keeps its own songs.
    std::unordered_map<std::string, std::int64_t> ids;
    for (const Group& g : groups) {
      const std::string key = lower_unicode(g.singer);
      auto it = ids.find(key);
      if (it == ids.end()) {
        // SQLite refuses new bindings on a statement that has been stepped, so each reuse starts
        // with a reset.
        singer.reset();
        sql::bind(singer, 1, g.singer);
        singer.exec();
        it = ids.emplace(key, out.getLastInsertRowid()).first;
        ++counts.singers;
      }
      song.reset();
      // The filepath column is NOT NULL but a group carries no path, so one is made up: artist "A"
      // and title "B" give "imported/A - B.zip".
      sql::bind_all(song, it->second, fmt::format("imported/{} - {}.zip", g.artist, g.title),
                    g.artist, g.title, g.plays);
      if (g.lastplay.empty()) {
        // Binds NULL explicitly, because reset keeps old bindings and the previous song's date
        // would otherwise be written here.
        song.bind(6);
      } else {
        sql::bind(song, 6, g.lastplay);
      }
      song.exec();
      ++counts.songs;
    }
  });
}

// The system's words alone ("Not a directory") do not say which file could not be written.
std::string write_failure(const fs::path& dest, const std::error_code& ec) {
  return fmt::format("Could not write {}: {}", echoed(dest.string()), ec.message());
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::expected<std::string, std::string> history_csv_text(catalog::Connection& db,
                                                         std::uint64_t& rows) {
  return database_call([&] {
    SQLite::Statement st(db,
                         "SELECT singer_name, artist, title, sung_at FROM performance_history "
                         "ORDER BY sung_at, singer_name COLLATE NOCASE");
    std::string text = "singer,artist,title,sung_at\n";
    rows = 0;
    while (st.executeStep()) {
      std::optional<std::string> values[4];
      bool readable = true;
      for (int i = 0; i < 4; ++i)
        readable = (values[i] = text_value(st, i)).has_value() && readable;
      // One unreadable value drops the whole line, and the row is not counted, so `rows` matches
      // the data lines in the text.
      if (!readable) continue;
      for (int i = 0; i < 4; ++i) {
        if (i > 0) text.push_back(',');
        text += csv_escape_field(*values[i]);
      }
      text.push_back('\n');
      ++rows;
    }
    return text;
  });
}

std::expected<std::uint64_t, std::string> export_history_csv(const fs::path& db_path,
                                                             const fs::path& dest,
                                                             const OwnFiles& own,
                                                             const StopFlag* stop) {
  if (auto allowed = check_write_destination(own, dest); !allowed)
    return std::unexpected(std::move(allowed.error()));
  auto db = open_history_connection(db_path);
  if (!db) return std::unexpected(std::move(db.error()));
  catalog::interrupt_on_stop(*db, stop);
  std::uint64_t rows = 0;
  auto text = history_csv_text(*db, rows);
  // A query cut short by the stop may come back as a database error; testing the flag first
  // answers kStoppedText instead.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = replace_file_from_exclusive_temp(dest, *text); !written)
    return std::unexpected(write_failure(dest, written.error()));
  return rows;
}

std::expected<OpenKjExport, std::string> export_history_openkj(const fs::path& db_path,
                                                               const fs::path& dest,
                                                               const OwnFiles& own,
                                                               const StopFlag* stop) {
  if (auto allowed = check_write_destination(own, dest); !allowed)
    return std::unexpected(std::move(allowed.error()));
  auto db = open_history_connection(db_path);
  if (!db) return std::unexpected(std::move(db.error()));
  catalog::interrupt_on_stop(*db, stop);
  auto groups = database_call([&] { return read_groups(*db); });
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!groups) return std::unexpected(std::move(groups.error()));

  // The new database is built under a name of its own beside the destination and moved over it
  // only when complete.
  auto tmp = create_exclusive_temp(dest);
  if (!tmp) return std::unexpected(write_failure(dest, tmp.error()));
  // SQLite names its rollback journal after the database file, and a build that fails can leave
  // one behind, so it is removed along with the temporary file.
  fs::path journal = *tmp;
  journal += "-journal";
  OpenKjExport counts;
  // The output connection lives inside this lambda, so it is closed before the file is renamed or
  // removed below.
  auto built = database_call([&] {
    catalog::Connection out(tmp->string(), SQLite::OPEN_READWRITE);
    catalog::interrupt_on_stop(out, stop);
    write_openkj(out, *groups, counts);
  });
  // A stop that arrives after a successful build still discards the result. In that case `built`
  // holds no error, so the flag has to be tested again before built.error() is read.
  if (!built || stop_requested(stop)) {
    remove_quietly(*tmp);
    remove_quietly(journal);
    if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
    return std::unexpected(std::move(built.error()));
  }
  std::error_code ec;
  // Until this rename the destination has not been touched, so every earlier return leaves an
  // existing file there as it was.
  fs::rename(*tmp, dest, ec);
  if (ec) {
    remove_quietly(*tmp);
    return std::unexpected(write_failure(dest, ec));
  }
  return counts;
}

}  // namespace orv::history
