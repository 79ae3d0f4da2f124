/*
 * Sets up a throwaway karaoke catalog and library, wires the singer and request commands over
 * them, and gives tests short calls to drive and inspect the result. Commands go in as JSON text
 * through `app_.answer`, and the helpers that build a show use that same path. Checks then read
 * the live line under its lock, or the one log that both fake host links write to. The constructor
 * prepares folders and tables before it registers commands; the destructor stops the threads
 * before it deletes the folder.
 */
#include "app/request_fixture.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <fstream>

#include "app/commands/requests.hpp"
#include "app/commands/singers.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "library/duration_cache.hpp"
#include "rotation/line.hpp"
#include "show/show_state.hpp"
#include "zip/zip_writer.hpp"

namespace orv::reqtest {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string tag_of(const link::HostMessage& message) {
  return std::string(link::host_message_tag(message));
}

// The result carries its own quotes and escapes, so callers paste it into an argument object
// without adding any: Ann becomes "Ann", and a quote inside a name becomes \".
std::string json_text(std::string_view text) {
  return ordered_json(std::string(text)).dump();
}

namespace {

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "orv-requests-XXXXXX").string();
  // `mkdtemp` replaces the X's inside `pattern` itself, which is why `pattern` is what gets
  // returned.
  const char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return fs::path(pattern);
}

testing::TestAppOptions options(const fs::path& db_path, const fs::path& library) {
  testing::TestAppOptions o;
  o.runtime = app::Runtime::Options{2, 4};
  o.states.show = true;
  o.states.db_path = db_path;
  o.states.library = library;
  o.states.audio = true;
  o.states.break_track = true;
  return o;
}

}  // namespace

// `app_` is built from `db_path_` and `library_`, so the header must keep declaring it after them.
// The clock starts at a fixed 55 × 365 = 20,075 days after its epoch, so times taken from it do
// not depend on the day the tests run.
RequestFixture::RequestFixture()
    : clock_(SysTime{std::chrono::hours(24 * 365 * 55)}),
      dir_(make_temp_dir()),
      library_(dir_ / "Karaoke"),
      db_path_(dir_ / "data" / "karaoke_catalog.db"),
      app_(events_, options(db_path_, library_)) {
  fs::create_directories(library_);
  fs::create_directories(db_path_.parent_path());
  {
    // The connection lives in its own block, so it is closed again before any command is
    // registered. The checks are EXPECT because ASSERT cannot return from a constructor.
    auto conn = catalog::open_connection(db_path_);
    EXPECT_TRUE(conn.has_value());
    if (conn) {
      EXPECT_TRUE(catalog::init_catalog_db(*conn).has_value());
      EXPECT_TRUE(catalog::ensure_app_settings_table(*conn).has_value());
    }
  }

  // The app shares this object with the test, which can set `playing` and read `stops` while
  // commands use it.
  states().manage<app::BreakMusicHost>(break_music_);

  {
    // Both links write to one log under different names, so `sent_tags` can separate them while
    // the log keeps a single order across the two.
    auto s = server().lock();
    s->lan_client = std::make_shared<RecordingLink>("lan", links_);
    s->cloud_client = std::make_shared<RecordingLink>("cloud", links_);
  }
  app::register_singer_commands(registry(), clock_);
  app::register_request_commands(registry(), clock_);
}

