#include "dj/engine/primed_start.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dj/engine/deck.hpp"
#include "dj/engine/mixer.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {
namespace primed_start {

using testing::make_track;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 256;

// One deck and the host's copy of its settings, driven by the same commands.
struct Rig {
  Rig() : ring(make_spsc_ring<ReleasedRef>(512)), deck(kRate) {}
  void cmd(DeckCommand c) {
    primer.observe(cmd::ToDeck{0, c});
    apply_deck_command(deck, std::move(c), ring.first);
  }
  void master(float rate, float pitch) {
    primer.observe(cmd::SetMasterTransform{rate, pitch});
    deck.master_rate = rate;
    deck.master_pitch = pitch;
  }
  // Seeks the way the engine posts it: with the start primed when the deck will need one.
  // Answers the stretcher the deck should take.
  const TimeStretch* primed_seek(double secs) {
    EngineCommand c = cmd::ToDeck{0, cmd::Seek{secs}};
    const auto plan = primer.plan(c);
    if (!plan || !attach_primed_start(*plan, kRate, c)) return nullptr;
    auto& seek = std::get<cmd::PrimedSeek>(std::get<cmd::ToDeck>(c).command);
    const TimeStretch* st = seek.start->stretcher.get();
    apply_deck_command(deck, std::move(std::get<cmd::ToDeck>(c).command), ring.first);
    return st;
  }
  // Plays the way the engine posts it: with the start primed when the deck stands still where the
  // commands put it and will start through the stretcher. Answers the stretcher the deck should
  // take.
  const TimeStretch* primed_play() {
    EngineCommand c = cmd::ToDeck{0, cmd::Play{}};
    const auto plan = primer.plan_play(c);
    const TimeStretch* st = nullptr;
    if (plan && attach_primed_play(*plan, kRate, c)) {
      st = std::get<cmd::PrimedPlay>(std::get<cmd::ToDeck>(c).command).start->stretcher.get();
    }
    const EngineCommand seen = c;
    apply_deck_command(deck, std::move(std::get<cmd::ToDeck>(c).command), ring.first);
    primer.observe(seen);
    return st;
  }
  std::vector<float> render(std::size_t blocks) {
    std::vector<float> out, buf(2 * kBlock);
    for (std::size_t b = 0; b < blocks; ++b) {
      render_deck(deck, buf.data(), kBlock, nullptr);
      out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
  }
  std::size_t released_starts() {
    std::size_t n = 0;
    ReleasedRef ref;
    while (ring.second.pop(ref)) n += std::holds_alternative<PrimedStartRef>(ref) ? 1 : 0;
    return n;
  }

  std::pair<SpscRingProducer<ReleasedRef>, SpscRingConsumer<ReleasedRef>> ring;
  Deck deck;
  StartPrimer primer;
};

std::shared_ptr<const DecodedTrack> music(double secs) {
  return make_track(testing::stereo_melody(kRate, secs, 5), kRate);
}

// A seek of a deck whose stretcher has not played yet (loaded, then seeked, as hot cues and the
// automix runner do): the deck that takes the start primed by the host plays exactly what a deck
// priming its own stretcher in the callback plays, sample for sample.
TEST(PrimedStart, SeekSoundsTheSameAsPrimingInTheCallback) {
  struct Case {
    std::string name;
    std::vector<DeckCommand> setup;
    float master_rate = 1.0f;
    float master_pitch = 0.0f;
    double seek_secs = 0.0;
    bool play_later = false;  // seeked while stopped
    double track_secs = 8.0;
  };
  const std::vector<Case> cases = {
      {"key lock faster", {cmd::SetKeylock{true}, cmd::SetRate{1.03f}}, 1.0f, 0.0f, 6.0},
      {"key lock slower near the start",
       {cmd::SetKeylock{true}, cmd::SetRate{0.9f}},
       1.0f,
       0.0f,
       0.02},
      {"master pitch, key lock off", {cmd::SetRate{1.05f}}, 1.0f, 3.0f, 4.0},
      {"master tempo", {}, 1.1f, 0.0f, 2.5},
      {"held nudge", {cmd::SetKeylock{true}, cmd::Nudge{0.05f}}, 1.0f, 0.0f, 5.0},
      {"seeked while stopped", {cmd::SetKeylock{true}, cmd::SetRate{1.2f}}, 1.0f, 0.0f, 3.0, true},
      {"track ends during the start-up",
       {cmd::SetKeylock{true}, cmd::SetRate{1.2f}},
       1.0f,
       0.0f,
       3.99,
       false,
       4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto track = music(c.track_secs);
    Rig in_callback, primed;
    for (Rig* r : {&in_callback, &primed}) {
      r->cmd(cmd::Load{track, nullptr});
      for (const DeckCommand& s : c.setup) r->cmd(s);
      r->master(c.master_rate, c.master_pitch);
      if (!c.play_later) r->cmd(cmd::Play{});
    }
    in_callback.cmd(cmd::Seek{c.seek_secs});
    const TimeStretch* taken = primed.primed_seek(c.seek_secs);
    ASSERT_NE(taken, nullptr);
    std::vector<float> a, b;
    if (c.play_later) {
      a = in_callback.render(3);
      b = primed.render(3);
      in_callback.cmd(cmd::Play{});
      primed.cmd(cmd::Play{});
    }
    const auto a_rest = in_callback.render(40);
    const auto b_rest = primed.render(40);
    a.insert(a.end(), a_rest.begin(), a_rest.end());
    b.insert(b.end(), b_rest.begin(), b_rest.end());

    EXPECT_EQ(primed.deck.stretcher.get(), taken);  // taken, not primed again
    EXPECT_TRUE(a == b);
    EXPECT_EQ(deck_position_frames(primed.deck), deck_position_frames(in_callback.deck));
    EXPECT_EQ(primed.deck.state, in_callback.deck.state);
    if (c.track_secs - c.seek_secs > 1.0) {
      EXPECT_GT(testing::rms_of(b.data() + b.size() / 2, b.size() / 2), 0.05);
    } else {
      EXPECT_EQ(primed.deck.state, DeckState::Stopped);
    }
    // The deck's previous stretcher leaves with the spent start, not on the audio thread.
    primed.cmd(cmd::NudgeRelease{});
    EXPECT_EQ(primed.released_starts(), 1u);
  }
}

// A play of a deck standing still (loaded, or seeked while stopped, with key lock at a changed
// speed or a master transform): the deck takes the start the host primed and plays exactly what a
// deck priming its own stretcher in its first block plays. A deck that may have moved since the
// commands last placed it, or that reads straight through, gets a plain play.
TEST(PrimedStart, PlayFromStandstillSoundsTheSameAsPrimingInTheCallback) {
  struct Case {
    std::string name;
    std::vector<DeckCommand> setup;
    float master_rate = 1.0f;
    float master_pitch = 0.0f;
    bool primed = true;
  };
  const std::vector<Case> cases = {
      {"loaded, key lock faster", {cmd::SetKeylock{true}, cmd::SetRate{1.06f}}},
      {"loaded, master pitch", {}, 1.0f, 2.0f},
      {"seeked while stopped, then slower",
       {cmd::SetKeylock{true}, cmd::Seek{3.0}, cmd::SetRate{0.94f}}},
      {"played and paused",
       {cmd::SetKeylock{true}, cmd::SetRate{1.06f}, cmd::Play{}, cmd::Pause{}},
       1.0f,
       0.0f,
       false},
      {"key lock at normal speed", {cmd::SetKeylock{true}}, 1.0f, 0.0f, false},
  };
  const auto track = music(8.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig in_callback, primed;
    for (Rig* r : {&in_callback, &primed}) {
      r->cmd(cmd::Load{track, nullptr});
      r->master(c.master_rate, c.master_pitch);
      for (const DeckCommand& s : c.setup) {
        r->cmd(s);
        if (std::holds_alternative<cmd::Play>(s)) r->render(4);
      }
    }
    in_callback.deck.primed_start.reset();  // what the seek primed: this deck primes its own
    in_callback.cmd(cmd::Play{});
    const TimeStretch* taken = primed.primed_play();
    EXPECT_EQ(taken != nullptr, c.primed);
    const auto a = in_callback.render(40);
    const auto b = primed.render(40);
    if (taken) {
      EXPECT_EQ(primed.deck.stretcher.get(), taken);
    }
    EXPECT_TRUE(a == b);
    EXPECT_EQ(deck_position_frames(primed.deck), deck_position_frames(in_callback.deck));
    EXPECT_GT(testing::rms_of(b.data() + b.size() / 2, b.size() / 2), 0.05);
  }
}

// A seek of a deck that has been playing. The stretcher library's reset keeps traces of what it
// processed, so a stretcher primed in the callback after playing puts the seek point up to about
// a millisecond off, by an amount that depends on what it played; a primed start has no history.
// The click after the seek point comes out on the same sample as from a stretcher without
// history, and close to where the callback's own priming puts it.
TEST(PrimedStart, SeekWhilePlayingLandsWhereAStretcherWithoutHistoryPutsIt) {
  std::vector<float> audio = testing::stereo_melody(kRate, 8.0, 3);
  for (auto& v : audio) v *= 0.05f;
  const std::size_t click_at = 3 * kRate;
  for (std::size_t k = 0; k < 480; ++k) {
    const auto v = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 1500.0 * k / kRate));
    audio[2 * (click_at + k)] += v;
    audio[2 * (click_at + k) + 1] += v;
  }
  const auto track = make_track(audio, kRate);
  auto onset_after_seek = [&](float speed, std::size_t played_blocks, bool primed) {
    Rig r;
    r.cmd(cmd::Load{track, nullptr});
    r.cmd(cmd::SetKeylock{true});
    r.cmd(cmd::SetRate{speed});
    r.cmd(cmd::Play{});
    r.render(played_blocks);
    if (primed) {
      EXPECT_NE(r.primed_seek(2.0), nullptr);
    } else {
      r.cmd(cmd::Seek{2.0});
    }
    const auto out = r.render(300);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
      if (std::fabs(out[2 * i]) > 0.3f) return static_cast<long>(i);
    }
    return -1L;
  };
  for (float speed : {1.06f, 0.9f, 1.2f}) {
    const long without_history = onset_after_seek(speed, 0, false);
    ASSERT_GT(without_history, 0);
    EXPECT_NEAR(static_cast<double>(without_history), kRate / speed, 0.002 * kRate) << speed;
    for (std::size_t played : {12u, 100u}) {
      const long primed = onset_after_seek(speed, played, true);
      EXPECT_EQ(primed, without_history) << speed << " " << played;
      EXPECT_NEAR(primed, onset_after_seek(speed, played, false), 0.0015 * kRate)
          << speed << " " << played;
    }
  }
}

