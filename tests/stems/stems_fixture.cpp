/*
 * Sets up a throwaway data folder for tests and gives them short ways to seed and inspect it. The
 * constructor settles the paths, hands the catalog path to the shared database state and points
 * the service address at the fake, but opens no database. The row helpers each open a connection
 * of their own through connect(), which also makes sure the track table exists. Failed setup
 * throws, which fails the test, while the zip and folder readers give an empty result that the
 * test can compare.
 */
#include "stems/stems_fixture.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "stems/track_meta.hpp"
#include "zip/zip_members.hpp"
#include "zip/zip_writer.hpp"

namespace orv::testing {

namespace fs = std::filesystem;

StemsFixture::StemsFixture() {
  std::random_device rd;
  // The random suffix keeps test processes that run at the same time apart; a draw of 255 gives
  // "orv-stems-ff".
  dir = fs::temp_directory_path() / fmt::format("orv-stems-{:x}", rd());
  fs::create_directories(dir);
  // These are paths and nothing more: a test may rely on the database and the library folder being
  // absent until something creates them.
  db_path = dir / "karaoke_catalog.db";
  library = dir / "Karaoke";
  stem_dir = library / "Nimbral";
  pending = dir / "Nimbral Pending";
  db.lock()->db_path = db_path;
  ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1);
}

StemsFixture::~StemsFixture() {
  ::unsetenv("ORVELLA_NIMBRAL_URL");
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the whole test run.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

catalog::Connection StemsFixture::connect() {
  auto c = catalog::open_catalog_db(db_path);
  if (!c) throw std::runtime_error(c.error());
  if (!stems::ensure_nb_track_meta_table(*c)) throw std::runtime_error("nb_track_meta");
  // The move is spelled out because `c` is the wrapper, not the connection, so a plain return of
  // `*c` would ask for a copy.
  return std::move(*c);
}

void StemsFixture::set_key(std::string_view key) {
  auto c = connect();
  if (!catalog::ensure_app_settings_table(c) ||
      !catalog::write_app_setting(c, "nimbral_api_key", key))
    throw std::runtime_error("nimbral_api_key");
}

void StemsFixture::exec(std::string_view sql) {
  connect().exec(std::string(sql));
}

void StemsFixture::add_meta(std::string_view job, long seq, std::string_view artist,
                            std::string_view title, std::string_view saved_name) {
  auto c = connect();
  // No columns are named, so the binds must follow the table's own order: job, number, artist,
  // title, saved name.
  SQLite::Statement q(c, "INSERT INTO nb_track_meta VALUES (?1, ?2, ?3, ?4, ?5)");
  q.bind(1, std::string(job));
  q.bind(2, static_cast<std::int64_t>(seq));
  q.bind(3, std::string(artist));
  q.bind(4, std::string(title));
  if (saved_name.empty()) {
    // Binding an index without a value stores NULL.
    q.bind(5);
  } else {
    q.bind(5, std::string(saved_name));
  }
  q.exec();
}

std::string StemsFixture::meta_row(std::string_view job) {
  auto c = connect();
  SQLite::Statement q(c,
                      "SELECT seq, artist, title, saved_name FROM nb_track_meta WHERE job_id = ?1");
  q.bind(1, std::string(job));
  if (!q.executeStep()) return "none";
  return fmt::format("{}|{}|{}|{}", q.getColumn(0).getInt64(), q.getColumn(1).getString(),
                     q.getColumn(2).getString(),
                     q.getColumn(3).isNull() ? "NULL" : q.getColumn(3).getString());
}

void write_zip(const fs::path& path, const Members& members) {
  fs::create_directories(path.parent_path());
  std::error_code ec;
  fs::remove(path, ec);
  std::vector<zip::ZipInput> inputs;
  for (const auto& [name, bytes] : members) inputs.push_back({name, bytes});
  auto written = zip::write_zip_file(path, inputs, std::chrono::system_clock::now());
  if (!written) throw std::runtime_error(written.error());
}

Members zip_members(const fs::path& path) {
  Members out;
  auto read = zip::read_zip_members(path);
  if (!read) return out;
  for (auto& [name, bytes] : *read) out.emplace_back(name, std::string(bytes.begin(), bytes.end()));
  return out;
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  // For a missing folder the error code is set and the iterator equals the end, so the loop body
  // does not run.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

void write_text(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orv::testing
