/*
 * Drives a deck the way a player would, by commands followed by rendered blocks, and judges key
 * lock from the resulting audio and the deck's own fields. A small rig applies the commands and
 * collects interleaved stereo output, which tests measure for pitch, level and timing. Several
 * tests set the master rate or pitch directly on the deck, and a later render picks them up. The
 * last test leaves the deck out and feeds the time stretcher by hand, with the input share each
 * block needs.
 */
#include "dj/engine/keylock.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "dj/engine/deck.hpp"
#include "dj/engine/time_stretch.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::make_track;
using testing::stereo_sine;
using testing::tone_frequency;

struct Rig {
  explicit Rig(std::uint32_t rate, StretchEngine engine = StretchEngine::Standard)
      : ring(make_spsc_ring<ReleasedRef>(512)), deck(rate, engine) {}
  // Commands take effect immediately on the calling thread, so their order in a test is the order
  // the deck sees.
  void cmd(DeckCommand c) { apply_deck_command(deck, std::move(c), ring.first); }
  // Returns two floats per frame. The last block may be short: 9600 frames come out as 37 blocks
  // of 256 and one of 128.
  std::vector<float> render(std::size_t frames, std::size_t block = 256) {
    std::vector<float> out, buf(2 * block);
    while (frames > 0) {
      const std::size_t n = std::min(block, frames);
      render_deck(deck, buf.data(), n, nullptr);
      out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
      frames -= n;
    }
    return out;
  }
  std::pair<SpscRingProducer<ReleasedRef>, SpscRingConsumer<ReleasedRef>> ring;
  Deck deck;
};

constexpr StretchEngine kEngines[] = {StretchEngine::Standard, StretchEngine::Finer};

// Pitch of a 440 Hz tone under the combinations of key lock, deck rate and master transform:
// with key lock the pitch stays, on either stretch engine; without it only the deck's own rate
// moves the pitch.
TEST(KeyLock, PitchFollowsOnlyWhatItShould) {
  // Master pitch is in semitones: 12 doubles 440 to 880 Hz, and -5 gives 440 × 2^(-5/12), about
  // 329.6 Hz. Without key lock the deck rate multiplies the pitch, as in 440 × 1.1 = 484 Hz, while
  // the master rate of 1.2 in the same row leaves it alone.
  struct Case {
    bool keylock;
    float rate;
    float master_rate;
    float master_pitch;
    double expect_hz;
  };
  for (const Case c :
       {Case{true, 1.2f, 1.0f, 0.0f, 440.0}, Case{false, 1.2f, 1.0f, 0.0f, 528.0},
        Case{false, 1.0f, 1.2f, 0.0f, 440.0}, Case{false, 1.1f, 1.2f, 0.0f, 484.0},
        Case{true, 1.0f, 1.0f, 12.0f, 880.0}, Case{true, 0.8f, 1.0f, -5.0f, 329.6}}) {
    for (const StretchEngine engine : kEngines) {
      if (!c.keylock && engine == StretchEngine::Finer) continue;  // no stretcher in the path
      SCOPED_TRACE(stretch_engine_name(engine));
      Rig rig(48000, engine);
      // Twelve seconds of tone are far more than the 1.2 s rendered below consume, so the track's
      // end cannot affect the result.
      rig.cmd(cmd::Load{make_track(stereo_sine(440, 0.5, 48000, 12.0), 48000), nullptr});
      rig.cmd(cmd::SetKeylock{c.keylock});
      rig.cmd(cmd::SetRate{c.rate});
      rig.deck.master_rate = c.master_rate;
      rig.deck.master_pitch = c.master_pitch;
      rig.cmd(cmd::Play{});
      rig.render(9600);  // let the start settle
      const auto out = rig.render(48000);
      EXPECT_NEAR(tone_frequency(out, 48000), c.expect_hz, c.expect_hz * 0.01)
          << c.keylock << " " << c.rate << " " << c.master_rate << " " << c.master_pitch;
      EXPECT_EQ(rig.deck.state, DeckState::Playing);
      EXPECT_EQ(rig.deck.stretcher->underrun_frames(), 0u);
      // Full level throughout: no gaps in the stretched output.
      for (std::size_t at = 0; at + 4800 <= out.size() / 2; at += 4800) {
        // Each window is 4800 frames, or 100 ms. A sine of amplitude 0.5 has an RMS near 0.354, so
        // a sizeable gap in any window pulls it under the limit.
        EXPECT_GT(testing::rms_of(out.data() + 2 * at, 9600), 0.25) << at;
      }
    }
  }
}

