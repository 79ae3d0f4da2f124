/*
 * Drives the mixing engine block by block with no audio device and checks the samples, state and
 * snapshots that come out. MixRig holds the far ends of the engine's rings: a test pushes commands
 * or interface audio, and render_engine_block picks them up at the next render, so nothing a test
 * pushes shows before it renders. Results are then read from the returned master samples, the cue
 * ring, the EngineState itself or the snapshot reader. References the engine lets go come back
 * through the release ring and are dropped by the test in the role of the host. The limiter, aux
 * input, crossfader curves and beat phase are also called directly, without a rig.
 */
#include "dj/engine/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::make_info;
using testing::make_track;
using testing::stereo_sine;

// An engine with both sides of every ring in one thread, so a test decides exactly when commands
// arrive and when blocks run. The engine gets the consumer of commands and aux audio and the
// producer of releases and cue audio; the rig keeps the opposite ends.
struct MixRig {
  explicit MixRig(std::uint32_t rate = 48000, bool with_cue = false) {
    auto [cp, cc] = make_spsc_ring<EngineCommand>(kCommandRingSize);
    auto [rp, rc] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
    commands = std::move(cp);
    released = std::move(rc);
    state = std::make_unique<EngineState>(rate, std::move(cc), std::move(rp));
    auto [amp, amc] = make_spsc_ring<float>(kAuxRingSamples);
    auto [acp, acc] = make_spsc_ring<float>(kAuxRingSamples);
    aux_main = std::move(amp);
    aux_cue = std::move(acp);
    // The false leaves the input waiting: it mixes nothing until enough samples are queued.
    state->aux_main = AuxInput{std::move(amc), false};
    state->aux_cue = AuxInput{std::move(acc), false};
    if (with_cue) {
      auto [cup, cuc] = make_spsc_ring<float>(kCueRingSamples);
      cue_ring = std::move(cuc);
      cue_alive = std::make_shared<std::atomic<bool>>(true);
      // The 44100 given here does not alter what lands in the ring: the CueBus tests get as many
      // cue samples as master samples and read them at 48000.
      attach_cue_output(*state,
                        CueOutput{std::move(cup), std::make_shared<const std::string>("Phones"),
                                  cue_alive, 44100});
    }
    // Done last, because the buffer is seeded with a snapshot of the state as it stands, with aux
    // and cue already attached. A read before the first render therefore returns that picture.
    auto [w, r] = make_triple_buffer(build_engine_snapshot(*state));
    state->snapshot_writer = std::move(w);
    snapshots = std::move(r);
  }

  // ASSERT_TRUE returns from this helper only, so a full ring marks the test as failed but the
  // test body carries on.
  void push(EngineCommand c) { ASSERT_TRUE(commands.push(c)); }
  // Deck 0 is deck A and 1 is deck B. Other indexes are passed on unchecked, which the invalid
  // index test relies on.
  void deck(std::uint64_t d, DeckCommand c) { push(cmd::ToDeck{d, std::move(c)}); }

  // Returns 2 * frames interleaved stereo samples. The last block is shortened to fit: 600 frames
  // at the default size run as 256, 256 and 88. A block size of zero would never finish.
  std::vector<float> render(std::size_t frames, std::size_t block = 256) {
    std::vector<float> out;
    std::vector<float> buf(2 * block);
    while (frames > 0) {
      const std::size_t n = std::min(block, frames);
      std::fill(buf.begin(), buf.end(), 0.0f);
      render_engine_block(*state, buf.data(), 2 * n);
      out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
      frames -= n;
    }
    return out;
  }

  // Empties the ring and appends each piece it is handed, so the samples stay in order however
  // many pieces there are. It needs a rig built with with_cue, as cue_ring is not set up
  // otherwise.
  std::vector<float> drain_cue() {
    std::vector<float> out;
    cue_ring.consume(cue_ring.readable(),
                     [&](const float* p, std::size_t n) { out.insert(out.end(), p, p + n); });
    return out;
  }