// A start primed for other settings than the deck has when it starts is let go, and the deck
// primes its own stretcher: still the same sound as without the primed start.
TEST(PrimedStart, AStartThatNoLongerFitsIsNotTaken) {
  const auto track = music(8.0);
  const std::vector<std::pair<std::string, DeckCommand>> changes = {
      {"rate changed", cmd::SetRate{1.1f}},
      {"seeked again", cmd::Seek{4.0}},
      {"nudged", cmd::Nudge{-0.04f}},
      {"reloaded", cmd::Load{track, nullptr}},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    Rig in_callback, primed;
    for (Rig* r : {&in_callback, &primed}) {
      r->cmd(cmd::Load{track, nullptr});
      r->cmd(cmd::SetKeylock{true});
      r->cmd(cmd::SetRate{1.03f});
      r->cmd(cmd::Play{});
      r->render(4);
    }
    in_callback.cmd(cmd::Seek{2.0});
    const TimeStretch* start = primed.primed_seek(2.0);
    ASSERT_NE(start, nullptr);
    in_callback.cmd(change);
    primed.cmd(change);
    in_callback.cmd(cmd::Play{});
    primed.cmd(cmd::Play{});
    const auto a = in_callback.render(30);
    const auto b = primed.render(30);
    EXPECT_NE(primed.deck.stretcher.get(), start);
    EXPECT_TRUE(a == b);
    EXPECT_GT(testing::rms_of(b.data() + b.size() / 2, b.size() / 2), 0.05);
    primed.cmd(cmd::NudgeRelease{});
    EXPECT_EQ(primed.released_starts(), 1u);
  }
}

