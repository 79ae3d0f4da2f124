/*
 * Gives the automix tests their shared bench: it writes click-track files, stores and reads deck
 * 0's playlist and the cached analysis rows, and ends the set before the fixture goes. The
 * database helpers open a connection through db_path() on each call, so a test can change the
 * stored playlist at any point. save_row needs the file on disk first, because the row's size and
 * time are taken from it.
 */
#include "app/automix_fixture.hpp"

#include "app/dj/automix_host.hpp"
#include "app/dj/track_info.hpp"
#include "dj/dj_test_audio.hpp"

namespace orv::testing {

using namespace std::chrono_literals;

AutomixFixture::~AutomixFixture() {
  app::reset_automix_idle(dj());
  // The set is ended before the counts are compared, since a running set could start another load
  // after they had matched.
  for (const char* purpose : {"dj-automix-load", "dj-fade"}) {
    EXPECT_TRUE(
        wait_until([&] { return finished_threads(purpose) == started_threads(purpose); }, 20s))
        << purpose;
  }
}

std::string AutomixFixture::click_file(const std::string& name, double bpm, double secs) {
  return write_wav(name + ".wav",
                   dj::testing::to_stereo(dj::testing::click_track(bpm, 44100, secs)), 44100);
}

void AutomixFixture::set_break_playlist(const std::vector<std::string>& paths) {
  auto conn = app::open_catalog_connection(db_path());
  ASSERT_TRUE(conn) << conn.error();
  std::vector<catalog::DeckTrack> rows;
  for (const auto& p : paths) rows.push_back(catalog::DeckTrack{p, "", "", "wav"});
  ASSERT_TRUE(catalog::save_deck_playlist(*conn, 0, rows));
}

std::vector<std::string> AutomixFixture::break_playlist() {
  auto conn = app::open_catalog_connection(db_path());
  EXPECT_TRUE(conn);
  std::vector<std::string> out;
  if (!conn) return out;
  auto rows = catalog::load_deck_playlist(*conn, 0);
  EXPECT_TRUE(rows);
  if (rows) {
    for (auto& r : *rows) out.push_back(r.filepath);
  }
  return out;
}

void AutomixFixture::save_row(catalog::TrackAnalysisRow row,
                              std::optional<catalog::ManualGrid> grid) {
  auto stamp = app::file_stamp(row.filepath);
  ASSERT_TRUE(stamp) << stamp.error();
  row.file_size = stamp->size;
  row.mtime = stamp->mtime;
  // A version left at 0 becomes the current one; a test that sets another version keeps it.
  if (row.analysis_version == 0) row.analysis_version = catalog::kAnalysisVersion;
  auto conn = app::open_catalog_connection(db_path());
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(catalog::save_track_analysis(*conn, row));
  if (grid) {
    ASSERT_TRUE(catalog::set_manual_grid(*conn, row.filepath, grid));
  }
}

std::optional<catalog::TrackAnalysisRow> AutomixFixture::cached_row(const std::string& path) {
  auto stamp = app::file_stamp(path);
  auto conn = app::open_catalog_connection(db_path());
  if (!stamp || !conn) return std::nullopt;
  auto row = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
  // Nullopt can also mean a failed stamp, connection or load, not just an absent row.
  if (!row) return std::nullopt;
  return *row;
}

// With no event yet this is a null value, and indexing it gives null, so a predicate comparing a
// phase is simply false.
nlohmann::ordered_json AutomixFixture::last_automix_state() const {
  auto all = automix_states();
  return all.empty() ? nlohmann::ordered_json() : all.back();
}

}  // namespace orv::testing