  CommandProducer commands;
  ReleaseConsumer released;
  std::unique_ptr<EngineState> state;
  SpscRingProducer<float> aux_main, aux_cue;
  SpscRingConsumer<float> cue_ring;
  // Shared with the engine's CueOutput; storing false plays the part of a cue device that has
  // stopped.
  std::shared_ptr<std::atomic<bool>> cue_alive;
  SnapshotReader snapshots;
};

TEST(Crossfader, CurveGains) {
  struct Case {
    CrossfaderCurve curve;
    float x, a, b;
  };
  // Constant power at the centre gives 0.7071 each, whose squares add up to 1, while linear gives
  // gains that add up to 1. Sharp keeps both decks full at the centre, and at 0.1 the far deck
  // already has 0.4 with the near one still at 1.
  for (const Case c : {Case{CrossfaderCurve::ConstantPower, 0.5f, 0.70710677f, 0.70710677f},
                       Case{CrossfaderCurve::Linear, 0.5f, 0.5f, 0.5f},
                       Case{CrossfaderCurve::Sharp, 0.5f, 1.0f, 1.0f},
                       Case{CrossfaderCurve::Sharp, 0.1f, 1.0f, 0.4f},
                       Case{CrossfaderCurve::ConstantPower, 0.0f, 1.0f, 0.0f},
                       Case{CrossfaderCurve::Linear, 1.0f, 0.0f, 1.0f}}) {
    const auto [a, b] = crossfader_gains(c.curve, c.x);
    EXPECT_FLOAT_EQ(a, c.a) << curve_name(c.curve) << " " << c.x;
    EXPECT_NEAR(b, c.b, 1e-6) << curve_name(c.curve) << " " << c.x;
  }
}

TEST(Crossfader, GlidesWithTheEightMillisecondSmoother) {
  MixRig rig;
  rig.push(cmd::SetCrossfader{1.0f});
  // A single frame, so exactly one smoother step is measured.
  rig.render(1, 1);
  // The share of the way from the starting 0.5 to 1.0 covered in that step. For 8 ms at 48 kHz it
  // is 1 - exp(-1 / 384), about 0.0026008.
  const double moved = (rig.state->crossfader.current - 0.5) / 0.5;
  EXPECT_NEAR(moved, 0.0026007787661767034, 1e-7);
  EXPECT_EQ(rig.state->crossfader.target, 1.0f);
}

TEST(EngineCommands, ValuesAreClampedAndNonFiniteTransformsDropped) {
  MixRig rig;
  rig.push(cmd::SetCrossfader{-0.5f});
  rig.push(cmd::SetMasterGain{2.0f});
  rig.push(cmd::SetCueBlend{1.2f});
  rig.push(cmd::SetMasterTransform{3.0f, 20.0f});
  rig.render(16);
  auto s = rig.snapshots.read();
  // The snapshot reports the value being aimed at: after 16 frames the smoothed crossfader has
  // covered only about 4% of its way to 0.
  EXPECT_EQ(s.crossfader, 0.0f);
  EXPECT_EQ(s.master_gain, 1.5f);
  EXPECT_EQ(s.cue.blend, 1.0f);
  EXPECT_EQ(s.master_rate, 2.0f);
  EXPECT_EQ(s.master_pitch, 12.0f);
  EXPECT_EQ(rig.state->deck_b.master_rate, 2.0f);  // copied into both decks

  // One bad field drops the whole command. The second push carries a valid rate of 1.0 beside an
  // infinite pitch, and the rate still stays at 2.0.
  rig.push(cmd::SetMasterTransform{std::nanf(""), 1.0f});
  rig.push(cmd::SetMasterTransform{1.0f, INFINITY});
  rig.render(16);
  s = rig.snapshots.read();
  EXPECT_EQ(s.master_rate, 2.0f);
  EXPECT_EQ(s.master_pitch, 12.0f);
}

