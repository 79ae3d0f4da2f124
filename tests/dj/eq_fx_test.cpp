/*
 * Checks the equalizer and the effect chain by running generated stereo audio through them in
 * blocks of up to 256 frames. Some tests compare levels before and after, others read the smoothed
 * parameters, where the target is the value asked for after clamping and the current one is still
 * gliding towards it. Each case builds a fresh processor, since filter and delay state would
 * otherwise carry over. The last test goes through a whole deck to check the beat length it passes
 * to its effects.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dj/engine/deck.hpp"
#include "dj/engine/effects.hpp"
#include "dj/engine/eq.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::rms_of;
using testing::stereo_noise;
using testing::stereo_sine;

constexpr std::uint32_t kRate = 48000;

// Level change in dB of a sine through `f`, measured after one second of settling.
template <typename F>
double gain_db(double freq, F&& process) {
  // Of the 72000 frames, the first 48000 are left out of both measurements, so ramps and filter
  // start-up do not count.
  auto x = stereo_sine(freq, 0.5, kRate, 1.5);
  const double in = rms_of(x.data() + 2 * kRate, x.size() - 2 * kRate);
  for (std::size_t at = 0; at < x.size(); at += 2 * 256) {
    // The length is passed in frames, half the remaining samples, and the last block is short:
    // 72000 frames make 281 full blocks and one of 64.
    process(x.data() + at, std::min<std::size_t>(256, (x.size() - at) / 2));
  }
  return 20.0 * std::log10(rms_of(x.data() + 2 * kRate, x.size() - 2 * kRate) / in);
}

TEST(Eq, GainsAreClampedAndOtherBandsIgnored) {
  ThreeBandEq eq(kRate);
  eq.set_gain_db(0, 10.0f);
  eq.set_gain_db(2, -40.0f);
  // Band 3 is past the last band. The call must change nothing, while 10 and -40 dB on real bands
  // are held to 6 and -26 dB, linear gains of about 1.995 and 0.050.
  eq.set_gain_db(3, -10.0f);
  EXPECT_EQ(eq.band(0).gain_db, 6.0f);
  EXPECT_FLOAT_EQ(eq.band(0).gain.target, 1.9952623f);
  EXPECT_EQ(eq.band(2).gain_db, -26.0f);
  EXPECT_FLOAT_EQ(eq.band(2).gain.target, 0.050118723f);
  EXPECT_EQ(eq.band(1).gain_db, 0.0f);
}

TEST(Eq, NeutralSettingsAreFlatInMagnitude) {
  for (double f : {40.0, 250.0, 1000.0, 2500.0, 9000.0}) {
    ThreeBandEq eq(kRate);
    // Only the level is compared, so the equalizer may shift the phase without failing here.
    EXPECT_NEAR(gain_db(f, [&](float* x, std::size_t n) { eq.process(x, n); }), 0.0, 0.05) << f;
  }
}

// Each kill silences its own band and leaves the others alone.
TEST(Eq, KillsRemoveTheirBand) {
  struct Case {
    std::uint8_t band;
    double freq;
    bool removed;
  };
  for (const Case c :
       {Case{0, 60, true}, Case{0, 5000, false}, Case{1, 1000, true}, Case{1, 60, false},
        Case{1, 10000, false}, Case{2, 9000, true}, Case{2, 100, false}}) {
    ThreeBandEq eq(kRate);
    eq.set_kill(c.band, true);
    const double db = gain_db(c.freq, [&](float* x, std::size_t n) { eq.process(x, n); });
    // A killed band has to fall below -30 dB, about 3 % of its amplitude; a tone in another band
    // may move by half a decibel at most.
    if (c.removed) {
      EXPECT_LT(db, -30.0) << int(c.band) << " " << c.freq;
    } else {
      EXPECT_NEAR(db, 0.0, 0.5) << int(c.band) << " " << c.freq;
    }
  }
}

TEST(Eq, AKillRampsOverFiveMilliseconds) {
  ThreeBandEq eq(kRate);
  // Five milliseconds at 48 kHz are 240 frames. The two calls take 120 frames each, so the kill
  // gain is read halfway, at 0.5, and at the end, at 0. The second call starts at sample 240,
  // which is frame 120.
  std::vector<float> x(2 * 240, 0.0f);
  eq.set_kill(1, true);
  eq.process(x.data(), 120);
  EXPECT_NEAR(eq.band(1).kill_current, 0.5f, 1e-4);
  eq.process(x.data() + 240, 120);
  EXPECT_NEAR(eq.band(1).kill_current, 0.0f, 1e-5);
}

// Steps by 512 interleaved samples, which are 256 frames; `beat` is the length of one beat in
// seconds.
void process_all(EffectChain& fx, std::vector<float>& x, double beat) {
  for (std::size_t at = 0; at < x.size(); at += 512) {
    fx.process(x.data() + at, std::min<std::size_t>(256, (x.size() - at) / 2), beat);
  }
}

FxParams filter_at(float knob) {
  FxParams p;
  p.filter_on = true;
  p.filter = knob;
  return p;
}

TEST(Filter, KnobEndsAreSteepLowAndHighPasses) {
  struct Case {
    float knob;
    double freq;
    double min_db, max_db;
  };
  // The -200 dB bound stands for "as low as it likes", but total silence still fails, because its
  // level is minus infinity.
  for (const Case c :
       {Case{-1.0f, 1000, -200, -40}, Case{-1.0f, 20, -3, 1.5}, Case{1.0f, 500, -200, -40},
        Case{1.0f, 16000, -1, 1.5}, Case{-0.5f, 200, -1, 0.5}, Case{-0.5f, 8000, -200, -20}}) {
    EffectChain fx(kRate);
    fx.set_params(filter_at(c.knob));
    const double db = gain_db(c.freq, [&](float* x, std::size_t n) { fx.process(x, n, 0.5); });
    EXPECT_GE(db, c.min_db) << c.knob << " " << c.freq << " " << db;
    EXPECT_LE(db, c.max_db) << c.knob << " " << c.freq;
  }
}

TEST(Filter, KnobLaw) {
  struct Case {
    float knob;
    float rate;
    std::optional<BiquadKind> kind;
    double freq;
  };
  // The dead zone ends just before 0.02, where the low-pass already begins. Both low-pass values
  // fit 20000 * (60 / 20000)^|knob|: 17806 Hz at 0.02 and 60 Hz at 1. At a 16 kHz rate the
  // high-pass stops at 7952 Hz, 0.497 of the rate, because 8000 would be half of it.
  for (const Case c :
       {Case{0.01f, 48000, std::nullopt, 0}, Case{-0.0199f, 48000, std::nullopt, 0},
        Case{-0.02f, 48000, BiquadKind::LowPass, 17806},
        Case{-1.0f, 48000, BiquadKind::LowPass, 60}, Case{1.0f, 48000, BiquadKind::HighPass, 8000},
        Case{1.0f, 16000, BiquadKind::HighPass, 7952}}) {
    const auto d = filter_design(c.knob, c.rate);
    ASSERT_EQ(d.has_value(), c.kind.has_value()) << c.knob;
    if (!d) continue;
    EXPECT_EQ(d->kind, *c.kind) << c.knob;
    EXPECT_NEAR(d->freq, c.freq, 1.0) << c.knob << " " << c.rate;
  }
}

TEST(Filter, AKnobInsideTheDeadZonePassesAudioUntouched) {
  EffectChain fx(kRate);
  fx.set_params(filter_at(0.01f));
  auto x = stereo_noise(0.5, kRate, 0.2);
  const auto before = x;
  process_all(fx, x, 0.5);
  // Exact equality is wanted, so a filter that is merely close to flat would fail.
  EXPECT_EQ(x, before);
  EXPECT_FALSE(fx.filter().engaged);
}

TEST(Echo, TimeFollowsBeatsAndSpeed) {
  struct Case {
    float beats;
    double beat_secs;
    double secs;
  };
  // The time is beats times beat length, within limits: 16 beats of 0.5 s ask for 8 s and get 4 s,
  // zero beats still give an eighth of a beat, and a beat length of zero gives 0.05 s.
  for (const Case c : {Case{1.0f, 0.5, 0.5}, Case{1.0f, 0.25, 0.25}, Case{16.0f, 0.5, 4.0},
                       Case{0.0f, 0.5, 0.0625}, Case{1.0f, 0.0, 0.05}}) {
    EffectChain fx(kRate);
    FxParams p;
    p.delay_on = true;
    p.delay_beats = c.beats;
    fx.set_params(p);
    std::vector<float> x(512, 0.0f);
    fx.process(x.data(), 256, c.beat_secs);
    // The target is a length in frames and is set by the first block, so there is no need to wait
    // for the glide.
    EXPECT_NEAR(fx.echo().time.target, c.secs * kRate, 1.0) << c.beats << " " << c.beat_secs;
  }
}

TEST(Echo, AClickComesBackOneBeatLaterAndFeedbackIsBounded) {
  EffectChain fx(kRate);
  FxParams p;
  p.delay_on = true;
  p.delay_wet = 1.0f;
  p.delay_feedback = 1.0f;
  p.reverb_size = 1.0f;
  fx.set_params(p);
  std::vector<float> x(2 * 60000, 0.0f);
  x[0] = x[1] = 1.0f;
  process_all(fx, x, 0.5);
  // The search starts at frame 1 to skip the dry click at frame 0. A second echo at frame 48000 is
  // also inside the buffer, but feedback below 1 keeps it quieter than the first at 24000.
  std::size_t peak_at = 1;
  for (std::size_t i = 1; i < x.size() / 2; ++i) {
    if (std::fabs(x[2 * i]) > std::fabs(x[2 * peak_at])) peak_at = i;
  }
  EXPECT_NEAR(static_cast<double>(peak_at), 24000.0, 2.0);
  EXPECT_NEAR(fx.echo().feedback.current, 0.92f, 1e-3);  // the echo still decays
  // The reverb was never switched on, yet its size still glides to the limit of 0.98.
  EXPECT_NEAR(fx.reverb().size.current, 0.98f, 1e-3);
}

// Switching effects off fades their wet part out; then the chain does nothing at all and the
// delay lines keep what they held.
TEST(Effects, SwitchedOffChainGoesIdleAndKeepsItsState) {
  EffectChain fx(kRate);
  FxParams p;
  p.delay_on = p.reverb_on = p.flanger_on = true;
  p.flanger_wet = 0.5f;
  fx.set_params(p);
  auto x = stereo_noise(0.5, kRate, 0.5);
  process_all(fx, x, 0.5);
  EXPECT_TRUE(fx.active());

  fx.set_params(FxParams{});
  std::vector<float> silence(2 * kRate / 2, 0.0f);  // 0.5 s: the 20 ms fades end long before
  process_all(fx, silence, 0.5);
  EXPECT_FALSE(fx.active());
  // The line is set aside before new noise goes in. If it is unchanged afterwards, the idle chain
  // has not written to it.
  const auto echo_line = fx.echo().line;
  auto y = stereo_noise(0.5, kRate, 0.1, 9);
  const auto before = y;
  fx.process(y.data(), y.size() / 2, 0.5);
  EXPECT_EQ(y, before);
  EXPECT_EQ(fx.echo().line, echo_line);
}

TEST(Effects, DeckEchoTimeUsesTheTrackGridAndSpeed) {
  auto ring = make_spsc_ring<ReleasedRef>(8);
  Deck deck(kRate);
  auto apply = [&](DeckCommand c) { apply_deck_command(deck, std::move(c), ring.first); };
  // An interval of 0.5 s is the 120 BPM grid from which the deck must work out its echo time,
  // since no beat length is passed in here.
  apply(cmd::Load{testing::make_track(stereo_sine(200, 0.3, kRate, 2.0), kRate),
                  testing::make_info("t", 0.0, 0.5)});
  FxParams p;
  p.delay_on = true;
  apply(cmd::SetFx{p});
  apply(cmd::SetRate{2.0f});
  apply(cmd::Play{});
  std::vector<float> buf(512);
  // One block has to be rendered before the check, because the chain gets its beat length together
  // with the audio.
  render_deck(deck, buf.data(), 256, nullptr);
  EXPECT_NEAR(deck.fx.echo().time.target, 12000.0f, 1.0f);  // 120 BPM at double speed: 0.25 s
}

}  // namespace
}  // namespace orv::dj