TEST(KeyLock, TransposeFactorTracksMasterPitchAndDeckRate) {
  Rig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(440, 0.5, 48000, 4.0), 48000), nullptr});
  rig.cmd(cmd::Play{});
  rig.deck.master_pitch = 12.0f;
  rig.render(256);
  // The field was set without a command, so it is the render that turns 12 semitones into a factor
  // of 2.
  EXPECT_DOUBLE_EQ(rig.deck.transpose, 2.0);
  rig.cmd(cmd::SetRate{2.0f});
  rig.cmd(cmd::Nudge{0.1f});
  rig.render(256);
  // The nudge adds to the rate before the master pitch multiplies it: (2.0 + 0.1) × 2 = 4.2.
  // Below, a new nudge replaces the old one: (0.5 - 0.1) × 0.5 = 0.2.
  EXPECT_NEAR(rig.deck.transpose, 4.2, 1e-6);  // key lock off: the deck rate shifts pitch too
  rig.deck.master_pitch = -12.0f;
  rig.cmd(cmd::SetRate{0.5f});
  rig.cmd(cmd::Nudge{-0.1f});
  rig.render(256);
  EXPECT_NEAR(rig.deck.transpose, 0.2, 1e-6);
}

TEST(KeyLock, EngagingAtTheStartPrerollsSilenceInsteadOfMovingBack) {
  Rig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(440, 0.5, 48000, 4.0), 48000), nullptr});
  // The stretcher needs input from before the audible position. At frame 0 there is none, so the
  // whole input latency becomes pre-roll and the read position stays at 0 instead of turning
  // negative.
  engage_keylock_path(rig.deck, 1.0);
  EXPECT_EQ(rig.deck.read_position, 0.0);
  EXPECT_EQ(rig.deck.pre_roll, rig.deck.input_latency);
  EXPECT_EQ(rig.deck.keylock_position, 0.0);

  rig.cmd(cmd::Seek{2.0});
  engage_keylock_path(rig.deck, 1.0);
  // Two seconds in, at 48000 Hz, is frame 96000. Enough real audio lies before it, so reading
  // starts one latency earlier and no silence is needed.
  EXPECT_EQ(rig.deck.keylock_position, 96000.0);
  EXPECT_EQ(rig.deck.read_position, 96000.0 - static_cast<double>(rig.deck.input_latency));
  EXPECT_EQ(rig.deck.pre_roll, 0u);
}

// Clicks in the track must come out where the reported position says they are: each engine's
// latency is fully compensated.
TEST(KeyLock, StretchedOutputIsAlignedWithTheReportedPosition) {
  constexpr std::uint32_t kRate = 48000;
  std::vector<float> clicks(2 * kRate * 8, 0.0f);
  const double click_at = 3.0;
  // The click is a 10 ms burst of 1500 Hz with amplitude 0.8, written to both channels from the 3
  // s mark.
  for (std::size_t k = 0; k < 480; ++k) {
    const auto v = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 1500.0 * k / kRate));
    clicks[2 * (static_cast<std::size_t>(click_at * kRate) + k)] = v;
    clicks[2 * (static_cast<std::size_t>(click_at * kRate) + k) + 1] = v;
  }
  for (const StretchEngine engine : kEngines)
    for (float speed : {1.06f, 0.9f}) {
      SCOPED_TRACE(stretch_engine_name(engine));
      Rig rig(kRate, engine);
      rig.cmd(cmd::Load{make_track(clicks, kRate), nullptr});
      rig.cmd(cmd::Seek{2.0});
      rig.cmd(cmd::SetKeylock{true});
      rig.cmd(cmd::SetRate{speed});
      rig.cmd(cmd::Play{});
      const auto out = rig.render(2 * kRate);
      std::size_t onset = 0;
      for (std::size_t i = 0; i < out.size() / 2; ++i) {
        // The threshold is a quarter of the burst's amplitude. If nothing crosses it, onset stays
        // 0, which is far from the expected frame and fails the check.
        if (std::fabs(out[2 * i]) > 0.2f) {
          onset = i;
          break;
        }
      }
      // The burst lies 1 s of track after the seek point, so it is due at frame 45283 for speed
      // 1.06 and 53333 for 0.9, both within the 96000 rendered. The tolerance is 240 frames, or 5
      // ms.
      const double expected = (click_at - 2.0) / speed * kRate;
      EXPECT_NEAR(static_cast<double>(onset), expected, 0.005 * kRate) << speed;
    }
}

