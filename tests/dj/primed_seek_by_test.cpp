#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dj/engine/mixer.hpp"
#include "dj/engine/primed_start.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::make_track;

constexpr std::uint32_t kRate = 48000;

std::shared_ptr<const DecodedTrack> music(double secs, unsigned seed) {
  return make_track(testing::stereo_melody(kRate, secs, seed), kRate);
}

// The render callback and a host posting to it as the engine handle does: a relative seek of a
// deck playing through the key lock path is primed for the landing the latest snapshot predicts.
struct Host {
  explicit Host(std::size_t block_frames = 256) : frames(block_frames) {
    auto [cp, cc] = make_spsc_ring<EngineCommand>(kCommandRingSize);
    auto [rp, rc] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
    commands = std::move(cp);
    released = std::move(rc);
    state = std::make_unique<EngineState>(kRate, std::move(cc), std::move(rp));
    buffer.assign(2 * frames, 0.0f);
  }
  // `seen`: the snapshot the host plans with (the freshest one when absent).
  void post(EngineCommand c, const EngineSnapshot* seen = nullptr) {
    if (const auto plan = primer.plan(c)) {
      attach_primed_start(*plan, kRate, c);
    } else if (const auto by = primer.plan_seek_by(c, seen ? *seen : snapshot())) {
      attach_primed_seek_by(*by, kRate, c);
    }
    const EngineCommand posted = c;
    ASSERT_TRUE(commands.push(c));
    primer.observe(posted);
  }
  void deck(std::uint64_t d, DeckCommand c) { post(cmd::ToDeck{d, std::move(c)}); }
  // A relative seek of deck A posted as it comes, for the callback to prime.
  void unprimed_seek_by(double offset) {
    ASSERT_TRUE(commands.push(cmd::ToDeck{0, cmd::SeekBy{offset}}));
  }
  // Posts a relative seek; answers the stretcher primed for it (null when none was).
  const TimeStretch* seek_by(double offset, const EngineSnapshot* seen = nullptr) {
    EngineCommand c = cmd::ToDeck{0, cmd::SeekBy{offset}};
    const auto by = primer.plan_seek_by(c, seen ? *seen : snapshot());
    if (!by || !attach_primed_seek_by(*by, kRate, c)) {
      post(c);
      return nullptr;
    }
    const auto& seek = std::get<cmd::PrimedSeekBy>(std::get<cmd::ToDeck>(c).command);
    landing = seek.landing;
    const TimeStretch* st = seek.start->stretcher.get();
    EXPECT_TRUE(commands.push(c));
    return st;
  }
  EngineSnapshot snapshot() const { return build_engine_snapshot(*state); }
  void render(std::size_t blocks = 1) {
    for (std::size_t b = 0; b < blocks; ++b) {
      render_engine_block(*state, buffer.data(), buffer.size());
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
  }
  std::size_t released_starts() {
    std::size_t n = 0;
    ReleasedRef ref;
    while (released.pop(ref)) n += std::holds_alternative<PrimedStartRef>(ref) ? 1 : 0;
    return n;
  }
  // Deck A key-locked at `rate_a`, deck B key-locked at 0.97; both playing for a while.
  void start(float rate_a, double track_secs = 10.0, float master_pitch = 0.0f) {
    deck(0, cmd::Load{music(track_secs, 1), nullptr});
    deck(1, cmd::Load{music(10.0, 2), nullptr});
    deck(0, cmd::SetKeylock{master_pitch == 0.0f});
    deck(0, cmd::SetRate{rate_a});
    deck(1, cmd::SetKeylock{true});
    deck(1, cmd::SetRate{0.97f});
    if (master_pitch != 0.0f) post(cmd::SetMasterTransform{1.0f, master_pitch});
    deck(0, cmd::Play{});
    deck(1, cmd::Play{});
    render(30);
  }
  // A stretcher without history for deck A, like the one the host primes.
  void fresh_stretcher() {
    Deck& d = state->deck_a;
    d.stretcher = std::make_unique<TimeStretch>(kRate);
    d.stretcher->set_transpose(d.transpose);
  }

  std::size_t frames;
  CommandProducer commands;
  ReleaseConsumer released;
  std::unique_ptr<EngineState> state;
  StartPrimer primer;
  std::vector<float> buffer, out;
  double landing = 0.0;
};

// A primed relative seek waits a few callbacks for the one it was primed for and lands there with
// the host's stretcher: the same position and the same samples as an unprimed relative seek in
// that callback, on a stretcher without history (which is what a primed start is).
TEST(PrimedSeekBy, LandsLikeAnUnprimedSeekByInTheCallbackItWasPrimedFor) {
  struct Case {
    std::string name;
    float rate;
    double offset;
    std::size_t block = 256;
    float master_pitch = 0.0f;
    std::size_t ahead = 4;  // callbacks from the snapshot to the landing
  };
  const std::vector<Case> cases = {
      {"forward, faster", 1.03f, 0.137},
      {"back, slower", 0.9f, -0.261},
      {"back past the track's start", 1.2f, -30.0},
      {"master pitch without key lock", 1.05f, 0.2, 256, 2.0f},
      {"callbacks of more than one chunk", 1.06f, -0.3, 4500, 0.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host primed(c.block), unprimed(c.block);
    primed.start(c.rate, 10.0, c.master_pitch);
    unprimed.start(c.rate, 10.0, c.master_pitch);
    const TimeStretch* taken = primed.seek_by(c.offset);
    ASSERT_NE(taken, nullptr);
    std::size_t waited = 0;
    while (waited < 20) {
      primed.render();
      ++waited;
      const bool landed = !primed.state->deck_a.seek_by.waiting;
      if (landed) {
        unprimed.fresh_stretcher();
        unprimed.unprimed_seek_by(c.offset);
      }
      unprimed.render();
      if (landed) break;
    }
    EXPECT_EQ(waited, c.ahead + 1);  // the command's callback, then `ahead` more
    primed.render(40);
    unprimed.render(40);

    EXPECT_EQ(primed.state->deck_a.stretcher.get(), taken);
    EXPECT_TRUE(primed.out == unprimed.out);
    EXPECT_EQ(deck_position_frames(primed.state->deck_a),
              deck_position_frames(unprimed.state->deck_a));
    EXPECT_GT(testing::rms_of(primed.out.data() + primed.out.size() - 2 * 4096, 4096), 0.05);
    EXPECT_EQ(primed.released_starts(), 1u);  // with the stretcher it replaced
  }
}

// When steady play does not bring the deck to the landing, the seek lands without its primed start
// in the callback where that shows, before anything that changes how the deck plays: exactly what
// an unprimed relative seek there plays. Commands that the seek does not depend on let it wait.
TEST(PrimedSeekBy, FallsBackToAnUnprimedSeekByWhenTheDeckDoesNotGetThere) {
  struct Case {
    std::string name;
    std::function<void(Host&)> meanwhile;  // posted one callback after the seek
    bool lands_primed = false;
    std::size_t stale_blocks = 0;  // how old the host's snapshot is
    double track_secs = 10.0;
    double landing = 0.0;               // set: the landing the host claims instead of its own
    std::function<void(Host&)> before;  // a callback after the host's snapshot
  };
  const std::vector<Case> cases = {
      {"rate change", [](Host& h) { h.deck(0, cmd::SetRate{1.1f}); }},
      {"pause", [](Host& h) { h.deck(0, cmd::Pause{}); }},
      {"pause all", [](Host& h) { h.post(cmd::PauseAll{}); }},
      {"nudge", [](Host& h) { h.deck(0, cmd::Nudge{0.04f}); }},
      {"key lock off", [](Host& h) { h.deck(0, cmd::SetKeylock{false}); }},
      {"master tempo",
       [](Host& h) {
         h.post(cmd::SetMasterTransform{1.05f, 0.0f});
       }},
      {"unloaded", [](Host& h) { h.deck(0, cmd::Unload{}); }},
      {"another relative seek", [](Host& h) { h.unprimed_seek_by(0.5); }},
      {"moved back before it arrived", nullptr, false, 0, 10.0, 0.0,
       [](Host& h) { h.unprimed_seek_by(-0.1); }},
      {"posted too late", nullptr, false, 6},
      {"the track would end before the landing", nullptr, false, 0, 10.0, 480000.0},
      {"fader, EQ and effects only",
       [](Host& h) {
         h.deck(0, cmd::SetFader{0.6f});
         h.deck(0, cmd::SetEq{1, -6.0f});
         h.deck(0, cmd::SetEqKill{2, true});
         h.deck(0, cmd::SetFx{FxParams{}});
         h.deck(1, cmd::SetRate{1.0f});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host primed, unprimed;
    primed.start(1.04f, c.track_secs);
    unprimed.start(1.04f, c.track_secs);
    if (c.landing > 0.0) {
      // Near the end of the track, claiming a landing the deck only reaches at its end.
      for (Host* h : {&primed, &unprimed}) h->deck(0, cmd::Seek{c.track_secs - 1.5});
      primed.render(40);
      unprimed.render(40);
    }
    const EngineSnapshot seen = primed.snapshot();
    primed.render(c.stale_blocks);
    unprimed.render(c.stale_blocks);
    if (c.before) {
      for (Host* h : {&primed, &unprimed}) {
        c.before(*h);
        h->render();
      }
    }
    primed.released_starts();  // from the set-up
    const TimeStretch* start = primed.seek_by(-0.2, &seen);
    ASSERT_NE(start, nullptr);
    if (c.landing > 0.0) {
      auto& to = primed.state->deck_a;
      primed.render();  // takes the command
      ASSERT_TRUE(to.seek_by.waiting);
      to.seek_by.landing = c.landing;
      to.seek_by.waits = 1000;
      unprimed.render();
    }
    std::size_t waited = 0;
    while (waited < 1000) {
      const bool meanwhile = waited == 1 && c.meanwhile;
      if (meanwhile) c.meanwhile(primed);
      primed.render();
      ++waited;
      const bool landed = !primed.state->deck_a.seek_by.waiting;
      if (landed) {
        if (c.lands_primed) unprimed.fresh_stretcher();
        unprimed.unprimed_seek_by(-0.2);
      }
      if (meanwhile) c.meanwhile(unprimed);
      unprimed.render();
      if (landed) break;
    }
    ASSERT_FALSE(primed.state->deck_a.seek_by.waiting);
    if (c.landing == 0.0) {
      EXPECT_LE(waited, 5u);  // never later than the callback it was primed for
    } else {
      // Landed in time: moved back, still playing.
      EXPECT_EQ(primed.state->deck_a.state, DeckState::Playing);
      EXPECT_LT(deck_position_frames(primed.state->deck_a), (c.track_secs - 0.15) * kRate);
    }
    primed.render(40);
    unprimed.render(40);

    EXPECT_EQ(primed.state->deck_a.stretcher.get() == start, c.lands_primed);
    EXPECT_TRUE(primed.out == unprimed.out);
    EXPECT_EQ(deck_position_frames(primed.state->deck_a),
              deck_position_frames(unprimed.state->deck_a));
    EXPECT_EQ(primed.state->deck_a.state, unprimed.state->deck_a.state);
    EXPECT_EQ(primed.released_starts(), 1u);
  }
}

// The host primes a relative seek only for a deck it knows will play it through the stretcher
// and that the snapshot shows playing with enough track left; everything else goes as it came.
TEST(PrimedSeekBy, OnlyRelativeSeeksOfDecksPlayingThroughTheStretcherArePrimed) {
  struct Case {
    std::string name;
    bool primed;
    bool keylock = true;
    float rate = 1.03f;
    DeckSnapshotState shown = DeckSnapshotState::Playing;
    double position_secs = 2.0;
    std::size_t block_frames = 256;
    EngineCommand command = cmd::ToDeck{0, cmd::SeekBy{-0.1}};
  };
  constexpr auto kPlaying = DeckSnapshotState::Playing;
  const std::vector<Case> cases = {
      {"key lock off speed", true},
      {"key lock at normal speed", false, true, 1.0f},
      {"no key lock", false, false},
      {"paused", false, true, 1.03f, DeckSnapshotState::Paused},
      {"stopped", false, true, 1.03f, DeckSnapshotState::Stopped},
      {"within a second of the end", false, true, 1.03f, kPlaying, 3.0},
      {"no callback yet", false, true, 1.03f, kPlaying, 2.0, 0},
      {"absolute seek", false, true, 1.03f, kPlaying, 2.0, 256, cmd::ToDeck{0, cmd::Seek{1.0}}},
      {"other deck", false, true, 1.03f, kPlaying, 2.0, 256, cmd::ToDeck{1, cmd::SeekBy{1.0}}},
      {"no such deck", false, true, 1.03f, kPlaying, 2.0, 256, cmd::ToDeck{2, cmd::SeekBy{1.0}}},
  };
  const auto track = music(4.0, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPrimer primer;
    primer.observe(cmd::ToDeck{0, cmd::Load{track, nullptr}});
    primer.observe(cmd::ToDeck{0, cmd::SetKeylock{c.keylock}});
    primer.observe(cmd::ToDeck{0, cmd::SetRate{c.rate}});
    EngineSnapshot seen;
    seen.sample_rate = kRate;
    seen.block_frames = c.block_frames;
    seen.decks[0].state = seen.decks[1].state = c.shown;
    seen.decks[0].position_frames = c.position_secs * kRate;
    EngineCommand command = c.command;
    const auto plan = primer.plan_seek_by(command, seen);
    const bool attached = plan && attach_primed_seek_by(*plan, kRate, command);
    EXPECT_EQ(attached, c.primed);
    const auto& to = std::get<cmd::ToDeck>(command);
    EXPECT_EQ(std::holds_alternative<cmd::PrimedSeekBy>(to.command), c.primed);
  }
}

}  // namespace
}  // namespace orv::dj
