/*
 * Sets up a library folder and a catalog database on disk, then lets tests arrange and inspect
 * both without going through the commands under test. The constructor creates the tables that the
 * row and query helpers rely on. Each of those helpers opens its own connection for a single call,
 * so it reads what has been committed to the file and holds nothing open between commands. Files
 * and rows are independent: putting a file adds no row, and adding a row creates no file.
 */
#include "app/library_command_fixture.hpp"

#include <fstream>
#include <iterator>

#include "app/commands/library.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "catalog/song_writes.hpp"

namespace orv::testing {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT returns from the function, which a constructor does not allow; a
// failed setup is recorded and the test body still runs.
LibraryCommands::LibraryCommands() : library_(data_dir() / "Karaoke") {
  app::register_library_commands(registry());
  fs::create_directories(library_);
  auto conn = catalog::open_connection(db_path());
  EXPECT_TRUE(conn.has_value());
  if (conn) {
    EXPECT_TRUE(catalog::init_catalog_db(*conn).has_value());
    EXPECT_TRUE(catalog::ensure_app_settings_table(*conn).has_value());
  }
}

// Runs before the base fixture is destroyed, so the watcher state and the sink still exist.
LibraryCommands::~LibraryCommands() {
  // A watcher started by a test reports to the fixture's sink: stop it first.
  watcher().lock()->watcher.reset();
}

// An existing file is replaced. The temporary stream closes at the end of its statement, so the
// bytes are written out before the path is returned.
fs::path LibraryCommands::put(const std::string& rel, const std::string& bytes) {
  const fs::path p = library_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  return p;
}

// The fixed default time keeps the archive's time stamp the same from run to run.
fs::path LibraryCommands::put_good_zip(const std::string& rel) {
  const fs::path p = library_ / rel;
  fs::create_directories(p.parent_path());
  auto written =
      zip::write_zip_file(p, {{"song.mp3", "audio"}, {"song.cdg", "graphics"}}, SysTime{});
  EXPECT_TRUE(written.has_value()) << written.error();
  return p;
}

// The id is read back by file path, so it is found whether the row was inserted or updated; -1
// means no row has that path. For "Pop/a.mp3" the file name becomes "a.mp3".
std::int64_t LibraryCommands::add_song(const SongRow& row) {
  catalog::ScannedSong s;
  s.artist = row.artist;
  s.title = row.title;
  s.manufacturer_code = row.code;
  s.disk_number = row.disc;
  s.track_number = row.track;
  s.filepath = row.filepath;
  s.filename = fs::path(row.filepath).filename().string();
  s.format = row.format;
  s.cdg_path = row.cdg_path;
  s.file_size = 1;
  auto conn = connection();
  auto written = catalog::upsert_song(conn, s);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
  SQLite::Statement st(conn, "SELECT id FROM songs WHERE filepath = ?");
  st.bind(1, row.filepath);
  return st.executeStep() ? st.getColumn(0).getInt64() : -1;
}

// The temporary lock lasts until the end of the statement, so the assignment is made under it. An
// empty optional clears the folder.
void LibraryCommands::record_library(const std::optional<fs::path>& folder) {
  watcher().lock()->library_path = folder;
}

// Throws because there is no connection to return on failure; the test framework reports the
// exception as a failed test.
catalog::Connection LibraryCommands::connection() {
  auto conn = catalog::open_connection(db_path());
  if (!conn) throw std::runtime_error(conn.error().message);
  return std::move(*conn);
}

// Reads the first column of the first row. Having no row throws, so it can't be mistaken for a
// stored 0.
std::int64_t LibraryCommands::q_int(const std::string& sql) {
  auto conn = connection();
  SQLite::Statement st(conn, sql);
  if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
  return st.getColumn(0).getInt64();
}

std::string LibraryCommands::q_text(const std::string& sql) {
  auto conn = connection();
  SQLite::Statement st(conn, sql);
  if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
  return st.getColumn(0).getString();
}

// Unlike the single-value helpers, no rows is a valid answer here and gives an empty vector. The
// order is whatever the SQL asks for.
std::vector<std::string> LibraryCommands::q_texts(const std::string& sql) {
  auto conn = connection();
  SQLite::Statement st(conn, sql);
  std::vector<std::string> out;
  while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  return out;
}

nlohmann::ordered_json LibraryCommands::ok_with(std::string_view name,
                                                const nlohmann::ordered_json& args) {
  return ok(name, args.dump());
}

std::string LibraryCommands::error_with(std::string_view name, const nlohmann::ordered_json& args) {
  return error(name, args.dump());
}

// A missing file and an empty one give the same result, so a test that cares must check existence
// separately.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orv::testing
