/*
 * Drives a deck the way a player would, with commands and rendered blocks, and checks its
 * position, state and fade gain after each step. Commands change the deck at once and push the
 * track or analysis references it gives up into a release ring, which the tests read from the
 * other end. Rendering is what moves the position and the fade, so effects that take time show
 * only after enough frames. The cubic resampler is also tested alone, against values worked out
 * from its formula.
 */
#include "dj/engine/deck.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "dj/engine/resample.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::make_info;
using testing::make_track;
using testing::stereo_sine;

// Holds a deck together with both ends of its release ring: commands write to the producer
// (`first`), and tests pop from the consumer (`second`).
struct DeckRig {
  explicit DeckRig(std::uint32_t rate, std::size_t release_slots = 512)
      : ring(make_spsc_ring<ReleasedRef>(release_slots)), deck(rate) {}

  void cmd(DeckCommand c) { apply_deck_command(deck, std::move(c), ring.first); }

  // Renders in blocks, the last one shorter if need be: 4800 frames make 18 blocks of 256 and one
  // of 192. Samples are interleaved stereo, hence the factor 2.
  std::vector<float> render(std::size_t frames, std::size_t block = 256) {
    std::vector<float> out;
    std::vector<float> buf(2 * block);
    while (frames > 0) {
      const std::size_t n = std::min(block, frames);
      render_deck(deck, buf.data(), n, nullptr);
      out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
      frames -= n;
    }
    return out;
  }

  // Needs a loaded track. The position counts track frames, so it is divided by the track's rate,
  // not the output rate.
  double position_secs() const { return deck_position_frames(deck) / deck.track->sample_rate; }

  std::pair<SpscRingProducer<ReleasedRef>, SpscRingConsumer<ReleasedRef>> ring;
  Deck deck;
};

TEST(ResampleCubic, StepOneReproducesTheInputAndTheEndRepeatsTheLastFrame) {
  const std::vector<float> in = {0.1f, -0.1f, 0.5f, -0.5f, -0.25f, 0.25f, 0.9f, -0.9f};
  std::vector<float> out(16, 7.0f);
  double pos = 0.0;
  EXPECT_EQ(resample_cubic(pos, in, 1.0, out, 8), 4u);  // the track ends after 4 frames
  // At whole positions t is 0 and the cubic reduces to p1, the input frame itself.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], in[i]);
  EXPECT_DOUBLE_EQ(pos, 4.0);

  // Between the last two frames p2 and p3 both repeat the last frame.
  pos = 2.5;
  ASSERT_EQ(resample_cubic(pos, in, 1.0, out, 1), 1u);
  // Left channel at 2.5: frames 1, 2 and 3 give p0 to p2, and p3 repeats frame 3 because there is
  // no frame 4. The result is 0.278125.
  const float p0 = 0.5f, p1 = -0.25f, p2 = 0.9f, p3 = 0.9f, t = 0.5f;
  const float expect = 0.5f * ((3 * p1 - p0 - 3 * p2 + p3) * t * t * t +
                               (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (p2 - p0) * t + 2 * p1);
  EXPECT_FLOAT_EQ(out[0], expect);
}

TEST(ResampleCubic, RefusesUselessSteps) {
  const std::vector<float> in(64, 0.5f);
  std::vector<float> out(64);
  // A step of zero or below would never reach the end, and a non-finite one would spoil the
  // position.
  for (double step : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
    double pos = 0.0;
    EXPECT_EQ(resample_cubic(pos, in, step, out, 8), 0u) << step;
  }
  double pos = 0.0;
  // One sample is less than a stereo frame, so there is nothing to read.
  EXPECT_EQ(resample_cubic(pos, std::vector<float>{0.5f}, 1.0, out, 8), 0u);
}

TEST(Deck, LoadPlayAndPositionFollowTheTrackRate) {
  DeckRig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(440, 0.5, 44100, 3.0), 44100), make_info("a")});
  EXPECT_EQ(rig.deck.state, DeckState::Stopped);
  rig.render(4800);  // stopped: nothing moves
  EXPECT_DOUBLE_EQ(deck_position_frames(rig.deck), 0.0);
  rig.cmd(cmd::Play{});
  rig.render(48000);
  EXPECT_EQ(rig.deck.state, DeckState::Playing);
  // Each output frame advances 44100 / 48000 = 0.91875 track frames, so 48000 of them cover 44100.
  // The fade-in does not slow the position.
  EXPECT_NEAR(rig.position_secs(), 1.0, 1e-9);  // one second of output is one second of track
}

