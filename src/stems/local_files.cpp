/*
 * Finds, moves and deletes a job's zip by asking the disk each time: the database supplies only
 * candidate names, and the folder where one of them exists decides whether the job is pending or
 * in the library. nb_job_file_names gathers the names, nb_find_job_file tests them, and
 * nb_locate_job_file joins the two for the pending operations. Adding to the library picks a free
 * name, moves the file and only then records the name. No state is kept in memory between calls.
 */
#include "stems/local_files.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <set>
#include <system_error>

#include "catalog/init.hpp"
#include "core/files.hpp"
#include "stems/client.hpp"
#include "stems/track_meta.hpp"

namespace orv::stems {

namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& p) {
  // With the error code a path that cannot be read counts as no regular file instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Anything at all is there (a broken link too); a state that cannot be read counts as free.
bool taken_path(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Both tables are made here because nb_local_state selects from them directly, and on a new
// database a missing table would fail the statement.
std::expected<catalog::Connection, std::string> open_with_tables(const fs::path& db_path) {
  auto db = catalog::open_catalog_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto made = ensure_nb_track_meta_table(*db); !made) return std::unexpected(made.error());
  if (auto made = ensure_nb_local_files_table(*db); !made) return std::unexpected(made.error());
  return std::move(*db);
}

std::optional<fs::path> stem_folder_of(const std::optional<fs::path>& library_root) {
  if (!library_root) return std::nullopt;
  return nb_stem_library_folder(*library_root);
}

}  // namespace

fs::path nb_pending_folder(const fs::path& db_path) {
  return db_path.parent_path() / kPendingFolder;
}

fs::path nb_stem_library_folder(const fs::path& library_root) {
  return library_root / kStemLibraryFolder;
}

