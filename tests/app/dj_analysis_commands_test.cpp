// Analysis on request, the waveform view and the manual beat grid, through their commands on
// generated files and the null audio device.
#include <gtest/gtest.h>

#include <fstream>

#include "app/automix_fixture.hpp"
#include "app/dj/analysis_worker.hpp"
#include "app/dj/track_info.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

// Seeds the analysis cache with a row that disagrees with the file on disk, sends a command, and
// tells from the answer, the stored row and the published rows whether the cache or a fresh decode
// was used. save_row and cached_row stand on either side of the command, and ready_for lists what
// was published for one path. Where the background worker could blur the result, a test calls
// refuse_threads before loading. The tap test moves the deck by pulling audio, so its timing
// follows frames and not the clock.
class DjAnalysisCommands : public AutomixFixture {
 protected:
  ordered_json batch(const std::vector<std::string>& paths) {
    return ok("dj_analyze_batch", ordered_json{{"filepaths", paths}}.dump());
  }
  ordered_json file(const std::string& path) {
    return ok("dj_analyze_file", ordered_json{{"filepath", path}}.dump());
  }
  ordered_json waveform(const std::string& path) {
    return ok("dj_get_waveform", ordered_json{{"filepath", path}}.dump());
  }
  ordered_json tap(int deck) { return ok("dj_tap_beatgrid", ordered_json{{"deck", deck}}.dump()); }
  // A row whose grid is not what the file holds, so a fresh analysis shows.
  catalog::TrackAnalysisRow fake_row(const std::string& path) {
    catalog::TrackAnalysisRow row;
    row.filepath = path;
    row.duration_secs = 7.5;
    // Disagrees with the interval of 0.5 s, which means 60 / 0.5 = 120 bpm, so an answer shows
    // which of the two it was made from.
    row.bpm = 99.0;
    row.bpm_confidence = 0.4;
    row.beat_anchor_secs = 0.2;
    row.beat_interval_secs = 0.5;
    row.waveform_bins_per_sec = 50;
    // Five bytes, then three peaks and three rms values: the waveform test gets 10, 20, 30 and 1,
    // 2, 3 back from this blob.
    row.waveform_blob = {2, 3, 0, 0, 0, 10, 20, 30, 1, 2, 3};
    row.key_camelot = "5B";
    return row;
  }
  // Loads and plays the file on the deck (the analysis worker may not run).
  void play(int deck, const std::string& path) {
    ok("dj_load_track", ordered_json{{"deck", deck}, {"filepath", path}}.dump());
    // ASSERT leaves only this helper: on a failure the render below is skipped and the calling
    // test still goes on.
    ASSERT_EQ(ok("dj_play", ordered_json{{"deck", deck}}.dump()), nullptr);
    render();
  }
  // Exactly half a second of a 44.1 kHz track on the 48 kHz master.
  void half_second() { host().pull(kSpeakers, 24000); }
};

TEST_F(DjAnalysisCommands, BatchCountsWhatItAnalysedAndSkipsTheRest) {
  EXPECT_EQ(batch({}), 0);
  const auto a = click_file("A - One", 120, 10.0);
  const auto b = click_file("B - Two", 128, 10.0);
  const auto missing = (data_dir() / "gone.wav").string();
  const auto junk = (data_dir() / "junk.wav").string();
  std::ofstream(junk) << "not audio";
  // Five entries give two: the first a and b are analysed, the second a is already cached, and the
  // absent and unreadable files are passed over without failing the command.
  EXPECT_EQ(batch({a, missing, a, junk, b}), 2) << "the repeated file finds its fresh row";
  EXPECT_EQ(ready_for(a).size(), 1u);
  EXPECT_NEAR(ready_for(b).front()["bpm"].get<double>(), 128.0, 1.5);
  EXPECT_EQ(batch({a, b}), 0);
  EXPECT_EQ(ready_for(a).size(), 1u) << "a valid row is not published again";
  EXPECT_TRUE(events_named("dj-analysis-failed").empty());
}