// Only a seek that will start through the stretcher is primed; everything else goes as it came.
TEST(PrimedStart, OnlySeeksThatStartThroughTheStretcherArePrimed) {
  struct Case {
    std::string name;
    bool load = true;
    bool keylock = true;
    float rate = 1.03f;
    float master_rate = 1.0f;
    float master_pitch = 0.0f;
    EngineCommand command;
    bool primed;
  };
  const EngineCommand seek_a = cmd::ToDeck{0, cmd::Seek{1.0}};
  const std::vector<Case> cases = {
      {"key lock off speed", true, true, 1.03f, 1.0f, 0.0f, seek_a, true},
      {"key lock at normal speed", true, true, 1.0f, 1.0f, 0.0f, seek_a, false},
      {"no key lock, neutral master", true, false, 1.2f, 1.0f, 0.0f, seek_a, false},
      {"master pitch without key lock", true, false, 1.0f, 1.0f, 2.0f, seek_a, true},
      // The deck rate cancels the master tempo and nothing shifts the pitch: a straight read.
      {"master tempo cancelled", true, true, 1.25f, 0.8f, 0.0f, seek_a, false},
      {"no track", false, true, 1.03f, 1.0f, 0.0f, seek_a, false},
      {"relative seek", true, true, 1.03f, 1.0f, 0.0f, cmd::ToDeck{0, cmd::SeekBy{1.0}}, false},
      {"other deck", true, true, 1.03f, 1.0f, 0.0f, cmd::ToDeck{1, cmd::Seek{1.0}}, false},
      {"no such deck", true, true, 1.03f, 1.0f, 0.0f, cmd::ToDeck{2, cmd::Seek{1.0}}, false},
  };
  const auto track = music(2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPrimer primer;
    if (c.load) primer.observe(cmd::ToDeck{0, cmd::Load{track, nullptr}});
    primer.observe(cmd::ToDeck{0, cmd::SetKeylock{c.keylock}});
    primer.observe(cmd::ToDeck{0, cmd::SetRate{c.rate}});
    primer.observe(cmd::SetMasterTransform{c.master_rate, c.master_pitch});
    EngineCommand command = c.command;
    const auto plan = primer.plan(command);
    const bool attached = plan && attach_primed_start(*plan, kRate, command);
    EXPECT_EQ(attached, c.primed);
    const auto& to = std::get<cmd::ToDeck>(command);
    EXPECT_EQ(std::holds_alternative<cmd::PrimedSeek>(to.command), c.primed);
  }
}