TEST(EngineCommands, AFullRingIsAppliedWholeAndInOrderNextBlock) {
  MixRig rig;
  // Fills the ring to its last slot with values rising from 0 to 255 / 255 = 1.0, so the final
  // crossfader shows which command was applied last.
  for (int i = 0; i < 256; ++i) {
    EngineCommand c = cmd::SetCrossfader{static_cast<float>(i) / 255.0f};
    ASSERT_TRUE(rig.commands.push(c)) << i;
  }
  EngineCommand extra = cmd::SetCrossfader{0.25f};
  EXPECT_FALSE(rig.commands.push(extra));
  rig.render(64);
  EXPECT_EQ(rig.snapshots.read().crossfader, 1.0f);  // the last one pushed was applied last
  // There is room again after one short block, so the engine takes commands without spreading them
  // over several blocks.
  EXPECT_TRUE(rig.commands.push(extra));
}

TEST(EngineCommands, AnInvalidDeckIndexFreesTheTrackOffTheAudioThread) {
  MixRig rig;
  auto track = make_track(stereo_sine(200, 0.5, 48000, 0.1), 48000);
  // Watches the track without owning it. The track has to be moved into the command below, since a
  // reference kept here would hold it alive to the end.
  std::weak_ptr<const DecodedTrack> watch = track;
  rig.deck(2, cmd::Load{std::move(track), make_info("x")});
  rig.push(cmd::SetCueEnabled{5, true});
  rig.render(16);
  EXPECT_EQ(rig.state->deck_a.state, DeckState::Empty);
  EXPECT_EQ(rig.state->deck_b.state, DeckState::Empty);
  EXPECT_FALSE(rig.state->cue_enabled[0] || rig.state->cue_enabled[1]);
  EXPECT_FALSE(watch.expired());  // parked in the release ring, not freed in the callback
  // Popping plays the host. Assigning an empty ref at each turn drops the last reference too,
  // before the check that the track is gone.
  ReleasedRef ref;
  while (rig.released.pop(ref)) ref = {};
  EXPECT_TRUE(watch.expired());
}

TEST(Limiter, InstantAttackToTheCeilingThenFiftyMillisecondRecovery) {
  Limiter lim;
  lim.recovery = one_pole_coef(0.05, 48000);
  std::vector<float> chunk(2 * 256, 0.5f);
  // One peak in the first frame sets the gain for the chunk: 0.8912509 / 2.0 = 0.4456, which is
  // 7.02 dB of reduction. The peak must come out at the ceiling itself, with no overshoot while
  // the gain falls.
  chunk[0] = 2.0f;
  lim.process(chunk.data(), 256, kLimiterCeiling);
  EXPECT_FLOAT_EQ(lim.block_gain, 0.44562545f);
  EXPECT_FLOAT_EQ(chunk[0], 0.8912509f);
  EXPECT_NEAR(-20.0 * std::log10(lim.block_gain), 7.02, 0.01);
  const float after = lim.gain;
  // The peak of 0.1 is far below the ceiling, so the gain may rise. 256 frames are about 5.3 ms, a
  // tenth of the recovery time, which is too short to get back to 1.
  std::vector<float> quiet(2 * 256, 0.1f);
  lim.process(quiet.data(), 256, kLimiterCeiling);
  EXPECT_GT(lim.gain, after);  // recovering towards 0 dB
  EXPECT_LT(lim.gain, 1.0f);
}

TEST(Limiter, MasterOutputNeverExceedsFullScale) {
  MixRig rig;
  for (std::uint64_t d : {0u, 1u}) {
    rig.deck(d, cmd::Load{make_track(stereo_sine(100 + 50 * d, 1.0, 48000, 2.0), 48000), nullptr});
    rig.deck(d, cmd::Play{});
    rig.deck(d, cmd::SetEq{0, 6.0f});
  }
  rig.push(cmd::SetMasterGain{1.5f});
  // With the crossfader at its centre, the sharp curve passes both decks at full gain, so two
  // full-scale sines meet the raised master gain together.
  rig.push(cmd::SetCrossfaderCurve{CrossfaderCurve::Sharp});
  const auto out = rig.render(48000);
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1.0f);
  // The lower bound shows the limiter holding the level near its 0.891 ceiling instead of turning
  // the mix down too far.
  EXPECT_GT(peak, 0.85f);
  EXPECT_GT(rig.snapshots.read().limiter_gain_reduction_db, 1.0f);
}