bool is_plain_file_name(std::string_view name) {
  // The length 3 is given because the set ends in NUL: a plain C string would stop there and leave
  // only the two slashes checked.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<void, std::string> ensure_nb_local_files_table(catalog::Connection& db) {
  try {
    // The primary key keeps one row per job, and ON CONFLICT(job_id) in nb_local_files_upsert
    // depends on it.
    db.exec(R"(CREATE TABLE IF NOT EXISTS nb_local_files (
            job_id TEXT PRIMARY KEY,
            name   TEXT NOT NULL
        ))");
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> nb_local_files_upsert(catalog::Connection& db,
                                                       std::string_view job_id,
                                                       std::string_view name) {
  if (auto made = ensure_nb_local_files_table(db); !made) return made;
  try {
    SQLite::Statement q(db, R"(INSERT INTO nb_local_files (job_id, name) VALUES (?1, ?2)
         ON CONFLICT(job_id) DO UPDATE SET name = excluded.name)");
    q.bind(1, std::string(job_id));
    q.bind(2, std::string(name));
    q.exec();
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::vector<std::string>, std::string> nb_job_file_names(catalog::Connection& db,
                                                                       std::string_view job_id) {
  // nb_locate_job_file opens its connection without making the tables, so they are made here
  // before the first read.
  if (auto made = ensure_nb_track_meta_table(db); !made) return std::unexpected(made.error());
  if (auto made = ensure_nb_local_files_table(db); !made) return std::unexpected(made.error());
  std::vector<std::string> names;
  auto meta = read_track_meta(db, job_id);
  if (!meta) return std::unexpected(meta.error());
  // A job without a track record is no error: it is left with its last saved name, or with an
  // empty list, which nb_find_job_file answers as NotFound.
  if (const auto& known = *meta) {
    names.push_back(nb_track_name(known->seq, known->artist, known->title) + ".zip");
    if (const auto& saved = known->saved_name) names.push_back(*saved);
  }
  try {
    SQLite::Statement q(db, "SELECT name FROM nb_local_files WHERE job_id = ?1");
    q.bind(1, std::string(job_id));
    if (q.executeStep()) names.push_back(q.getColumn(0).getString());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return names;
}

NbFileLocation nb_find_job_file(const std::vector<std::string>& candidates,
                                const std::optional<fs::path>& stem_library,
                                const fs::path& pending) {
  using Kind = NbFileLocation::Kind;
  // The library is searched under all the names before the pending folder is looked at, so a job
  // with a zip in both counts as in the library.
  if (stem_library) {
    for (const auto& name : candidates) {
      // A stored name such as "../x.zip" would lead out of the folder once joined, so it is passed
      // over and the next one tried.
      if (!is_plain_file_name(name)) continue;
      if (auto p = *stem_library / name; regular_file_at(p)) return {Kind::Library, p};
    }
  }
  for (const auto& name : candidates) {
    if (!is_plain_file_name(name)) continue;
    if (auto p = pending / name; regular_file_at(p)) return {Kind::Pending, p};
  }
  return {};
}

std::expected<NbFileLocation, std::string> nb_locate_job_file(
    const fs::path& db_path, const std::optional<fs::path>& library_root, std::string_view job_id) {
  auto db = catalog::open_catalog_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto names = nb_job_file_names(*db, job_id);
  if (!names) return std::unexpected(names.error());
  return nb_find_job_file(*names, stem_folder_of(library_root), nb_pending_folder(db_path));
}

std::expected<fs::path, std::string> nb_unique_library_path(const fs::path& folder,
                                                            std::string_view name) {
  const fs::path plain = folder / name;
  // The name is free only at this moment. nb_move_into_library refuses to replace a file that
  // appears there afterwards.
  if (!taken_path(plain)) return plain;
  const auto dot = name.rfind('.');
  // The number goes before the last extension: "a.b.zip" becomes "a.b (2).zip". A leading dot
  // starts no extension, so ".zip" becomes ".zip (2)", just as "track" becomes "track (2)".
  const bool has_ext = dot != std::string_view::npos && dot != 0 && name != "..";
  for (int n = 2; n <= 999; ++n) {
    const std::string numbered =
        has_ext ? fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1))
                : fmt::format("{} ({})", name, n);
    if (auto p = folder / numbered; !taken_path(p)) return p;
  }
  return std::unexpected(
      fmt::format("Could not add {}: every name up to \"({})\" is already taken in {}", name, 999,
                  folder.string()));
}

std::expected<void, std::string> nb_move_into_library(const fs::path& source,
                                                      const fs::path& dest) {
  const fs::path folder = dest.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), ec.message()));
  // Any failed rename goes on to the copy, not only one across drives. When the target exists, the
  // second rename refuses it again and the temporary file is removed.
  if (!rename_no_replace_code(source, dest)) return {};

  // Across drives: copy to a name of our own first, so the library scanner never sees a partial
  // zip under the track's name, and move it into place only when it is whole.
  auto copy_failed = [&](const std::error_code& why) {
    return std::unexpected(fmt::format("Could not copy to {}: {}", dest.string(), why.message()));
  };
  auto tmp = create_exclusive_temp(dest);
  if (!tmp) return copy_failed(tmp.error());
  // The removal has an error code of its own because `why` may refer to `ec`, and reusing that
  // would overwrite the reason before it is reported.
  auto abandon = [&](const std::error_code& why) {
    std::error_code ignored;
    fs::remove(*tmp, ignored);
    return copy_failed(why);
  };
  // The temporary file exists already, so without overwrite_existing the copy would be refused.
  fs::copy_file(source, *tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return abandon(ec);
  if (auto moved = rename_no_replace_code(*tmp, dest)) return abandon(moved);
  // The source goes last, so that any failure before this point leaves the held zip where it was.
  fs::remove(source, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Copied, but could not remove {}: {}", source.string(), ec.message()));
  return {};
}

std::expected<nlohmann::ordered_json, std::string> nb_local_state(
    const fs::path& db_path, const std::optional<fs::path>& library_root) {
  auto db = open_with_tables(db_path);
  if (!db) return std::unexpected(db.error());
  std::set<std::string> jobs;  // byte order
  try {
    // A job may be in one table or in both. The set merges them, and since ordered_json keeps the
    // order of insertion, the set's order becomes that of the answer.
    for (const char* sql :
         {"SELECT job_id FROM nb_track_meta", "SELECT job_id FROM nb_local_files"}) {
      SQLite::Statement q(*db, sql);
      while (q.executeStep()) jobs.insert(q.getColumn(0).getString());
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const auto stem_library = stem_folder_of(library_root);
  const auto pending = nb_pending_folder(db_path);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& job : jobs) {
    auto names = nb_job_file_names(*db, job);
    if (!names) return std::unexpected(names.error());
    switch (nb_find_job_file(*names, stem_library, pending).kind) {
      case NbFileLocation::Kind::Pending:
        out[job] = "pending";
        break;
      case NbFileLocation::Kind::Library:
        out[job] = "library";
        break;
      case NbFileLocation::Kind::NotFound:
        break;
    }
  }
  return out;
}

std::expected<fs::path, std::string> nb_pending_path(const fs::path& db_path,
                                                     const std::optional<fs::path>& library_root,
                                                     std::string_view job_id) {
  auto found = nb_locate_job_file(db_path, library_root, job_id);
  if (!found) return std::unexpected(found.error());
  // A zip already in the library gets the same answer as one that was not found, as neither is
  // waiting for review.
  if (found->kind != NbFileLocation::Kind::Pending)
    return std::unexpected(std::string(kNotHeldForPath));
  return found->path;
}

std::expected<void, std::string> nb_pending_discard(const fs::path& db_path,
                                                    const std::optional<fs::path>& library_root,
                                                    std::string_view job_id) {
  auto found = nb_locate_job_file(db_path, library_root, job_id);
  if (!found) return std::unexpected(found.error());
  // Success with nothing deleted, so a library zip is never removed here and discarding twice is
  // no error.
  if (found->kind != NbFileLocation::Kind::Pending) return {};
  std::error_code ec;
  // A file that vanished since the look-up sets no error code, so that too counts as discarded.
  fs::remove(found->path, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Could not delete {}: {}", found->path.string(), ec.message()));
  return {};
}

std::expected<fs::path, std::string> nb_pending_add_to_library(
    const fs::path& db_path, const std::optional<fs::path>& library_root, std::string_view job_id,
    const Spawner& spawn) {
  if (!library_root) return std::unexpected(std::string(kNoLibraryFolder));
  auto found = nb_locate_job_file(db_path, library_root, job_id);
  if (!found) return std::unexpected(found.error());
  if (found->kind == NbFileLocation::Kind::NotFound)
    return std::unexpected(std::string(kNothingHeld));
  // Adding the same job again answers the same path, with no second move, record or retitle.
  if (found->kind == NbFileLocation::Kind::Library) return found->path;

  const fs::path held = found->path;
  const std::string held_name = held.filename().string();
  if (held_name.empty()) return std::unexpected(std::string("Held file has no name"));

  auto db = catalog::open_catalog_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto made = ensure_nb_track_meta_table(*db); !made) return std::unexpected(made.error());
  auto record = read_track_meta(*db, job_id);
  if (!record) return std::unexpected(record.error());

  const auto& known = *record;
  // The name is built from the track record as it stands now, which may differ from the one the
  // zip was held under. Without a record the held name is kept.
  const std::string library_name =
      known ? nb_track_name(known->seq, known->artist, known->title) + ".zip" : held_name;
  auto dest = nb_unique_library_path(nb_stem_library_folder(*library_root), library_name);
  if (!dest) return std::unexpected(dest.error());
  if (auto moved = nb_move_into_library(held, *dest); !moved) return std::unexpected(moved.error());

  // Taken from the chosen path and not from library_name, because nb_unique_library_path may have
  // added a number.
  const std::string final_name = dest->filename().string();
  // Recorded only after the move has succeeded, so that a failed move leaves the earlier names in
  // place and the held zip can still be found.
  if (auto r = nb_local_files_upsert(*db, job_id, final_name); !r)
    return std::unexpected(r.error());
  if (auto r = set_track_saved_name(*db, job_id, final_name); !r) return std::unexpected(r.error());

  // A retitle needs the artist and title of a track record, and is started only when the file name
  // changed. Without a key it is skipped and the add still succeeds, since the zip is already in
  // place and recorded.
  if (known && final_name != held_name) {
    if (auto key = nb_read_api_key(db_path))
      spawn_retitle(spawn, std::move(*key),
                    {*dest, known->artist, known->title, nb_retitle_code(known->seq)}, "add");
  }
  return *dest;
}

}  // namespace orv::stems
