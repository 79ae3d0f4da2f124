// Starting break music from each state the decks can be in when the host presses Start or a turn
// ends: paused by a turn, played to their end, still loading, holding a track that cannot be
// decoded, both busy, a bass cut a stopped set left behind, no engine yet, or fading out for a
// turn that has just begun. From each, the first track must be heard within a second of the
// engine's own audio (besides the time its file takes to decode) and keep playing, bass and all.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/automix_fixture.hpp"
#include "app/dj/automix_host.hpp"
#include "app/dj/break_music.hpp"
#include "app/dj/track_loading.hpp"
#include "playback/fixtures.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using DS = dj::DeckSnapshotState;

class AutomixStart;

struct StartCase {
  const char* name;
  // Brings the decks into the state; answers the playlist and the track that must be heard.
  std::function<std::vector<std::string>(AutomixStart&)> prepare;
  const char* command = "automix_start";
  int deck = 0;           // the deck that must play it; -1: either
  std::size_t heard = 0;  // index of that track in the playlist
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class AutomixStart : public AutomixFixture, public ::testing::WithParamInterface<StartCase> {
 public:
  using AutomixFixture::click_file;
  using AutomixFixture::data_dir;
  using AutomixFixture::engine;
  using AutomixFixture::last_automix_state;
  using AutomixFixture::ok;
  using AutomixFixture::set_break_playlist;
  using AutomixFixture::snapshot;

  ~AutomixStart() override {
    if (loader_.joinable()) loader_.join();
  }

  // A 30-second tone, analysed so the set's transitions come where they would in a show.
  std::string tone(const std::string& name, double freq, double secs = 30.0) {
    const auto path = write_wav(name + ".wav", dj::testing::stereo_sine(freq, 0.3, 44100, secs));
    EXPECT_EQ(ok("dj_analyze_batch", ordered_json{{"filepaths", {path}}}.dump()), 1);
    return path;
  }
  void load(int deck, const std::string& path) {
    ok("dj_load_track", ordered_json{{"deck", deck}, {"filepath", path}}.dump());
  }
  void play(int deck) { ok("dj_play", ordered_json{{"deck", deck}}.dump()); }
  bool plays(int deck, const std::string& path) {
    const auto d = snapshot().decks[deck];
    return d.state == DS::Playing && d.track && d.track->source_key == path;
  }
  void until(const std::function<bool()>& pred) { ASSERT_TRUE(play_until(pred)); }
  // What a turn start does to break music, fading the master out over `secs` (0: at once).
  void turn_starts(double secs) {
    app::make_break_music_host(dj_ref())->stop_for_turn(secs);
    if (secs == 0.0) {
      until([&] {
        const auto s = snapshot();
        return s.decks[0].state != DS::Playing && s.decks[1].state != DS::Playing;
      });
    }
  }
  // A load the operator asked for that runs while the set starts: a three-minute MP3 onto deck
  // A, which takes longer to decode than the set's first track.
  void slow_load_on_deck_a(const std::string& name) {
    const auto path = data_dir() / (name + ".mp3");
    playback::fixtures::write_file(
        path, playback::fixtures::sine_mp3(playback::fixtures::Sine{330, 0.3, 44100, 2, 180.0}));
    // The load command's own work, on a thread of its own: the bench's runtime has one worker,
    // which would hold the start back until the load was done.
    loader_ = std::thread(
        [this, path] { EXPECT_TRUE(app::dj_load_with_analysis(dj(), 0, path.string())); });
    ASSERT_TRUE(wait_until([&] { return dj().loads_under_way[0].load() > 0; }, 20s));
  }

  // Renders the master no faster than a sound card plays it until `pred` holds, and answers the
  // seconds of audio that took; none when `limit` seconds of audio went by first. While one of
  // the set's own loads decodes its file the engine waits and the clock stands: that time is
  // the file's, not the set's (an operator's load elsewhere keeps the clock going).
  std::optional<double> audio_until(const std::function<bool()>& pred, double limit) {
    const auto block = std::chrono::duration<double>(256.0 / 48000.0);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    auto next = std::chrono::steady_clock::now();
    double audio = 0.0;
    while (std::chrono::steady_clock::now() < give_up) {
      if (pred()) return audio;
      if (audio >= limit) return std::nullopt;
      if (started_threads("dj-automix-load") != finished_threads("dj-automix-load")) {
        std::this_thread::sleep_for(1ms);
        next = std::chrono::steady_clock::now();
        continue;
      }
      render();
      audio += block.count();
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(block);
      std::this_thread::sleep_until(next);
    }
    return std::nullopt;
  }
  // The deck plays the track and the master carries it.
  bool heard_on(int deck, const std::string& path) {
    if (deck < 0) return heard_on(0, path) || heard_on(1, path);
    return plays(deck, path) && snapshot().master_vu.peak_l > 0.05f;
  }
  // No load, fade or set load thread is left to change the decks.
  bool settled() {
    return dj().loads_under_way[0].load() == 0 && dj().loads_under_way[1].load() == 0 &&
           finished_threads("dj-fade") == started_threads("dj-fade") &&
           finished_threads("dj-automix-load") == started_threads("dj-automix-load");
  }

 private:
  std::thread loader_;
};

TEST_P(AutomixStart, TheFirstTrackIsHeardWithinASecondAndKeepsPlaying) {
  const StartCase& c = GetParam();
  const std::vector<std::string> paths = c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  set_break_playlist(paths);
  const std::string& first = paths[c.heard];

  const shell::Answer started = call(c.command);
  ASSERT_TRUE(started.ok) << c.command << ": " << started.value.dump();
  const auto heard = audio_until([&] { return heard_on(c.deck, first); }, 1.0);
  ASSERT_TRUE(heard) << "not heard within a second of audio after the start";

  // Nothing still under way (a load, a fade-out) silences it afterwards. Played slower than real
  // time meanwhile, so a slow load does not carry the set on to its next track.
  ASSERT_TRUE(play_until([&] { return settled(); }, 30s, 1));
  const int deck = c.deck >= 0 ? c.deck : (plays(0, first) ? 0 : 1);
  ASSERT_TRUE(plays(deck, first)) << "stopped once the decks settled";
  const double at = snapshot().decks[deck].position_secs;
  EXPECT_TRUE(audio_until(
      [&] { return heard_on(deck, first) && snapshot().decks[deck].position_secs > at + 0.25; },
      1.0));
  EXPECT_FLOAT_EQ(snapshot().master_gain, 1.0f);
  EXPECT_EQ(snapshot().decks[deck].eq.low_db, 0.0f) << "the bass is there";
  EXPECT_EQ(last_automix_state()["current_filepath"], first);
}

const StartCase kCases[] = {
    {"TurnPausedBothDecksWithTheFirstTrackOnDeckA",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("One", 440), t.tone("Two", 550)};
       t.load(0, p[0]);
       t.load(1, p[1]);
       t.play(0);
       t.play(1);
       t.until([&] { return t.plays(0, p[0]) && t.plays(1, p[1]); });
       t.turn_starts(0.0);
       return p;
     }},
    {"ResumedAfterATurnCutTheSetShort",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("One", 440), t.tone("Two", 550)};
       // The next track waits paused on deck B, as a deck the host cued by hand does.
       t.load(1, p[1]);
       t.play(1);
       t.until([&] { return t.plays(1, p[1]); });
       t.ok("dj_pause", R"({"deck":1})");
       t.set_break_playlist(p);
       t.ok("automix_start");
       t.until([&] { return t.plays(0, p[0]) && t.last_automix_state()["phase"] == "cued"; });
       t.turn_starts(0.0);
       return p;
     },
     "lullmix_play"},
    {"FirstTrackPlayedToItsEndOnDeckA",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("Short", 440, 1.5), t.tone("Two", 550)};
       t.load(0, p[0]);
       t.play(0);
       t.until([&] {
         const auto d = t.snapshot().decks[0];
         return d.state == DS::Stopped && d.position_secs > 1.4;
       });
       return p;
     }},
    {"AnotherTrackStillLoadingOntoDeckA",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("One", 440), t.tone("Two", 550)};
       t.slow_load_on_deck_a("Long Intro");
       return p;
     },
     "automix_start", -1},
    {"FirstTrackCannotBeDecodedAndBothDecksPaused",
     [](AutomixStart& t) {
       const auto junk = (t.data_dir() / "Junk - Track.wav").string();
       std::ofstream(junk) << "no audio here at all, only text";
       std::vector<std::string> p = {junk, t.tone("One", 440), t.tone("Two", 550)};
       const auto other = t.tone("Other", 660);
       t.load(0, other);
       t.load(1, p[2]);
       t.play(0);
       t.play(1);
       t.until([&] { return t.plays(0, other) && t.plays(1, p[2]); });
       t.turn_starts(0.0);
       return p;
     },
     "automix_start", 0, 1},
    {"BothDecksPlayingOtherTracks",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("One", 440), t.tone("Two", 550)};
       const auto a = t.tone("Other A", 660);
       const auto b = t.tone("Other B", 770);
       t.load(0, a);
       t.load(1, b);
       t.play(0);
       t.play(1);
       t.until([&] { return t.plays(0, a) && t.plays(1, b); });
       return p;
     }},
    {"CuedTrackWithItsBassCutPlayedByHand",
     [](AutomixStart& t) {
       // Beat-locked click tracks: the set cues the next one on deck B with its bass cut.
       std::vector<std::string> p = {t.click_file("Click - One", 120, 30.0),
                                     t.click_file("Click - Two", 124, 30.0)};
       EXPECT_EQ(t.ok("dj_analyze_batch", ordered_json{{"filepaths", p}}.dump()), 2);
       t.set_break_playlist(p);
       t.ok("automix_start");
       t.until([&] { return t.snapshot().decks[1].eq.low_db < -25.0f; });
       t.ok("automix_stop");
       t.play(1);
       t.until([&] { return t.plays(1, p[1]); });
       return std::vector<std::string>{p[1], p[0]};
     },
     "automix_start", 1},
    {"EngineNotStartedYet",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("One", 440), t.tone("Two", 550)};
       EXPECT_FALSE(t.engine());
       return p;
     }},
    {"TurnThatBeganAMomentAgoIsFadingTheDecksOut",
     [](AutomixStart& t) {
       std::vector<std::string> p = {t.tone("One", 440)};
       t.load(0, p[0]);
       t.play(0);
       t.until([&] { return t.plays(0, p[0]); });
       t.turn_starts(5.0);  // still fading when break music is asked for, however slow the machine
       return p;
     },
     "lullmix_play"},
};

INSTANTIATE_TEST_SUITE_P(States, AutomixStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orv::testing