TEST(AuxInput, StartsAtFourThousandSamplesAndSkipsAheadWhenBehind) {
  auto [prod, cons] = make_spsc_ring<float>(kAuxRingSamples);
  AuxInput aux{std::move(cons), false};
  std::vector<float> ones(20000, 1.0f);
  std::vector<float> buf(2 * 4096, 0.0f);

  prod.push_slice(ones.data(), 3000);
  mix_aux_input(aux, buf.data(), 256);
  EXPECT_EQ(buf[0], 0.0f);  // not started yet
  // Waiting takes nothing out of the ring, so the queue can build up.
  EXPECT_EQ(aux.ring.readable(), 3000u);

  prod.push_slice(ones.data(), 1096);  // 4096 queued: it starts
  // 256 stereo frames take 512 samples, which leaves 3584 and everything from buf[512] on
  // untouched.
  mix_aux_input(aux, buf.data(), 256);
  EXPECT_EQ(buf[0], 1.0f);
  EXPECT_EQ(buf[511], 1.0f);
  EXPECT_EQ(buf[512], 0.0f);
  EXPECT_TRUE(aux.started);

  // 3584 left; running dry in the middle of a 2048-frame chunk stops it again.
  std::fill(buf.begin(), buf.end(), 0.0f);
  // Asks for 4096 samples when 3584 are queued: those are mixed, the rest of the buffer stays as
  // it was, and the input has to fill up again before it restarts.
  mix_aux_input(aux, buf.data(), 2048);
  EXPECT_EQ(buf[3583], 1.0f);
  EXPECT_EQ(buf[3584], 0.0f);
  EXPECT_FALSE(aux.started);

  // A backlog of 20000 samples keeps only the newest 4096 and mixes 2048 frames of them.
  prod.push_slice(ones.data(), 20000);
  // A non-zero background tells adding from overwriting: 0.5 + 1.0 = 1.5.
  std::fill(buf.begin(), buf.end(), 0.5f);
  mix_aux_input(aux, buf.data(), 4096);
  EXPECT_EQ(buf[0], 1.5f);  // summed onto what was there
  EXPECT_EQ(buf[4095], 1.5f);
  EXPECT_EQ(buf[4096], 0.5f);
  EXPECT_EQ(aux.ring.readable(), 0u);
}

TEST(CueBus, BlendZeroIsTheCuedDeckPreFaderPlusCueAudio) {
  MixRig rig(48000, true);
  rig.deck(0, cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 2.0), 48000), nullptr});
  rig.deck(0, cmd::Play{});
  rig.deck(0, cmd::SetFader{0.0f});  // pre-fader: the cue does not care
  rig.deck(1, cmd::Load{make_track(stereo_sine(700, 0.5, 48000, 2.0), 48000), nullptr});
  rig.deck(1, cmd::Play{});
  rig.push(cmd::SetCueEnabled{0, true});
  // 200 ms lets the fader and gain smoothing settle. The drain after it discards those samples, so
  // the cue and master measured next cover the same frames.
  rig.render(9600);
  rig.drain_cue();
  const auto master = rig.render(4800);
  const auto cue = rig.drain_cue();
  ASSERT_EQ(cue.size(), master.size());
  EXPECT_NEAR(testing::tone_frequency(cue, 48000), 300.0, 1.0);  // deck A only
  // A 0.5 sine has an RMS of 0.354. The centred constant-power crossfader would have cut it to
  // 0.25, so this also shows that the cue is taken before the crossfader.
  EXPECT_NEAR(testing::rms_of(cue.data(), cue.size()), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(testing::tone_frequency(master, 48000), 700.0, 1.0);  // deck A's fader is down

  // Blend 1: the cue bus is the master output itself.
  rig.push(cmd::SetCueBlend{1.0f});
  rig.render(9600);
  rig.drain_cue();
  const auto master2 = rig.render(2048);
  const auto cue2 = rig.drain_cue();
  ASSERT_EQ(cue2.size(), master2.size());
  for (std::size_t i = 0; i < cue2.size(); ++i) ASSERT_NEAR(cue2[i], master2[i], 5e-5) << i;
}