TEST_F(DjAnalysisCommands, FileAnswersFromTheCacheOrAFreshAnalysis) {
  const auto manual = click_file("Manual", 120, 4.0);
  save_row(fake_row(manual), catalog::ManualGrid{0.1, 0.5});
  // Compared as text, so the order of the keys counts too. The confidence must be 0.4f, because a
  // float widened to double prints differently from the double 0.4. The bpm is 60 / 0.5 from the
  // manual interval, not the stored 99.
  ordered_json want = {{"filepath", manual},
                       {"bpm", 120.0},
                       {"bpm_confidence", 0.4f},
                       {"key_camelot", "5B"},
                       {"duration_secs", 7.5}};
  EXPECT_EQ(file(manual).dump(), want.dump());
  ASSERT_EQ(ready_for(manual).size(), 1u) << "a cached row is published again";
  EXPECT_EQ(ready_for(manual)[0]["grid_manual"], true);

  const auto detected = click_file("Detected", 120, 4.0);
  save_row(fake_row(detected));
  EXPECT_EQ(file(detected)["bpm"], 120.0) << "the interval wins over the stored bpm of 99";

  const auto fresh = click_file("Fresh", 126, 10.0);
  const ordered_json answer = file(fresh);
  EXPECT_NEAR(answer["bpm"].get<double>(), 126.0, 1.5) << answer.dump();
  EXPECT_NEAR(answer["duration_secs"].get<double>(), 10.0, 1e-6);
  ASSERT_TRUE(cached_row(fresh));

  const auto missing = (data_dir() / "none.wav").string();
  EXPECT_EQ(error("dj_analyze_file", ordered_json{{"filepath", missing}}.dump()),
            "cannot stat " + missing + ": No such file or directory");
}

TEST_F(DjAnalysisCommands, TrackAlwaysAnalysesTheDecksFileAgainAndKeepsAManualGrid) {
  EXPECT_EQ(error("dj_analyze_track", R"({"deck":2})"), "invalid deck index: 2 (must be 0 or 1)");
  EXPECT_EQ(error("dj_analyze_track", R"({"deck":1})"), "No track loaded on this deck");
  // Keeps the load below from starting an analysis of its own, so a changed bpm in the row can
  // only come from dj_analyze_track.
  refuse_threads("dj-analysis");
  const auto path = click_file("Deck Track", 120, 10.0);
  // The manual interval means 60 / 0.48 = 125 bpm, well away from both the stored 99 and the 120
  // of the clicks, so the three can be told apart.
  save_row(fake_row(path), catalog::ManualGrid{0.0, 0.48});
  ok("dj_load_track", ordered_json{{"deck", 1}, {"filepath", path}}.dump());
  EXPECT_EQ(ok("dj_analyze_track", R"({"deck":1})"), nullptr);
  const auto row = cached_row(path);
  ASSERT_TRUE(row && row->bpm);
  EXPECT_NEAR(*row->bpm, 120.0, 1.5) << "decoded again although the cache was valid";
  EXPECT_EQ(row->manual_interval_secs, 0.48);
  ASSERT_FALSE(ready_for(path).empty());
  // The last entry is taken because loading may have published the cached row first. It carries
  // the manual 0.48, although the fresh analysis stored a tempo near 120.
  EXPECT_EQ(ready_for(path).back()["beat_interval_secs"], 0.48);
}

