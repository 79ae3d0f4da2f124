// Planning the break playlist: candidates from the analysis cache, the seed, the order written
// back and its one level of undo.
#include "app/dj/automix_plan.hpp"

#include <gtest/gtest.h>

#include "app/automix_fixture.hpp"
#include "app/dj/automix_host.hpp"
#include "app/dj/track_info.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Converts hand-made rows directly, with no playlist, database or audio file involved. The row
// carries no artist or title, so both have to come from the file name, split at " - ".
TEST(AutomixCandidates, EnergyAndGridUsableFromTheCachedRow) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> rms;
    std::optional<double> interval;
    std::optional<double> confidence;
    std::optional<double> manual_interval;
    float energy;
    bool usable;
  };
  // Energy is the mean RMS of the middle half of the bins, scaled by 255: {0, 255, 255, 0} keeps
  // the two inner bins and gives 1.0, where all four would give 0.5, and {51} gives 51 / 255 =
  // 0.2. Without bins it falls back to 0.5. A confidence of 0.18 passes and 0.17 does not, so
  // these two rows pin the threshold from both sides.
  const Case cases[] = {
      {"no bins", {}, 0.5, 0.9, std::nullopt, 0.5f, true},
      {"the middle half of four bins", {0, 255, 255, 0}, 0.5, 0.18, std::nullopt, 1.0f, true},
      {"one bin", {51}, 0.5, 0.17, std::nullopt, 0.2f, false},
      {"a manual grid whatever the confidence", {}, std::nullopt, 0.01, 0.5, 0.5f, true},
      {"an interval of 0", {}, 0.0, 0.9, std::nullopt, 0.5f, false},
      {"no interval", {}, std::nullopt, 0.9, std::nullopt, 0.5f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    catalog::TrackAnalysisRow row;
    row.filepath = "/m/Art - Song.wav";
    row.duration_secs = 100.0;
    row.bpm = 120.0;
    row.bpm_confidence = c.confidence;
    row.beat_anchor_secs = 0.0;
    row.beat_interval_secs = c.interval;
    row.manual_interval_secs = c.manual_interval;
    row.waveform_bins_per_sec = 50;
    dj::WaveformStrip strip;
    strip.peaks = c.rms;
    strip.rms = c.rms;
    row.waveform_blob = dj::to_blob(strip);
    const auto track = app::automix_track_from_analysis(row.filepath, row);
    EXPECT_EQ(track.artist, "Art");
    EXPECT_EQ(track.title, "Song");
    EXPECT_EQ(track.grid_usable, c.usable);
    EXPECT_FLOAT_EQ(app::automix_track_summary(track).energy, c.energy);
  }
}

class AutomixPlanning : public AutomixFixture {
 protected:
  // Files with cache rows: artist and title from the name, tempo as given.
  std::string track(const std::string& name, double bpm) {
    // The audio is a tenth of a second at 8 kHz to keep the test quick, while the row claims 180
    // seconds. Planning goes by the row, so the two need not agree.
    const auto path = write_wav(name + ".wav", dj::testing::stereo_sine(220, 0.1, 8000, 0.5), 8000);
    catalog::TrackAnalysisRow row;
    row.filepath = path;
    row.duration_secs = 180.0;
    row.bpm = bpm;
    row.bpm_confidence = 0.9;
    row.beat_anchor_secs = 0.0;
    // Seconds per beat: 120 BPM gives 0.5. The interval has to follow the tempo, or the grid would
    // contradict the row's BPM.
    row.beat_interval_secs = 60.0 / bpm;
    row.waveform_bins_per_sec = 50;
    row.key_camelot = "8A";
    save_row(row);
    return path;
  }
  ordered_json plan(const ordered_json& args = ordered_json::object()) {
    return ok("automix_plan", args.dump());
  }
  static std::vector<std::string> plan_paths(const ordered_json& plan) {
    std::vector<std::string> out;
    for (const auto& t : plan["tracks"]) out.push_back(t["filepath"].get<std::string>());
    return out;
  }
};

// With no seed given the plan still answers one it drew itself, as 16 hex digits. An empty plan
// leaves no undo behind, so can_undo stays false and undo is refused.
TEST_F(AutomixPlanning, AnEmptyPlaylistPlansNothingAndWritesNothing) {
  const ordered_json p = plan();
  EXPECT_EQ(p["tracks"], ordered_json::array());
  EXPECT_EQ(p["transitions"], ordered_json::array());
  EXPECT_EQ(p["skipped"], ordered_json::array());
  EXPECT_EQ(p["seed"].get<std::string>().size(), 16u);
  EXPECT_EQ(ok("automix_can_undo"), false);
  EXPECT_EQ(error("automix_undo_plan"), "Nothing to undo");
  // Only a plain decimal number that fits 64 unsigned bits is a seed. The last value is 2^64, one
  // more than the largest that fits.
  for (const char* seed : {"", "-1", "0x10", "1e3", "18446744073709551616"}) {
    EXPECT_EQ(error("automix_plan", ordered_json{{"seed", seed}}.dump()), "Invalid seed") << seed;
  }
  // Seeds are read as decimal but answered as zero-padded hex: 255 comes back as ff after fourteen
  // zeros.
  EXPECT_EQ(plan({{"seed", "255"}})["seed"], "00000000000000ff");
}

