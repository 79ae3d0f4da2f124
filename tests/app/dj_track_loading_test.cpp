// Loading tracks onto the decks: the answer, the deck's record, loudness, the analysis cache
// and the analysis queue, on generated WAV files.
#include <gtest/gtest.h>

#include <fstream>

#include "app/dj/analysis_worker.hpp"
#include "app/dj/track_info.hpp"
#include "app/dj/track_loading.hpp"
#include "app/dj_fixture.hpp"
#include "catalog/dj_stores.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;
namespace fixtures = dj::testing;

// Taken over all interleaved samples, so both channels count together.
double rms(const std::vector<float>& s) {
  return fixtures::rms_of(s.data(), s.size());
}

TEST(LoudnessNormalisation, RaisesQuietTracksLowersLoudOnesAndLeavesSilenceAlone) {
  // The tones check the level reached and the clicks check the peak; a negative expectation
  // switches its check off.
  struct Case {
    const char* what;
    std::vector<float> samples;
    double rms_after;  // negative: not checked
    float peak_after;  // negative: not checked
  };
  // 20 clicks of 0.5 in 96000 samples have an RMS of about 0.0072. Reaching 0.1995 would take a
  // gain near 28 and push the peaks to about 14, so the ceiling decides instead: 0.98 / 0.5 =
  // 1.96.
  std::vector<float> clicks(2 * 48000, 0.0f);
  for (std::size_t i = 0; i < clicks.size(); i += 4800) clicks[i] = 0.5f;
  const Case cases[] = {
      {"quiet tone, raised to the loudness target", fixtures::stereo_sine(440, 0.01, 48000, 1),
       0.1995, -1},
      {"loud tone, lowered to it", fixtures::stereo_sine(440, 0.9, 48000, 1), 0.1995, -1},
      {"sparse clicks, held at the peak ceiling", clicks, -1, 0.98f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = c.samples;
    app::normalise_loudness(s);
    if (c.rms_after > 0) {
      EXPECT_NEAR(rms(s), c.rms_after, 1e-4);
    }
    if (c.peak_after > 0) {
      // The largest value is enough as the peak, because the clicks are all positive.
      EXPECT_NEAR(*std::max_element(s.begin(), s.end()), c.peak_after, 1e-5);
    }
  }
  // Within 0.001 of unity gain the samples stay exactly as decoded.
  const auto near = fixtures::stereo_sine(440, 0.2823, 48000, 1);
  // An amplitude of 0.2823 has an RMS of 0.2823 / sqrt(2) = 0.1996, so the gain would be about
  // 0.9995. The untouched copy is kept for an exact comparison.
  auto kept = near;
  app::normalise_loudness(kept);
  EXPECT_EQ(kept, near);
  std::vector<float> silence(2000, 0.0f), hiss(2000, 1e-6f);
  // Silence has an RMS of zero, so there is no level to scale from, and the gain has to stay a
  // finite 1.0. The empty input below follows the same rule.
  EXPECT_EQ(app::loudness_gain(silence), 1.0f);
  EXPECT_EQ(app::loudness_gain(hiss), 1.0f) << "below the silence floor";
  EXPECT_EQ(app::loudness_gain({}), 1.0f);
}

TEST(TrackNames, ArtistAndTitleFromTheFileName) {
  // Underscores count as spaces, the first " - " separates artist from title, and both parts are
  // trimmed. A hyphen without a space on both sides does not separate, so the whole name becomes
  // the title and the artist stays empty. A leading dot does not start an extension.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/m/Some_Artist_-_Some_Title.mp3", "Some Artist", "Some Title"},
      {"/m/X - Y - Z.mp3", "X", "Y - Z"},
      {"/m/Artist -Title.mp3", "", "Artist -Title"},
      {"/m/  A   -   B  .flac", "A", "B"},
      {"/m/.hidden", "", ".hidden"},
      {"/m/no extension", "", "no extension"},
      {"/m/folder/", "", "folder"},
      {"/", "", ""},
      {"", "", ""},
  };
  for (const auto& [path, artist, title] : cases) {
    EXPECT_EQ(app::split_artist_title_from_path(path),
              std::make_pair(std::string(artist), std::string(title)))
        << path;
  }
}