RequestFixture::~RequestFixture() {
  // The runtime goes first, so that no command is left running to start another song-length pass
  // after the join below.
  runtime().shutdown();
  // The song-length pass the line views start runs on a thread of its own, which the program
  // joins at close: so does the fixture, before the catalog's folder goes.
  library::stop_duration_probe();
  // With an error code `remove_all` reports a failure instead of throwing, and an exception
  // leaving a destructor would end the whole test program.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

constexpr std::chrono::seconds kAnswerWait{20};

shell::Answer RequestFixture::call(std::string_view name, std::string_view args) {
  // The test has failed already when there is no answer.
  return app_.answer(name, args, kAnswerWait).value_or(shell::Answer{false, "test: no answer"});
}

// Null comes back for a missing answer, for a refused command and for a command that really
// answers null; only the recorded test failure tells them apart.
ordered_json RequestFixture::ok(std::string_view name, std::string_view args) {
  const auto answer = app_.answer(name, args, kAnswerWait);
  if (!answer) return ordered_json(nullptr);
  EXPECT_TRUE(answer->ok) << name << " " << args << " failed: " << answer->value.dump();
  return answer->ok ? answer->value : ordered_json(nullptr);
}

// A text error is returned bare, without JSON quotes, so tests can compare it directly; any other
// value comes back as its JSON text.
std::string RequestFixture::error(std::string_view name, std::string_view args) {
  const auto answer = app_.answer(name, args, kAnswerWait);
  if (!answer) return std::string();
  EXPECT_FALSE(answer->ok) << name << " " << args << " succeeded: " << answer->value.dump();
  return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
}

fs::path RequestFixture::write_file(std::string_view rel, std::string_view bytes) {
  const fs::path path = library_ / fs::path(std::string(rel));
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller can use the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

fs::path RequestFixture::write_zip(std::string_view rel, bool good) {
  if (!good) return write_file(rel, "this is not a zip archive");
  const fs::path path = library_ / fs::path(std::string(rel));
  fs::create_directories(path.parent_path());
  fs::remove(path);  // the writer never replaces a file
  auto written = zip::write_zip_file(
      path, {{"song.mp3", std::string(64, 'm')}, {"song.cdg", std::string(96, 'c')}}, SysTime{});
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
  return path;
}

// Only the row is written, not the song file. The id is found by reading the row back by `rel`,
// and is -1 when that finds nothing.
std::int64_t RequestFixture::add_catalog_song(std::string_view rel, std::string_view artist,
                                              std::string_view title, std::string_view brand) {
  auto conn = catalog::open_connection(db_path_);
  EXPECT_TRUE(conn.has_value());
  catalog::ScannedSong song;
  song.artist = artist;
  song.title = title;
  song.manufacturer_code = brand;
  song.filepath = rel;
  song.filename = fs::path(std::string(rel)).filename().string();
  song.format = "zip";
  EXPECT_TRUE(catalog::upsert_song(*conn, song).has_value());
  return catalog_id(rel).value_or(-1);
}

std::optional<std::int64_t> RequestFixture::catalog_id(std::string_view rel) {
  auto conn = catalog::open_connection(db_path_);
  if (!conn) return std::nullopt;
  // The outer check catches a failed query and the inner one a path without a row; callers see
  // nullopt for both.
  auto row = catalog::get_song_by_filepath(*conn, rel);
  if (!row || !*row) return std::nullopt;
  return (*row)->id;
}

void RequestFixture::add_singer(std::string_view name) {
  ok("add_singer", fmt::format(R"({{"name":{}}})", json_text(name)));
}

// `extra` lands right before the closing brace, so it must begin with a comma, as in ,"name":1. A
// file already at the path is kept, which lets a test place its own there first.
std::string RequestFixture::request(std::string_view singer, std::string_view artist,
                                    std::string_view title, std::string_view extra) {
  const std::string rel = fmt::format("{} - {}.zip", artist, title);
  if (!fs::exists(library_ / rel)) write_zip(rel);
  auto answer =
      ok("add_song_request", fmt::format(R"({{"singerName":{},"songFilepath":{},"songTitle":{},)"
                                         R"("songArtist":{}{}}})",
                                         json_text(singer), json_text(rel), json_text(title),
                                         json_text(artist), extra));
  return answer.is_string() ? answer.get<std::string>() : std::string();
}

Uuid RequestFixture::singer_id(std::string_view name) {
  auto locked = show().lock();
  auto id = rotation::find_line_singer_by_name(locked->line, name);
  EXPECT_TRUE(id.has_value()) << "no singer " << name;
  return id.value_or(Uuid{});
}

rotation::LineEntry RequestFixture::entry(std::string_view name) {
  // The id is looked up before the lock is taken, because `singer_id` takes the same lock itself.
  // The entry is returned as a copy, so it stays usable once the lock is released.
  const Uuid id = singer_id(name);
  auto locked = show().lock();
  const auto* e = rotation::find_singer_entry(locked->line, id);
  return e ? *e : rotation::LineEntry{};
}

std::vector<std::string> RequestFixture::line_names() {
  std::vector<std::string> names;
  auto locked = show().lock();
  // Relies on each slot holding at least one entry, as `front()` of an empty list is undefined.
  for (const auto& slot : locked->line.slots) names.push_back(slot.entries().front().name);
  return names;
}

std::vector<std::string> RequestFixture::sent_tags(std::string_view link) const {
  std::vector<std::string> tags;
  for (const auto& s : links_->all())
    if (s.link == link) tags.push_back(tag_of(s.message));
  return tags;
}

// Drops the server's links but not the log, so messages sent earlier can still be read.
void RequestFixture::disconnect_links() {
  auto s = server().lock();
  s->lan_client.reset();
  s->cloud_client.reset();
}

std::vector<std::string> RequestFixture::event_names() {
  std::vector<std::string> names;
  for (const auto& e : events_.events()) names.push_back(e.name);
  return names;
}

}  // namespace orv::reqtest