TEST(CueBus, AStoppedCueDeviceGetsNothingButItsAudioIsStillDrained) {
  MixRig rig(48000, true);
  rig.deck(0, cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 1.0), 48000), nullptr});
  rig.deck(0, cmd::Play{});
  rig.push(cmd::SetCueEnabled{0, true});
  rig.cue_alive->store(false);
  // 8192 samples are exactly the 4096 frames rendered below, and enough to start the input, so an
  // empty ring means it was read at full pace.
  std::vector<float> cue_audio(8192, 0.25f);
  rig.aux_cue.push_slice(cue_audio.data(), cue_audio.size());
  rig.render(4096);
  EXPECT_EQ(rig.cue_ring.readable(), 0u);
  EXPECT_EQ(rig.state->aux_cue->ring.readable(), 0u);
  const auto s = rig.snapshots.read();
  // Configured and active are separate: a stopped device stays configured but reports a sample
  // rate of 0.
  EXPECT_TRUE(s.cue.configured);
  EXPECT_FALSE(s.cue.active);
  EXPECT_EQ(s.cue.sample_rate, 0u);
}

TEST(Snapshot, BeatPhaseWithinTheGrid) {
  const auto info = make_info("t", 0.25, 0.5);
  // (1.0 - 0.25) / 0.5 = 1.5 beats, of which the fraction 0.5 is kept. Time 0.0 lies before the
  // first beat at -0.5 and wraps to 0.5 as well.
  EXPECT_FLOAT_EQ(*beat_phase_at(1.0, info.get()), 0.5f);
  // The fraction here is about 0.999999998, which would become 1.0 as a float and break the rule
  // that phase stays below 1.
  EXPECT_EQ(*beat_phase_at(0.249999999, info.get()), 0.0f);  // rounds to 0, never to 1
  EXPECT_FLOAT_EQ(*beat_phase_at(0.0, info.get()), 0.5f);
  // A zero beat length, a missing first beat or a NaN one gives no phase at all, not a phase of 0.
  EXPECT_FALSE(beat_phase_at(1.0, make_info("t", 0.25, 0.0).get()));
  EXPECT_FALSE(beat_phase_at(1.0, make_info("t", std::nullopt, 0.5).get()));
  EXPECT_FALSE(beat_phase_at(1.0, make_info("t", NAN, 0.5).get()));
}

TEST(Snapshot, ReadsRepeatWithoutARenderAndFollowTheDecks) {
  MixRig rig;
  rig.deck(1, cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 4.0), 48000, "/b.wav"),
                        make_info("/b.wav", 0.1, 0.5)});
  rig.deck(1, cmd::Play{});
  rig.deck(1, cmd::SetEqKill{2, true});
  rig.render(24000);
  const EngineSnapshot a = rig.snapshots.read();
  const EngineSnapshot b = rig.snapshots.read();
  // Comparing the serialised text covers every field that to_json writes.
  EXPECT_EQ(nlohmann::ordered_json(to_json(a)).dump(), to_json(b).dump());
  EXPECT_EQ(a.decks[1].state, DeckSnapshotState::Playing);
  EXPECT_DOUBLE_EQ(a.decks[1].position_secs, 0.5);
  // The position of 0.5 s is 0.4 s past the first beat at 0.1, and 0.4 / 0.5 = 0.8.
  EXPECT_NEAR(*a.decks[1].beat_phase, 0.8f, 1e-5);
  EXPECT_TRUE(a.decks[1].eq.kill_high);
  EXPECT_EQ(a.decks[0].state, DeckSnapshotState::Empty);
  rig.deck(1, cmd::Pause{});
  rig.render(16);
  EXPECT_EQ(rig.snapshots.read().decks[1].state,
            DeckSnapshotState::Paused);  // Pausing shows paused
}