class DjTrackLoading : public DjFixture {
 protected:
  ordered_json load(int deck, const std::string& path) {
    return ok("dj_load_track", ordered_json{{"deck", deck}, {"filepath", path}}.dump());
  }
  std::string load_error(int deck, const std::string& path) {
    return error("dj_load_track", ordered_json{{"deck", deck}, {"filepath", path}}.dump());
  }
  // Puts an analysis into the catalog as if an earlier run had stored it. The file must already
  // exist, because the row carries its present size and modification time, which the lookup
  // compares. The version is the caller's choice, so a row can match the file and still be stale.
  void store_row(const std::string& path, std::int32_t version,
                 std::optional<catalog::ManualGrid> grid) {
    auto stamp = app::file_stamp(path);
    ASSERT_TRUE(stamp);
    auto conn = app::open_catalog_connection(db_path());
    ASSERT_TRUE(conn) << conn.error();
    catalog::TrackAnalysisRow row;
    row.filepath = path;
    row.file_size = stamp->size;
    row.mtime = stamp->mtime;
    row.analysis_version = version;
    row.duration_secs = 3.0;
    // A tempo that no test file has, so a 99 in a result can only come from this row.
    row.bpm = 99.0;
    row.bpm_confidence = 0.8;
    row.beat_anchor_secs = 0.05;
    row.beat_interval_secs = 60.0 / 99.0;
    row.key_camelot = "8A";
    ASSERT_TRUE(catalog::save_track_analysis(*conn, row));
    // The row is saved first and the manual grid added for the same path afterwards.
    if (grid) {
      ASSERT_TRUE(catalog::set_manual_grid(*conn, path, grid));
    }
  }
};

TEST_F(DjTrackLoading, AnUncachedTrackLoadsStartsTheEngineAndIsAnalysedInTheBackground) {
  const auto path = write_wav("Test_Artist - Click Song.wav",
                              fixtures::to_stereo(fixtures::click_track(120, 44100, 12.0)));
  const ordered_json info = load(0, path);
  // Built field by field in the expected order, since ordered_json keeps that order and the
  // comparison below is made on the text.
  ordered_json want;
  want["filepath"] = path;
  want["title"] = "Click Song";
  want["artist"] = "Test Artist";
  want["duration_secs"] = 12.0;
  want["bpm"] = nullptr;
  want["bpm_confidence"] = nullptr;
  want["analysis_pending"] = true;
  want["beat_anchor_secs"] = nullptr;
  want["beat_interval_secs"] = nullptr;
  want["grid_manual"] = false;
  want["key_camelot"] = nullptr;
  EXPECT_EQ(info.dump(), want.dump());
  EXPECT_TRUE(dj().engine_wanted.load());
  EXPECT_EQ((*dj().loaded_paths.lock())[0], path);
  // The load is only a posted command until a block is rendered, so the deck is read through
  // rendered() and not from the last snapshot.
  auto s = rendered();
  ASSERT_TRUE(s.decks[0].track);
  EXPECT_EQ(s.decks[0].track->source_key, path);
  // Loading does not start playback.
  EXPECT_EQ(s.decks[0].state, dj::DeckSnapshotState::Stopped);

  ASSERT_TRUE(wait_until([&] { return !ready_for(path).empty(); }, 20s));
  const ordered_json ready = ready_for(path).front();
  EXPECT_NEAR(ready["bpm"].get<double>(), 120.0, 1.0) << ready.dump();
  EXPECT_EQ(ready["grid_manual"], false);
  // The deck that holds the file takes the fresh grid.
  ASSERT_TRUE(wait_until(
      [&] {
        // Each poll renders again, because the fresh grid also reaches the deck as a command that
        // waits for the next block.
        auto t = rendered().decks[0].track;
        return t && t->bpm.has_value();
      },
      20s));
  EXPECT_NEAR(*rendered().decks[0].track->bpm, 120.0f, 1.0f);

  // Loaded again, it comes from the cache and nothing is queued.
  ASSERT_TRUE(analyses_done());
  // Loaded on the other deck, so the tempo in the answer comes from the stored analysis of the
  // file and not from what deck 0 holds.
  const ordered_json again = load(1, path);
  EXPECT_EQ(again["analysis_pending"], false);
  EXPECT_NEAR(again["bpm"].get<double>(), 120.0, 1.0);
  EXPECT_TRUE(dj().analysis_queue.lock()->empty());
  EXPECT_FALSE(dj().analysis_current.lock()->has_value());
}

TEST_F(DjTrackLoading, AStoredManualGridWinsAndAStaleRowCountsAsNone) {
  const auto path = write_wav("Grid.wav", fixtures::stereo_sine(440, 0.2, 44100, 3.0));
  store_row(path, catalog::kAnalysisVersion, catalog::ManualGrid{0.1, 0.5});
  const ordered_json manual = load(0, path);
  EXPECT_EQ(manual["analysis_pending"], false);
  EXPECT_EQ(manual["grid_manual"], true);
  // The tempo follows from the manual interval, 60 / 0.5 = 120, and replaces the stored 99. The
  // confidence becomes 1.0 instead of 0.8, while the key still comes from the analysis row.
  EXPECT_EQ(manual["bpm"], 120.0);
  EXPECT_EQ(manual["bpm_confidence"], 1.0);
  EXPECT_EQ(manual["beat_anchor_secs"], 0.1);
  EXPECT_EQ(manual["beat_interval_secs"], 0.5);
  EXPECT_EQ(manual["key_camelot"], "8A");
  EXPECT_TRUE(dj().analysis_queue.lock()->empty());

  const auto stale = write_wav("Stale.wav", fixtures::stereo_sine(440, 0.2, 44100, 3.0));
  // Size and modification time match the file, so the old version number is the only reason to
  // reject this row.
  store_row(stale, 1, std::nullopt);
  const ordered_json fresh = load(1, stale);
  EXPECT_EQ(fresh["analysis_pending"], true);
  // The stale 99 must not be shown even for the time until the new analysis is ready.
  EXPECT_EQ(fresh["bpm"], nullptr);
  ASSERT_TRUE(wait_until([&] { return !ready_for(stale).empty(); }, 20s));
  // Analysed afresh: the stored row is current again, with its own findings.
  auto stamp = app::file_stamp(stale);
  auto conn = app::open_catalog_connection(db_path());
  ASSERT_TRUE(stamp && conn);
  // Read through a connection of the test's own, so it sees what was really stored and not what
  // the host remembers.
  auto row = catalog::load_track_analysis(*conn, stale, stamp->size, stamp->mtime);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->analysis_version, catalog::kAnalysisVersion);
  EXPECT_NE((*row)->bpm, std::optional<double>(99.0));
}