TEST_F(DjAnalysisCommands, WaveformFromTheCachePendingOrMadeOnTheSpot) {
  const auto cached = click_file("Cached", 120, 3.0);
  save_row(fake_row(cached));
  ordered_json want = {{"filepath", cached}, {"bins_per_sec", 50},   {"peaks", {10, 20, 30}},
                       {"rms", {1, 2, 3}},   {"duration_secs", 7.5}, {"pending", false}};
  EXPECT_EQ(waveform(cached).dump(), want.dump());

  refuse_threads("dj-analysis");
  const auto queued = click_file("Queued", 120, 3.0);
  // With its thread refused the worker does not run, and the file stays marked as pending; the
  // command then answers with empty lists instead of decoding the file itself.
  app::spawn_analysis_worker(dj(), db_path(), queued);
  want = {{"filepath", queued},           {"bins_per_sec", 50},   {"peaks", ordered_json::array()},
          {"rms", ordered_json::array()}, {"duration_secs", 0.0}, {"pending", true}};
  EXPECT_EQ(waveform(queued).dump(), want.dump());

  // A blob in another format counts as missing: the file is analysed and the result cached.
  const auto bad = click_file("Bad Blob", 120, 3.0);
  auto row = fake_row(bad);
  row.waveform_blob = {1, 0, 0, 0, 0};
  save_row(row);
  const ordered_json made = waveform(bad);
  EXPECT_EQ(made["pending"], false);
  // 3 seconds at 50 bins per second make 150 bins, once for the peaks and once for the rms; the
  // stored blob adds its five leading bytes, 305 in all.
  EXPECT_EQ(made["peaks"].size(), 150u);
  EXPECT_EQ(made["rms"].size(), 150u);
  EXPECT_EQ(waveform(bad).dump(), made.dump()) << "the second answer comes from the cache";
  ASSERT_TRUE(cached_row(bad));
  EXPECT_EQ(cached_row(bad)->waveform_blob.size(), 2u * 150 + 5);
  EXPECT_TRUE(ready_for(bad).empty()) << "an analysis made here is only cached";

  const auto missing = (data_dir() / "nope.wav").string();
  EXPECT_EQ(error("dj_get_waveform", ordered_json{{"filepath", missing}}.dump()),
            "cannot stat " + missing + ": No such file or directory");
}

// Once the program closes, every command that decodes a file for the decks stops decoding and
// answers so at once (the close waits for the calls still running), the decks keep what they
// hold, and the background analysis reports no failure.
TEST_F(DjAnalysisCommands, DecodingForTheDecksStopsWhenTheProgramCloses) {
  const auto held = click_file("Held", 120, 2.0);
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", held}}.dump());
  // The analysis started by the load has to finish before closing is set, or it would be stopped
  // as well.
  ASSERT_TRUE(analyses_done());
  const auto path = click_file("Late", 120, 3.0);
  dj().closing.store(true);
  const auto args = ordered_json{{"filepath", path}}.dump();
  EXPECT_EQ(error("dj_load_track", ordered_json{{"deck", 0}, {"filepath", path}}.dump()),
            "decoding stopped");
  EXPECT_EQ(error("dj_analyze_file", args), "decoding stopped");
  EXPECT_EQ(error("dj_get_waveform", args), "decoding stopped");
  // Deck 0 still holds its first file, so the command gets past the check for a loaded track and
  // fails only at decoding.
  EXPECT_EQ(error("dj_analyze_track", R"({"deck":0})"), "decoding stopped");
  EXPECT_EQ((*dj().loaded_paths.lock())[0], held);
  EXPECT_EQ(rendered().decks[0].track->source_key, held);
  EXPECT_FALSE(cached_row(path));
  EXPECT_TRUE(events_named("dj-analysis-failed").empty());
}