// speed = clamp((rate + nudge) x master rate, 0.4, 2.1); position advances by speed per frame.
TEST(Deck, SpeedCombinesRateNudgeAndMasterRate) {
  struct Case {
    float rate, nudge, master;
    double speed;
  };
  // The last two cases hit the limits: (2.0 + 0.1) x 2.0 = 4.2 becomes 2.1, and (0.5 - 0.1) x 0.5
  // = 0.2 becomes 0.4. The 20 second track is long enough that none of them reaches its end.
  for (const Case c : {Case{1.25f, 0.0f, 1.0f, 1.25}, Case{1.0f, 0.05f, 1.0f, 1.05},
                       Case{2.0f, 0.1f, 2.0f, 2.1}, Case{0.5f, -0.1f, 0.5f, 0.4}}) {
    DeckRig rig(48000);
    rig.cmd(cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 20.0), 48000), nullptr});
    rig.cmd(cmd::SetRate{c.rate});
    if (c.nudge != 0.0f) rig.cmd(cmd::Nudge{c.nudge});
    rig.deck.master_rate = c.master;
    rig.cmd(cmd::Play{});
    rig.render(48000);
    EXPECT_NEAR(rig.position_secs(), c.speed, 1e-4) << c.rate << " " << c.nudge << " " << c.master;
    EXPECT_EQ(rig.deck.state, DeckState::Playing);
  }
}

TEST(Deck, PauseAndPlayTurnTheFadeAroundWithoutAJump) {
  DeckRig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 2.0), 48000), nullptr});
  rig.cmd(cmd::Play{});
  rig.render(64, 64);
  const float step = 1.0f / 144.0f;  // 3 ms at 48 kHz
  EXPECT_NEAR(rig.deck.play_gain, 64 * step, 1e-5);
  rig.cmd(cmd::Pause{});
  rig.render(32, 32);
  EXPECT_EQ(rig.deck.state, DeckState::Pausing);
  EXPECT_NEAR(rig.deck.play_gain, 32 * step, 1e-5);  // turned around from where it stood
  rig.cmd(cmd::Play{});
  rig.render(16, 16);
  EXPECT_NEAR(rig.deck.play_gain, 48 * step, 1e-5);
  rig.cmd(cmd::Pause{});
  // 48 frames of fade are left, so 256 are enough to finish it and turn Pausing into Paused.
  rig.render(256);
  EXPECT_EQ(rig.deck.state, DeckState::Paused);
  EXPECT_EQ(rig.deck.play_gain, 0.0f);
}

TEST(Deck, SeekingClampsToTheTrackAndRestartsTheFade) {
  DeckRig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 10.0), 48000), nullptr});
  rig.cmd(cmd::Seek{4.0});
  // 4 - 10 = -6 seconds, clamped to the start.
  rig.cmd(cmd::SeekBy{-10.0});
  EXPECT_DOUBLE_EQ(rig.position_secs(), 0.0);
  rig.cmd(cmd::Seek{std::nan("")});
  EXPECT_DOUBLE_EQ(rig.position_secs(), 0.0);

  rig.cmd(cmd::Play{});
  rig.render(4800);
  EXPECT_FLOAT_EQ(rig.deck.play_gain, 1.0f);
  rig.cmd(cmd::Seek{5.0});
  EXPECT_EQ(rig.deck.play_gain, 0.0f);  // silent at the jump, back at full level 3 ms later
  rig.render(144, 144);
  EXPECT_NEAR(rig.deck.play_gain, 1.0f, 1e-5);

  rig.cmd(cmd::Pause{});
  // No frame is rendered between the two commands, so the seek itself must finish the pause.
  rig.cmd(cmd::Seek{1.0});
  EXPECT_EQ(rig.deck.state, DeckState::Paused);  // the fade-out is cut short

  rig.cmd(cmd::Play{});
  // Clamped to the track's length. The next render finds no frames there and stops the deck.
  rig.cmd(cmd::Seek{1e9});
  EXPECT_DOUBLE_EQ(rig.position_secs(), 10.0);
  rig.render(256);
  EXPECT_EQ(rig.deck.state, DeckState::Stopped);
}

