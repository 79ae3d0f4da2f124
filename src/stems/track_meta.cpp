/*
 * Keeps one database row per job with its number, artist, title and saved zip name, and keeps the
 * zip in the library folder named to match. nb_track_meta_upsert cleans the texts, looks up the
 * library folder, then numbers the job, renames the zip and writes the row within one write
 * transaction. The rename cannot be rolled back by the database, so a failed write is answered by
 * renaming back. The retitle hook is called only after the commit.
 */
#include "stems/track_meta.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <map>
#include <system_error>

#include "catalog/init.hpp"
#include "catalog/rename.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "library/unicode_text.hpp"

namespace orv::stems {

namespace fs = std::filesystem;

namespace {

// Covers 0 to 31, and 127 to 159, which is DEL and the C1 controls.
bool is_control(char32_t cp) {
  return cp <= 31 || (cp >= 127 && cp <= 159);
}

// A write transaction taken at its start ("BEGIN IMMEDIATE"), so no other connection can write
// between our reads and our write; rolled back unless committed.
class ImmediateTransaction {
 public:
  // If BEGIN throws, the object was never built, so its destructor does not run and no ROLLBACK is
  // sent.
  explicit ImmediateTransaction(catalog::Connection& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  ~ImmediateTransaction() {
    if (open_) {
      // A destructor that throws during unwinding would end the program, and ROLLBACK can fail
      // when SQLite has already ended the transaction itself.
      try {
        db_.exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
  }
  void commit() {
    db_.exec("COMMIT");
    // Reached only when COMMIT did not throw; after a failed commit the destructor still rolls
    // back.
    open_ = false;
  }

 private:
  catalog::Connection& db_;
  bool open_ = true;
};

// The error_code form makes a missing or unreachable path answer false instead of throwing.
bool meta_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Does nothing when the table exists, so it can run on every open. The primary key on job_id is
// what the ON CONFLICT clause of the upsert relies on.
std::expected<void, std::string> ensure_nb_track_meta_table(catalog::Connection& db) {
  try {
    db.exec(R"(CREATE TABLE IF NOT EXISTS nb_track_meta (
            job_id     TEXT PRIMARY KEY,
            seq        INTEGER NOT NULL,
            artist     TEXT NOT NULL,
            title      TEXT NOT NULL,
            saved_name TEXT
        ))");
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Filters first, then joins the words with single blanks, then cuts dots and blanks off the end: "
// Line1\n Line2 . ." becomes "Line1 Line2". The result can be empty, as for "...", and callers
// must check for that.
std::string nb_clean_name_part(std::string_view text) {
  // Characters kept, with every white-space character turned into one blank.
  std::string kept;
  kept.reserve(text.size());
  library::for_each_code_point(text, [&](char32_t cp) {
    if (catalog::forbidden_in_file_name(cp)) return;
    // Tabs, line breaks and U+0085 are white space here, not controls to drop, so "Line1\nLine2"
    // keeps its two words apart.
    if (library::is_unicode_white_space(cp)) {
      kept.push_back(' ');
      return;
    }
    if (is_control(cp)) return;
    append_utf8(kept, cp);
  });
  std::string out;
  for (const auto piece : library::split_white_space(kept)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string nb_retitle_code(std::int64_t seq) {
  // Four digits are a minimum, not a limit: 7 gives "NB-0007" and 12345 gives "NB-12345".
  return fmt::format("NB-{:04}", seq);
}

std::string nb_track_name(std::int64_t seq, std::string_view artist, std::string_view title) {
  return fmt::format("{} - {} - {}", nb_retitle_code(seq), artist, title);
}

// An unknown job is not an error but an empty optional; the error side is for database failures,
// such as a missing table.
std::expected<std::optional<TrackMetaRow>, std::string> read_track_meta(catalog::Connection& db,
                                                                        std::string_view job_id) {
  try {
    SQLite::Statement q(
        db, "SELECT seq, artist, title, saved_name FROM nb_track_meta WHERE job_id = ?1");
    q.bind(1, std::string(job_id));
    if (!q.executeStep()) return std::optional<TrackMetaRow>();
    TrackMetaRow row;
    row.seq = q.getColumn(0).getInt64();
    row.artist = q.getColumn(1).getString();
    row.title = q.getColumn(2).getString();
    if (!q.getColumn(3).isNull()) row.saved_name = q.getColumn(3).getString();
    return row;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Only updates: an unknown job_id matches no row, adds none and still counts as success.
std::expected<void, std::string> set_track_saved_name(catalog::Connection& db,
                                                      std::string_view job_id,
                                                      std::string_view saved_name) {
  try {
    SQLite::Statement q(db, "UPDATE nb_track_meta SET saved_name = ?2 WHERE job_id = ?1");
    q.bind(1, std::string(job_id));
    q.bind(2, std::string(saved_name));
    q.exec();
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<nlohmann::ordered_json, std::string> nb_track_meta_upsert(
    std::string_view job_id, std::string_view artist_in, std::string_view title_in,
    Guarded<catalog::DbState>& db_state, Guarded<library::LibraryWatcherState>& watcher,
    const UpsertHooks& hooks) {
  // Cleaned before the check, so a text made up only of dots, blanks or dropped characters is
  // refused before the database is opened.
  const std::string artist = nb_clean_name_part(artist_in);
  const std::string title = nb_clean_name_part(title_in);
  if (artist.empty() || title.empty()) return std::unexpected(std::string(kArtistTitleRequired));

  // The lock lasts for this statement only, so it is free again when current_library_root is
  // handed db_state below.
  const fs::path db_path = db_state.lock()->db_path;
  auto opened = catalog::open_catalog_db(db_path);
  if (!opened) return std::unexpected(opened.error());
  catalog::Connection& db = *opened;
  if (auto made = ensure_nb_track_meta_table(db); !made) return std::unexpected(made.error());

  // The library folder is looked up before the write transaction starts: the lookup may open a
  // connection of its own, which must not wait on ours.
  std::optional<fs::path> library_root;
  {
    auto known = read_track_meta(db, job_id);
    if (!known) return std::unexpected(known.error());
    // Without a saved name there is no library zip to rename, so the folder is not looked up.
    if (const auto& meta = *known; meta && meta->saved_name)
      library_root = library::current_library_root(watcher, db_state);
  }

  // Set when the library zip was renamed, so a failed write can put it back.
  std::optional<std::pair<fs::path, fs::path>> moved;
  std::optional<fs::path> library_zip;
  std::int64_t seq = 0;
  std::string name;
  try {
    // Reading the highest number and inserting the next must happen in one write transaction, or
    // two jobs could get the same number.
    ImmediateTransaction tx(db);
    std::optional<std::string> saved_name;
    {
      SQLite::Statement q(db, "SELECT seq, saved_name FROM nb_track_meta WHERE job_id = ?1");
      q.bind(1, std::string(job_id));
      if (q.executeStep()) {
        // A known job keeps its number however often its artist or title changes.
        seq = q.getColumn(0).getInt64();
        if (!q.getColumn(1).isNull()) saved_name = q.getColumn(1).getString();
      } else {
        // An empty table gives 0 + 1 = 1; numbers 1, 2 and 5 give 6, so gaps below the highest are
        // not filled.
        SQLite::Statement next(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM nb_track_meta");
        next.executeStep();
        seq = next.getColumn(0).getInt64();
      }
    }
    // Runs inside the open write transaction, so writes from other connections wait until the hook
    // returns.
    if (hooks.numbered) hooks.numbered(seq);
    name = nb_track_name(seq, artist, title);

    if (saved_name) {
      if (library_root) {
        const fs::path folder = *library_root / kStemLibraryFolder;
        const std::string new_file = name + ".zip";
        const fs::path old_path = folder / *saved_name;
        const fs::path new_path = folder / new_file;
        // When the name is unchanged or the old zip is gone, nothing is renamed and the saved name
        // stays. A failed rename returns from inside the transaction, which rolls it back.
        if (*saved_name != new_file && meta_file_at(old_path)) {
          // Never over another file: a zip already under the new name stays as it is.
          if (auto ec = rename_no_replace_code(old_path, new_path))
            return std::unexpected(
                fmt::format("Could not rename {}: {}", old_path.string(), ec.message()));
          // Noted before the row is written, so the handler below knows what to reverse.
          moved.emplace(old_path, new_path);
          saved_name = new_file;
        }
        // Also set when the name did not change, so saving the same texts again still orders a
        // retitle.
        if (meta_file_at(new_path)) library_zip = new_path;
      }
    }

    // The update part leaves seq out, so a conflict never renumbers a job.
    SQLite::Statement write(db,
                            R"(INSERT INTO nb_track_meta (job_id, seq, artist, title, saved_name)
         VALUES (?1, ?2, ?3, ?4, ?5)
         ON CONFLICT(job_id) DO UPDATE SET
           artist = excluded.artist,
           title = excluded.title,
           saved_name = excluded.saved_name)");
    write.bind(1, std::string(job_id));
    write.bind(2, seq);
    write.bind(3, artist);
    write.bind(4, title);
    if (saved_name) {
      write.bind(5, *saved_name);
    } else {
      // Binding an index without a value stores NULL.
      write.bind(5);
    }
    write.exec();
    // If this or an earlier step throws, tx is destroyed before the handler runs, so the rollback
    // comes first and the zip is moved back after it.
    tx.commit();
  } catch (const std::exception& e) {
    // The row still names the old file: put the zip back under that name.
    if (moved) (void)rename_no_replace_code(moved->second, moved->first);
    return std::unexpected(std::string(e.what()));
  }

  // Runs with the transaction closed, so a slow hook does not hold up other writers.
  if (library_zip && hooks.retitle)
    hooks.retitle(RetitleOrder{*library_zip, artist, title, nb_retitle_code(seq)});
  nlohmann::ordered_json out;
  out["name"] = name;
  out["seq"] = seq;
  return out;
}

std::expected<nlohmann::ordered_json, std::string> nb_track_meta_all(const fs::path& db_path) {
  auto opened = catalog::open_catalog_db(db_path);
  if (!opened) return std::unexpected(opened.error());
  // With the table made first, a new database answers an empty object instead of an error.
  if (auto made = ensure_nb_track_meta_table(*opened); !made) return std::unexpected(made.error());
  try {
    std::map<std::string, nlohmann::ordered_json> rows;  // byte order of the ids
    SQLite::Statement q(*opened, "SELECT job_id, seq, artist, title FROM nb_track_meta");
    while (q.executeStep()) {
      nlohmann::ordered_json row;
      row["artist"] = q.getColumn(2).getString();
      row["seq"] = q.getColumn(1).getInt64();
      row["title"] = q.getColumn(3).getString();
      rows[q.getColumn(0).getString()] = std::move(row);
    }
    // ordered_json keeps insertion order, so filling it from the sorted map gives sorted ids
    // although the query has no ORDER BY.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto& [id, row] : rows) out[id] = std::move(row);
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orv::stems