TEST(Snapshot, JsonPayloadKeepsItsFieldOrder) {
  MixRig rig;
  rig.deck(0, cmd::Load{make_track(stereo_sine(300, 0.5, 48000, 1.0), 48000, "/a.wav"),
                        make_info("/a.wav")});
  rig.render(256);
  const auto j = to_json(rig.snapshots.read());
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so the collected keys show the order in which
  // to_json wrote them.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "decks", "crossfader", "crossfader_curve", "master_gain", "master_rate",
                "master_pitch", "master_vu", "limiter_gain_reduction_db", "sample_rate",
                "device_name", "cue", "keylock_engine", "overrun_blocks", "silenced_blocks"}));
  EXPECT_EQ(j["keylock_engine"], "standard");
  EXPECT_EQ(j["overrun_blocks"], 0);
  const auto& deck = j["decks"][0];
  std::vector<std::string> deck_keys;
  for (auto it = deck.begin(); it != deck.end(); ++it) deck_keys.push_back(it.key());
  EXPECT_EQ(deck_keys,
            (std::vector<std::string>{"state", "track", "position_secs", "rate", "nudge_active",
                                      "fader", "eq", "vu", "keylock", "beat_phase"}));
  EXPECT_EQ(deck["state"], "stopped");
  EXPECT_EQ(deck["track"]["source_key"], "/a.wav");
  // Without a beat grid the key stays in the payload with a null value, so the set of fields does
  // not depend on the track.
  EXPECT_TRUE(deck["beat_phase"].is_null());
  EXPECT_EQ(j["crossfader_curve"], "constant_power");
  EXPECT_EQ(j["cue"].dump(),
            R"({"configured":false,"active":false,"error":null,"device_name":null,)"
            R"("sample_rate":0,"deck_enabled":[false,false],"blend":0.0})");
  EXPECT_EQ(j["crossfader"].dump(), "0.5");
}

}  // namespace
}  // namespace orv::dj