TEST(Deck, TheTrackEndingStopsTheDeckAtItsEnd) {
  DeckRig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 0.02), 48000), nullptr});  // 960 frames
  rig.cmd(cmd::Play{});
  // The end falls inside the fourth block (3 x 256 + 192 = 960); the blocks after it must leave
  // the position where it is.
  rig.render(2048);
  EXPECT_EQ(rig.deck.state, DeckState::Stopped);
  EXPECT_DOUBLE_EQ(deck_position_frames(rig.deck), 960.0);
  EXPECT_EQ(rig.deck.play_gain, 0.0f);
  rig.cmd(cmd::Play{});  // at the end: renders nothing and stops again at once
  rig.render(256);
  EXPECT_EQ(rig.deck.state, DeckState::Stopped);
}

TEST(Deck, CommandsThatNeedATrackAreIgnoredWithoutOne) {
  DeckRig rig(48000);
  rig.cmd(cmd::SetRate{1.5f});
  rig.cmd(cmd::Nudge{0.05f});
  rig.cmd(cmd::Play{});
  rig.cmd(cmd::Seek{3.0});
  EXPECT_EQ(rig.deck.state, DeckState::Empty);
  // A rate sent to an empty deck is dropped, not kept for the next track.
  EXPECT_EQ(rig.deck.rate, 1.0f);
  EXPECT_FALSE(rig.deck.nudge_active);
}

TEST(Deck, RejectsNonFiniteLevelsInsteadOfGoingSilent) {
  DeckRig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 2.0), 48000), nullptr});
  rig.cmd(cmd::SetRate{1.3f});
  // NaN fails every ordered comparison, so a range clamp alone cannot be relied on to catch it.
  // The previous rate has to stay.
  rig.cmd(cmd::SetRate{std::nanf("")});
  rig.cmd(cmd::SetFader{std::nanf("")});
  EXPECT_EQ(rig.deck.rate, 1.3f);
  EXPECT_EQ(rig.deck.fader.target, 1.0f);
  // A finite value out of range is clamped instead of refused.
  rig.cmd(cmd::SetRate{5.0f});
  EXPECT_EQ(rig.deck.rate, 2.0f);
}

TEST(Deck, ReleasedRecordsLeaveThroughTheReleaseRing) {
  DeckRig rig(48000);
  // The test keeps its own references so that it can compare pointers and tell exactly which
  // record comes back.
  auto first = make_track(stereo_sine(300, 0.5, 48000, 0.1), 48000, "/a.wav");
  auto info = make_info("/a.wav");
  rig.cmd(cmd::Load{first, info});

  // An analysis update for another file is refused and handed back.
  auto other = make_info("/b.wav");
  rig.cmd(cmd::UpdateAnalysis{other});
  EXPECT_EQ(rig.deck.info, info);
  ReleasedRef ref;
  ASSERT_TRUE(rig.ring.second.pop(ref));
  EXPECT_EQ(std::get<InfoRef>(ref), other);

  // A matching one replaces the record; the old one goes back.
  auto fresh = make_info("/a.wav", 0.1, 0.5);
  rig.cmd(cmd::UpdateAnalysis{fresh});
  EXPECT_EQ(rig.deck.info, fresh);
  ASSERT_TRUE(rig.ring.second.pop(ref));
  EXPECT_EQ(std::get<InfoRef>(ref), info);

  rig.cmd(cmd::Unload{});
  EXPECT_EQ(rig.deck.state, DeckState::Empty);
  ASSERT_TRUE(rig.ring.second.pop(ref));
  // Unloading hands back the track first, then the analysis record.
  EXPECT_EQ(std::get<TrackRef>(ref), first);
  ASSERT_TRUE(rig.ring.second.pop(ref));
  EXPECT_EQ(std::get<InfoRef>(ref), fresh);
  EXPECT_FALSE(rig.ring.second.pop(ref));
}

TEST(Deck, AFullReleaseRingDropsTheReferenceOnTheSpot) {
  DeckRig rig(48000, 1);
  std::weak_ptr<const DecodedTrack> watch;
  {
    auto t = make_track(stereo_sine(300, 0.5, 48000, 0.1), 48000);
    // The weak pointer does not keep the track alive, so it shows when the last real reference
    // goes.
    watch = t;
    rig.cmd(cmd::Load{std::move(t), make_info("x")});
  }
  rig.cmd(cmd::Load{make_track({0.0f, 0.0f}, 48000), nullptr});
  // The track went into the ring's only slot; the info found it full and was dropped at once.
  EXPECT_FALSE(watch.expired());
  ReleasedRef ref;
  ASSERT_TRUE(rig.ring.second.pop(ref));
  // The popped reference was the last one, so clearing it frees the track here, on the reading
  // side.
  ref = {};
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace orv::dj