TEST_F(AutomixPlanning, APlanIsReproducibleFromItsSeedAndWrittenBackWithUndo) {
  const std::vector<std::string> tracks = {track("Alpha - One", 120),  track("Alpha - Two", 122),
                                           track("Beta - Three", 124), track("Gamma - Four", 121),
                                           track("Delta - Five", 125), track("Epsilon - Six", 123)};
  const auto missing = (data_dir() / "Gone - Away.wav").string();
  std::vector<std::string> playlist = tracks;
  // The missing file goes in third, not last, so finding it at the end of the written playlist
  // shows that it was moved behind the planned tracks.
  playlist.insert(playlist.begin() + 2, missing);
  set_break_playlist(playlist);

  const ordered_json first = plan({{"seed", "42"}, {"allowSameArtist", false}});
  EXPECT_EQ(first["seed"], "000000000000002a");
  EXPECT_EQ(first["tracks"].size(), 6u);
  EXPECT_EQ(first["transitions"].size(), 5u);
  EXPECT_EQ(first["skipped"], ordered_json::array({missing}));
  for (std::size_t i = 0; i + 1 < first["tracks"].size(); ++i) {
    EXPECT_EQ(first["transitions"][i]["from_filepath"], first["tracks"][i]["filepath"]);
    EXPECT_EQ(first["transitions"][i]["to_filepath"], first["tracks"][i + 1]["filepath"]);
    EXPECT_EQ(first["transitions"][i]["transition"], "beatlocked");
  }
  // Written back: the planned order, then the rows it did not take, as they were.
  std::vector<std::string> written = plan_paths(first);
  written.push_back(missing);
  EXPECT_EQ(break_playlist(), written);
  EXPECT_EQ(ok("automix_can_undo"), true);

  // The first plan rewrote the playlist, so the original order has to be put back before planning
  // again: the result depends on the input order as well as on the seed. The seed text " +42 "
  // also shows that blanks and a plus sign are accepted.
  set_break_playlist(playlist);
  EXPECT_EQ(plan({{"seed", " +42 "}, {"allowSameArtist", false}}).dump(), first.dump())
      << "the same playlist and seed give the same plan";
  const ordered_json other = plan({{"seed", "7"}, {"allowSameArtist", false}});
  // The plan with seed 7 started from the order the one before it had written, so undo returns to
  // that order and not to the original playlist. Only one level is kept, hence the refusal of a
  // second undo.
  EXPECT_EQ(ok("automix_undo_plan"), nullptr);
  EXPECT_EQ(break_playlist(), written) << "the order before the last plan";
  EXPECT_EQ(error("automix_undo_plan"), "Nothing to undo");

  // The stored setting decides when the call does not.
  set_setting(app::kAllowSameArtistKey, "TRUE");
  set_break_playlist(playlist);
  // No allowSameArtist is passed here, so the stored "TRUE" has to act exactly like an explicit
  // true, whatever its letter case. The playlist is reset before both plans to give them equal
  // input.
  const std::string by_setting = plan({{"seed", "9"}}).dump();
  set_break_playlist(playlist);
  EXPECT_EQ(by_setting, plan({{"seed", "9"}, {"allowSameArtist", true}}).dump());
  // A start track leads the set; one outside the playlist is ignored.
  EXPECT_EQ(plan({{"seed", "5"}, {"startWith", tracks[3]}})["tracks"][0]["filepath"], tracks[3]);
  EXPECT_EQ(plan({{"seed", "5"}, {"startWith", "/elsewhere.wav"}})["tracks"].size(), 6u);
}

// An undo that cannot write must not use up the saved order. The first try fails because the
// database path points to a folder; once the path is put back, the same undo succeeds and restores
// the original order.
TEST_F(AutomixPlanning, AFailedUndoKeepsTheOrderForAnotherTry) {
  const std::vector<std::string> tracks = {track("A - 1", 120), track("B - 2", 121),
                                           track("C - 3", 122)};
  set_break_playlist(tracks);
  plan({{"seed", "3"}});
  const auto real = db_path();
  db().lock()->db_path = data_dir();  // a folder: no database opens there
  EXPECT_FALSE(error("automix_undo_plan").empty());
  EXPECT_EQ(ok("automix_can_undo"), true);
  db().lock()->db_path = real;
  EXPECT_EQ(ok("automix_undo_plan"), nullptr);
  EXPECT_EQ(break_playlist(), tracks);
}

TEST_F(AutomixPlanning, AnUnanalysedFileIsPlannedBareAndQueued) {
  // Without an analysis thread nothing takes the file off the queue, so the queue can be compared
  // below.
  refuse_threads("dj-analysis");
  const auto bare =
      write_wav("Bare - File.wav", dj::testing::stereo_sine(220, 0.1, 8000, 0.5), 8000);
  set_break_playlist({bare});
  const ordered_json p = plan();
  ordered_json want = {{"filepath", bare},     {"title", "File"}, {"artist", "Bare"},
                       {"duration_secs", 0.0}, {"bpm", nullptr},  {"key_camelot", nullptr},
                       {"grid_usable", false}, {"energy", 0.5f}};
  // Comparing the dumped text checks the order of the keys too, and that unknown tempo and key are
  // sent as null and not left out.
  EXPECT_EQ(p["tracks"].dump(), ordered_json::array({want}).dump());
  EXPECT_EQ(p["transitions"], ordered_json::array());
  EXPECT_EQ(*dj().analysis_queue.lock(), std::deque<std::string>{bare});
  // Editing a deck playlist ends the undo.
  EXPECT_EQ(ok("automix_can_undo"), true);
  // Called directly, this stands for an edit made to the playlist. The saved order would no longer
  // match the edited list, so it is dropped.
  app::deck_playlist_store(dj());
  EXPECT_EQ(ok("automix_can_undo"), false);
}

}  // namespace
}  // namespace orv::testing