TEST_F(DjTrackLoading, FailuresLeaveTheDeckAsItWas) {
  // The index is checked before the file; the path given here does not matter.
  EXPECT_EQ(load_error(2, "/x.wav"), "invalid deck index: 2 (must be 0 or 1)");
  const auto missing = (data_dir() / "missing.wav").string();
  EXPECT_EQ(load_error(0, missing), "cannot stat " + missing + ": No such file or directory");
  EXPECT_FALSE(engine()) << "nothing was started for a file that is not there";

  const auto good = write_wav("Good.wav", fixtures::stereo_sine(440, 0.2, 44100, 2.0));
  // Gives deck 0 a track that the failing load below could wrongly replace.
  load(0, good);
  const auto junk = (data_dir() / "junk.wav").string();
  // The file exists, so this load gets past the stat check and fails only when decoding.
  std::ofstream(junk) << "this is not audio at all, just some text in a file";
  const std::string text = load_error(0, junk);
  EXPECT_TRUE(text.starts_with("unsupported or unrecognized format: ")) << text;
  // Both the host's record and the deck itself are checked, because a failure between the two
  // updates would leave them disagreeing.
  EXPECT_EQ((*dj().loaded_paths.lock())[0], good);
  EXPECT_EQ(rendered().decks[0].track->source_key, good);
}

TEST_F(DjTrackLoading, AFileWaitingOrBeingAnalysedIsNotQueuedAgain) {
  refuse_threads("dj-analysis");  // nothing takes the queue, so it can be looked at
  app::spawn_analysis_worker(dj(), db_path(), "/music/a.wav");
  app::spawn_analysis_worker(dj(), db_path(), "/music/a.wav");
  app::spawn_analysis_worker(dj(), db_path(), "/music/b.wav");
  *dj().analysis_current.lock() = "/music/c.wav";
  // This file is marked as being analysed rather than waiting. It must be left out too, although
  // the queue does not contain it.
  app::spawn_analysis_worker(dj(), db_path(), "/music/c.wav");
  // The files also keep the order in which they were asked for.
  EXPECT_EQ(*dj().analysis_queue.lock(), (std::deque<std::string>{"/music/a.wav", "/music/b.wav"}));
  *dj().analysis_current.lock() = std::nullopt;

  // Once a worker can start, it takes the files that stayed queued.
  refuse_threads("");
  const auto path = write_wav("Queued.wav", fixtures::stereo_sine(330, 0.2, 44100, 3.0));
  // This call queues one file and starts the worker, which then also works through the two that
  // were left waiting.
  app::spawn_analysis_worker(dj(), db_path(), path);
  ASSERT_TRUE(analyses_done());
  EXPECT_EQ(ready_for(path).size(), 1u);
  EXPECT_EQ(events_named("dj-analysis-failed").size(), 2u) << "a.wav and b.wav do not exist";
}

TEST_F(DjTrackLoading, AnUnreadableDatabaseOnlyCostsTheCache) {
  const auto path = write_wav("NoDb.wav", fixtures::stereo_sine(330, 0.2, 44100, 2.0));
  // Kept so that the fixture's database path can be put back at the end.
  const auto real = db_path();
  db().lock()->db_path = data_dir();  // a folder: no database opens there
  const ordered_json info = load(0, path);
  // The cache lookup fails, but the load still succeeds and treats the file as not yet analysed.
  EXPECT_EQ(info["analysis_pending"], true);
  // The background analysis reports its failure as an event that names the file, while the load
  // itself has long been answered.
  ASSERT_TRUE(wait_until([&] { return !events_named("dj-analysis-failed").empty(); }, 20s));
  EXPECT_EQ(events_named("dj-analysis-failed")[0]["filepath"], path);
  // The worker has to be finished before the real path is restored, so that no analysis is still
  // running when the setting changes.
  ASSERT_TRUE(analyses_done());
  db().lock()->db_path = real;
}

}  // namespace
}  // namespace orv::testing
