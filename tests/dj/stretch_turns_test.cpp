#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dj/engine/deck.hpp"
#include "dj/engine/time_stretch.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::make_track;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 256;

// Two decks rendered block by block, their stretchers taking turns or each on its own.
struct Decks {
  Decks(bool take_turns, StretchEngine engine)
      : ring(make_spsc_ring<ReleasedRef>(512)),
        a(kRate, engine),
        b(kRate, engine),
        turns_on(take_turns) {}
  void cmd(std::size_t deck, DeckCommand c) {
    apply_deck_command(deck == 0 ? a : b, std::move(c), ring.first);
    ReleasedRef ref;
    while (ring.second.pop(ref)) ref = {};
  }
  // Renders one block of each deck; answers the steps the block ran when taking turns.
  int render() {
    turns.begin_block();
    StretchTurns* t = turns_on ? &turns : nullptr;
    render_deck(a, buf.data(), kBlock, nullptr, t);
    out_a.insert(out_a.end(), buf.begin(), buf.end());
    render_deck(b, buf.data(), kBlock, nullptr, t);
    out_b.insert(out_b.end(), buf.begin(), buf.end());
    return turns.steps();
  }

  std::pair<SpscRingProducer<ReleasedRef>, SpscRingConsumer<ReleasedRef>> ring;
  Deck a, b;
  bool turns_on;
  StretchTurns turns;
  std::vector<float> buf = std::vector<float>(2 * kBlock);
  std::vector<float> out_a, out_b;
};

// Taking turns only moves the stretchers' work between blocks: both decks play exactly what they
// play on their own, sample for sample, through rate and pitch changes, seeks and the end of a
// track. In steady play no block runs more than two steps; on the finer engine at speeds near 1,
// where each deck needs a step every other block, two steps fall in one block only when both
// decks need one there and the next block is already booked. The standard engine steps in every
// block anyway and never holds a call.
TEST(StretchTurns, DecksTakingTurnsPlayTheSameAndSpreadTheSteps) {
  struct Event {
    int block;
    std::size_t deck;
    DeckCommand command;
  };
  struct Case {
    std::string name;
    float rate_a, rate_b;
    float master_pitch = 0.0f;
    double secs_a = 6.0;  // deck A's track length
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"steady play", 1.03f, 0.97f},
      {"same speed", 1.0f, 1.0f, 2.0f},
      {"rate changes",
       1.03f,
       0.97f,
       0.0f,
       6.0,
       {{150, 0, cmd::SetRate{1.25f}}, {220, 1, cmd::SetRate{0.8f}}}},
      {"pitch changes",
       1.03f,
       0.97f,
       1.0f,
       6.0,
       {{120, 0, cmd::SetKeylock{false}}, {181, 1, cmd::SetKeylock{false}}}},
      {"seeks",
       1.05f,
       0.95f,
       0.0f,
       6.0,
       {{100, 1, cmd::Seek{4.0}}, {161, 0, cmd::SeekBy{-1.5}}, {230, 0, cmd::Pause{}}}},
      {"a track ends", 1.1f, 0.97f, 0.0f, 1.5},
  };
  const auto track_b = make_track(testing::stereo_melody(kRate, 6.0, 2), kRate);
  for (const StretchEngine engine : {StretchEngine::Finer, StretchEngine::Standard})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " on the " + stretch_engine_name(engine) + " engine");
      const bool finer = engine == StretchEngine::Finer;
      const auto track_a = make_track(testing::stereo_melody(kRate, c.secs_a, 1), kRate);
      Decks taking(true, engine), alone(false, engine);
      for (Decks* d : {&taking, &alone}) {
        d->cmd(0, cmd::Load{track_a, nullptr});
        d->cmd(1, cmd::Load{track_b, nullptr});
        for (std::size_t i = 0; i < 2; ++i) {
          d->cmd(i, cmd::SetKeylock{true});
          d->cmd(i, cmd::SetRate{i == 0 ? c.rate_a : c.rate_b});
          (i == 0 ? d->a : d->b).master_pitch = c.master_pitch;
          d->cmd(i, cmd::Play{});
        }
      }
      int worst_steady = 0, doubles = 0, steady_blocks = 0;
      int last_event = -100;
      for (int block = 0; block < 300; ++block) {
        for (const Event& e : c.events) {
          if (e.block != block) continue;
          taking.cmd(e.deck, DeckCommand(e.command));
          alone.cmd(e.deck, DeckCommand(e.command));
          last_event = block;
        }
        alone.render();
        const int steps = taking.render();
        // Away from starts (which prime the stretcher) and speed changes.
        if (block > 4 && block > last_event + 4) {
          worst_steady = std::max(worst_steady, steps);
          doubles += steps > 1 ? 1 : 0;
          ++steady_blocks;
        }
      }
      EXPECT_TRUE(taking.out_a == alone.out_a);
      EXPECT_TRUE(taking.out_b == alone.out_b);
      EXPECT_EQ(deck_position_frames(taking.a), deck_position_frames(alone.a));
      EXPECT_EQ(deck_position_frames(taking.b), deck_position_frames(alone.b));
      EXPECT_EQ(taking.a.state, alone.a.state);
      const std::size_t held = taking.a.stretcher->held_calls() + taking.b.stretcher->held_calls();
      if (finer) {
        EXPECT_GT(held, 10u);
      } else {
        EXPECT_EQ(held, 0u);
      }
      EXPECT_EQ(taking.a.stretcher->underrun_frames() + taking.b.stretcher->underrun_frames(), 0u);
      EXPECT_LE(worst_steady, 2);
      if (finer && c.name == "steady play") {
        EXPECT_LE(doubles, steady_blocks / 50);
      }
      if (c.secs_a < 3.0) {
        EXPECT_EQ(taking.a.state, DeckState::Stopped);
      }
    }
}

}  // namespace
}  // namespace orv::dj