// Through the render callback: the primed stretcher plays from the seek's block on and the one it
// replaced comes back through the release ring.
TEST(PrimedStart, TheCallbackSwapsAndReleasesOffTheAudioThread) {
  auto [cp, cc] = make_spsc_ring<EngineCommand>(kCommandRingSize);
  auto [rp, rc] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
  EngineState state(kRate, std::move(cc), std::move(rp));
  StartPrimer primer;
  auto post = [&](EngineCommand c) {
    if (const auto plan = primer.plan(c)) attach_primed_start(*plan, kRate, c);
    const EngineCommand seen = c;
    ASSERT_TRUE(cp.push(c));
    primer.observe(seen);
  };
  post(cmd::ToDeck{1, cmd::Load{music(4.0), nullptr}});
  post(cmd::ToDeck{1, cmd::SetKeylock{true}});
  post(cmd::ToDeck{1, cmd::SetRate{0.95f}});
  post(cmd::ToDeck{1, cmd::Play{}});
  std::vector<float> buf(2 * kBlock);
  render_engine_block(state, buf.data(), buf.size());
  const TimeStretch* before = state.deck_b.stretcher.get();

  post(cmd::ToDeck{1, cmd::Seek{1.5}});
  render_engine_block(state, buf.data(), buf.size());
  EXPECT_NE(state.deck_b.stretcher.get(), before);
  EXPECT_FALSE(state.deck_b.primed_start);
  EXPECT_FALSE(state.deck_b.spent_start);
  ReleasedRef ref;
  ASSERT_TRUE(rc.pop(ref));
  const auto* start = std::get_if<PrimedStartRef>(&ref);
  ASSERT_TRUE(start && *start);
  EXPECT_EQ((*start)->stretcher.get(), before);
}

}  // namespace primed_start
}  // namespace
}  // namespace orv::dj