TEST_F(DjAnalysisCommands, TapsCountUntilFourThenFitStoreAndReachTheDecks) {
  EXPECT_EQ(error("dj_tap_beatgrid", R"({"deck":2})"), "invalid deck index: 2 (must be 0 or 1)");
  // No load has started the engine yet; once the file is loaded, the same tap fails because the
  // deck is not playing.
  EXPECT_EQ(error("dj_tap_beatgrid", R"({"deck":0})"), "DJ engine is not running");
  refuse_threads("dj-analysis");  // no detected grid to snap to
  const auto path = click_file("Tapped", 120, 30.0);
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", path}}.dump());
  render();
  EXPECT_EQ(error("dj_tap_beatgrid", R"({"deck":0})"), "Tap the beat while the deck is playing");
  play(0, path);

  // Each pass ends by playing 0.5 s, so the fourth tap lies 1.5 s after the first and all gaps are
  // equal.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(tap(0).dump(), (ordered_json{{"taps", i}, {"grid", nullptr}}).dump());
    half_second();
  }
  ordered_json fourth = tap(0);
  EXPECT_EQ(fourth["taps"], 4);
  ASSERT_TRUE(fourth["grid"].is_object()) << fourth.dump();
  EXPECT_NEAR(fourth["grid"]["interval_secs"].get<double>(), 0.5, 1e-6);
  EXPECT_NEAR(fourth["grid"]["bpm"].get<double>(), 120.0, 1e-3);
  EXPECT_EQ(fourth["grid"]["manual"], true);
  // Without a cache row the grid is not stored, but the deck has it.
  EXPECT_FALSE(cached_row(path));
  ASSERT_TRUE(wait_until(
      [&] {
        auto t = rendered().decks[0].track;
        return t && t->grid_manual;
      },
      20s));
  EXPECT_NEAR(*rendered().decks[0].track->beat_interval_secs, 0.5, 1e-6);

  // With a row the next tap stores the grid as the file's manual grid.
  save_row(fake_row(path));
  half_second();
  EXPECT_EQ(tap(0)["taps"], 5);
  ASSERT_TRUE(cached_row(path));
  ASSERT_TRUE(cached_row(path)->manual_interval_secs);
  EXPECT_NEAR(*cached_row(path)->manual_interval_secs, 0.5, 1e-6);
  EXPECT_TRUE(ready_for(path).empty()) << "tapping announces nothing";

  // Sought back: a new series.
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Seek{1.0}));
  // The seek is only queued until a render takes it; a tap before that would still see the old
  // position.
  render();
  EXPECT_EQ(tap(0)["taps"], 1);
}

TEST_F(DjAnalysisCommands, ClearingBringsTheDetectedGridBack) {
  EXPECT_EQ(error("dj_clear_manual_grid", R"({"deck":3})"),
            "invalid deck index: 3 (must be 0 or 1)");
  EXPECT_EQ(error("dj_clear_manual_grid", R"({"deck":0})"), "No track loaded on this deck");
  refuse_threads("dj-analysis");
  const auto path = click_file("Cleared", 120, 6.0);
  // Manual 0.45 s against the detected 0.5 s, so the published interval shows which grid is in
  // force.
  save_row(fake_row(path), catalog::ManualGrid{0.1, 0.45});
  ok("dj_load_track", ordered_json{{"deck", 1}, {"filepath", path}}.dump());
  EXPECT_EQ(ok("dj_clear_manual_grid", R"({"deck":1})"), nullptr);
  EXPECT_FALSE(cached_row(path)->manual_interval_secs);
  ASSERT_EQ(ready_for(path).size(), 1u);
  const ordered_json ready = ready_for(path)[0];
  EXPECT_EQ(ready["grid_manual"], false);
  EXPECT_EQ(ready["beat_interval_secs"], 0.5);
  EXPECT_EQ(ready["duration_secs"], 7.5);
  // The deck gets the detected grid after the command has answered; both the flag and the interval
  // must match in one snapshot.
  ASSERT_TRUE(wait_until(
      [&] {
        auto t = rendered().decks[1].track;
        return t && !t->grid_manual && t->beat_interval_secs == 0.5;
      },
      20s));

  // A file without a row: cleared all the same, with nothing to announce but its name.
  const auto bare = click_file("Bare", 120, 3.0);
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", bare}}.dump());
  render();
  EXPECT_EQ(ok("dj_clear_manual_grid", R"({"deck":0})"), nullptr);
  ASSERT_EQ(ready_for(bare).size(), 1u);
  EXPECT_EQ(ready_for(bare)[0]["bpm"], nullptr);
  // The length is known without a row: it is the 3 s of the generated file.
  EXPECT_EQ(ready_for(bare)[0]["duration_secs"], 3.0);
}

}  // namespace
}  // namespace orv::testing