TEST(KeyLock, SwitchingOffUnderANeutralMasterReturnsToTheCubicReader) {
  Rig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(440, 0.5, 48000, 4.0), 48000), nullptr});
  rig.cmd(cmd::SetKeylock{true});
  rig.cmd(cmd::SetRate{1.1f});
  rig.cmd(cmd::Play{});
  rig.render(4800);
  ASSERT_TRUE(rig.deck.path_engaged);
  // Taken before the switch, because the cubic reader must continue from the position that was
  // being reported; otherwise playback would jump.
  const double pos = rig.deck.keylock_position;
  rig.cmd(cmd::SetKeylock{false});
  EXPECT_FALSE(rig.deck.path_engaged);
  EXPECT_DOUBLE_EQ(rig.deck.read_position, pos);
  EXPECT_EQ(rig.deck.play_gain, 0.0f);  // fades back in
}

TEST(KeyLock, ATrackShorterThanTheLatencyStopsTheDeck) {
  Rig rig(48000);
  rig.cmd(cmd::Load{make_track(stereo_sine(440, 0.5, 48000, 0.01), 48000), nullptr});  // 480 frames
  // Guards the premise: with a latency of 480 frames or less, this track would no longer be too
  // short to fill it.
  ASSERT_GT(rig.deck.input_latency, 480u);
  rig.cmd(cmd::SetKeylock{true});
  rig.cmd(cmd::SetRate{1.2f});
  rig.cmd(cmd::Play{});
  rig.render(4 * 256);
  EXPECT_EQ(rig.deck.state, DeckState::Stopped);
  EXPECT_FALSE(rig.deck.path_engaged);
}

// The adapter on its own: long runs at changing rates and pitches never run its FIFO dry, on
// either engine.
TEST(TimeStretch, NeverRunsDryAcrossRatesAndPitches) {
  for (const StretchEngine engine : kEngines) {
    SCOPED_TRACE(stretch_engine_name(engine));
    TimeStretch st(48000, engine);
    const auto input = stereo_sine(330, 0.4, 48000, 1.0);
    std::vector<float> history(2 * st.input_latency(), 0.1f);
    std::vector<float> out(2 * 4096);
    for (double j : {0.4, 0.8, 1.0, 1.3, 2.1}) {
      // The same stretcher serves all five rates, so each run is primed again with a full latency
      // of history at its starting rate.
      st.seek(history.data(), st.input_latency(), j);
      double frac = 0.0;
      std::size_t at = 0;
      for (int block = 0; block < 2000; ++block) {
        // A slowly moving rate, within what a deck asks for.
        const double jj = std::clamp(j * (1.0 + 0.05 * std::sin(block * 0.02)), 0.4, 2.1);
        // The transpose changes in mid-run: to 1.5 at blocks 250 and 1250, and to 0.8 at blocks
        // 750 and 1750.
        if (block % 500 == 250) st.set_transpose(block % 1000 == 250 ? 1.5 : 0.8);
        const std::size_t count = 256;
        // The fraction is carried over because only whole frames can be fed. At rate 1.3 the first
        // block wants 332.8 frames, gets 332 and passes on 0.8. Dropping it would leave the input
        // steadily short over 2000 blocks.
        const double acc = count * jj + frac;
        const auto need = static_cast<std::size_t>(acc);
        frac = acc - static_cast<double>(need);
        std::vector<float> in(2 * need);
        for (std::size_t i = 0; i < need; ++i) {
          // One second of 330 Hz holds a whole number of cycles, so wrapping around adds no jump
          // to the signal.
          in[2 * i] = input[2 * (at % 48000)];
          in[2 * i + 1] = input[2 * (at % 48000) + 1];
          ++at;
        }
        st.process(in.data(), need, out.data(), count);
      }
      EXPECT_EQ(st.underrun_frames(), 0u) << j;
      // The upper bound catches the opposite failure, input piling up faster than it is consumed.
      EXPECT_LT(st.fifo_frames(), 16384u) << j;
    }
  }
}

}  // namespace
}  // namespace orv::dj