namespace orv::dj {
namespace {

// A clock the callback reads at its start and its end: each reading moves it on by `step`.
std::int64_t fake_now = 0;
std::int64_t fake_step = 0;
// Two readings in one callback lie exactly fake_step apart, so the step is the duration the engine
// measures.
std::int64_t fake_clock() {
  return fake_now += fake_step;
}

// The snapshot counts the callbacks that rendered sound and took longer than the audio they
// rendered (256 frames at 48 kHz: 5,333,333 ns), and names the stretch engine the decks were
// built with. Late callbacks of silence (no deck playing, no interface audio) are not heard and
// not counted.
TEST(Snapshot, CountsOverrunningCallbacksThatSoundAndNamesTheKeylockEngine) {
  MixRig rig;
  rig.state->block_clock = &fake_clock;
  fake_step = 9'000'000;
  rig.deck(0, cmd::Load{make_track(stereo_sine(440, 0.5, 48000, 2.0), 48000, "/a.wav"), nullptr});
  rig.render(4 * 256);  // a loaded deck that does not play
  EXPECT_EQ(rig.snapshots.read().overrun_blocks, 0u);

  rig.deck(0, cmd::Play{});
  fake_step = 5'333'000;  // just inside the budget
  rig.render(4 * 256);
  EXPECT_EQ(rig.snapshots.read().overrun_blocks, 0u);
  fake_step = 5'334'000;
  // Three late blocks, then two quick ones: the count rises by three and the quick ones do not
  // reset it.
  rig.render(3 * 256);
  fake_step = 1'000'000;
  rig.render(2 * 256);
  EXPECT_EQ(rig.snapshots.read().overrun_blocks, 3u);
  EXPECT_EQ(to_json(rig.snapshots.read())["overrun_blocks"], 3);

  // Paused: the fade-out block still sounds, the silent ones after it do not.
  rig.deck(0, cmd::Pause{});
  fake_step = 9'000'000;
  rig.render(6 * 256);
  EXPECT_EQ(rig.state->deck_a.state, DeckState::Paused);
  EXPECT_EQ(rig.snapshots.read().overrun_blocks, 4u);

  // Interface audio alone sounds too.
  const std::vector<float> aux(8192, 0.1f);
  // 8192 samples pass the 4096 needed to start, so the aux sounds in this very block while the
  // deck stays paused.
  rig.aux_main.push_slice(aux.data(), aux.size());
  rig.render(256);
  EXPECT_EQ(rig.snapshots.read().overrun_blocks, 5u);

  auto [cp, cc] = make_spsc_ring<EngineCommand>(kCommandRingSize);
  auto [rp, rc] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
  // The stretch engine is a constructor argument, hence a second state. build_engine_snapshot
  // reads it directly, with no render or snapshot writer.
  EngineState finer(48000, std::move(cc), std::move(rp), StretchEngine::Finer);
  EXPECT_EQ(finer.deck_a.stretcher->engine(), StretchEngine::Finer);
  EXPECT_EQ(finer.deck_b.stretcher->engine(), StretchEngine::Finer);
  EXPECT_EQ(to_json(build_engine_snapshot(finer))["keylock_engine"], "finer");
  EXPECT_EQ(rig.state->deck_a.stretcher->engine(), StretchEngine::Standard);
}

// Counts the frees of a track record, and those that ran inside a render callback.
struct RecordFrees {
  int total = 0;
  int in_callback = 0;
};
thread_local bool rendering = false;

// The deleter keeps a reference to frees, which must outlive the last InfoRef. It runs on
// whichever thread drops that last reference, so the flag it reads is that thread's own.
InfoRef counted_info(const std::string& path, RecordFrees& frees) {
  return InfoRef(new DeckTrackInfo{path, "title that outgrows the small-string buffer",
                                   "artist that outgrows the small-string buffer"},
                 [&frees](const DeckTrackInfo* info) {
                   ++frees.total;
                   if (rendering) ++frees.in_callback;
                   delete info;
                 });
}

// The snapshots hold the deck's track record too: when the deck lets it go (unloaded or replaced)
// and the host has already dropped the deck's reference from the release ring, the last reference
// may sit in a snapshot slot. Rewriting that slot must not free the record on the audio thread.
TEST(Snapshot, TrackRecordsTheDecksLetGoAreNeverFreedInTheCallback) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced by another track" : "unloaded");
    MixRig rig;
    RecordFrees frees;
    // The flag is up only while the engine renders, so a free in host_pass or in the test body
    // counts towards total alone.
    auto render = [&](std::size_t blocks) {
      rendering = true;
      rig.render(blocks * 256);
      rendering = false;
    };
    // What the host's state publisher does on every pass.
    auto host_pass = [&] {
      ReleasedRef ref;
      while (rig.released.pop(ref)) ref = {};
      (void)rig.snapshots.read();
    };
    const auto track = make_track(stereo_sine(440, 0.5, 48000, 1.0), 48000, "/a.wav");
    rig.deck(0, cmd::Load{track, counted_info("/a.wav", frees)});
    render(1);
    host_pass();
    if (replace) {
      // The audio is the same and only the record changes, so the old record is the one thing to
      // be let go.
      rig.deck(0, cmd::Load{track, make_info("/a.wav", 0.1, 0.5)});
    } else {
      rig.deck(0, cmd::Unload{});
    }
    // Several rounds of render and read, so that the slots of the triple buffer are rewritten and
    // none still holds the old record.
    for (int pass = 0; pass < 6; ++pass) {
      render(1);
      host_pass();
    }
    // Freed exactly once: 0 would mean that a snapshot slot or the deck still holds it.
    EXPECT_EQ(frees.total, 1);
    EXPECT_EQ(frees.in_callback, 0);
  }
}

}  // namespace
}  // namespace orv::dj
