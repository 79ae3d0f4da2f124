// Seeded random walks through every line operation: whatever the order of edits, the line keeps
// its invariants and every refusal leaves it exactly as it was.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "rotation/line_fixture.hpp"
#include "rotation/rotation.hpp"

namespace orv::rotation {
namespace {

using testing::render;

// Returns the first broken rule as text, or an empty string when all of them hold, so that a
// failed comparison names the rule.
std::string broken_invariant(const Line& line) {
  std::unordered_map<Uuid, int> seen;
  for_each_entry(line, [&](const LineEntry& e) { ++seen[e.singer]; });
  for (const auto& [id, n] : seen)
    if (n > 1) return "a singer stands in the line twice";
  for (const auto& list : {line.slots, line.pause_queue, line.idle_singers})
    for (const auto& slot : list)
      if (const Block* b = slot.block(); b && b->seats.size() < 2) return "a block of one";
  if (line.in_progress && performing_slot_index(line) != std::size_t{0})
    return "the performing slot is not at the head";
  for (const auto& g : line.pending_groups) {
    if (g.members.size() < 2 || g.members.size() > 4) return "a pending group of bad size";
    // Sorting a copy puts repeats side by side for adjacent_find and leaves the member order of
    // the line alone.
    std::vector<Uuid> m = g.members;
    std::sort(m.begin(), m.end());
    if (std::adjacent_find(m.begin(), m.end()) != m.end()) return "a repeated group member";
  }
  // The lambda cannot return from the outer function, so it records the failure in a flag. An
  // entry without a turn number passes; one showing turn 3 fails if performed_turns holds 2 for
  // that singer, but passes with 5.
  bool turn_numbers_ok = true;
  for_each_entry(line, [&](const LineEntry& e) {
    if (!e.last_performed_turn) return;
    auto it = line.performed_turns.find(e.singer);
    if (it == line.performed_turns.end() || it->second < *e.last_performed_turn)
      turn_numbers_ok = false;
  });
  if (!turn_numbers_ok) return "a turn number is missing from performed_turns";
  return {};
}

// Draws operations and their arguments from one seeded generator, deliberately including unusable
// arguments, and checks the line after each step. The caller owns the line and passes the same one
// to every step.
class RandomWalk {
 public:
  explicit RandomWalk(unsigned seed) : rng_(seed) {}

  // A line whose new ids come from the walk's seed, so that a failing seed replays exactly.
  static Line seeded_line(unsigned seed) {
    Line line;
    line.new_id = seeded_ids(seed);
    return line;
  }

  void step(Line& line) {
    // The copy is taken before any draw, so it is what a refused operation must leave behind.
    const Line before = line;
    bool refused = false;
    // Cases that use this helper are compared with the copy after the switch; cases with their own
    // comparison return early instead.
    auto check = [&](const auto& result) { refused = !result.has_value(); };
    switch (pick(20)) {
      case 0:
      case 1:
        add_singer_entry(line, names_[pick(names_.size())]);
        break;
      case 2:
      case 3:
      case 4:
        if (auto s = any_singer(line)) check(requeue_song(line, *s, new_song()));
        break;
      case 5: {
        std::vector<Uuid> members;
        // Between one and four draws, with repeats and strangers possible, so both refusals and
        // real groups can come out.
        for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i)
          if (auto s = any_singer(line)) members.push_back(*s);
        LineSong song = new_song();
        check(add_group_song(line, members, song, std::nullopt));
        break;
      }
      case 6:
      case 7:
        check(start_next_turn(line));
        break;
      case 8:
      case 9:
        check(complete_turn(line));
        break;
      case 10:
        check(return_turn(line));
        break;
      case 11:
        if (auto s = any_singer(line)) check(set_singer_paused(line, *s));
        break;
      case 12:
        if (auto s = any_singer(line)) check(return_from_pause(line, *s));
        break;
      case 13:
        if (auto s = any_singer(line)) {
          // An idle singer comes back even when the move is refused, so compare after that.
          Line reactivated = line;
          reactivate_singer(reactivated, *s);
          // With three slots this draws an index from 0 to 4, so positions past the end are tried
          // too.
          auto r = move_slot(line, *s, pick(line.slots.size() + 2));
          if (!r) {
            EXPECT_EQ(line, reactivated) << render(line);
          }
          return expect_sound(line);
        }
        break;
      case 14:
        if (auto s = any_singer(line)) {
          auto r = remove_singer(line, *s);
          check(r);
          // Normalising only after a success keeps a refused removal comparable with the copy.
          if (r) normalise_line(line);
        }
        break;
      case 15:
        if (auto s = any_singer(line)) {
          const LineEntry* e = find_singer_entry(line, *s);
          const Uuid request =
              !e || e->pocket.empty() ? new_id() : e->pocket[pick(e->pocket.size())].request_id;
          check(remove_request(line, *s, request));
        }
        break;
      case 16:
        if (auto s = any_singer(line)) {
          const LineEntry* e = find_singer_entry(line, *s);
          // The extra one makes an index just past the pocket possible: two songs give n = 3 and
          // indices 0 to 2.
          const std::size_t n = (e ? e->pocket.size() : 0) + 1;
          check(reorder_pocket(line, *s, pick(n), pick(n)));
        }
        break;
      case 17: {
        std::vector<Uuid> extras;
        for (std::size_t i = 0, n = pick(3); i < n; ++i)
          if (auto s = any_singer(line)) extras.push_back(*s);
        check(set_turn_extras(line, extras));
        break;
      }
      case 18: {
        // Only six tokens exist, so a later insert can meet a reservation made in an earlier step.
        const std::string token = "t" + std::to_string(pick(6));
        if (pick(2)) {
          reserve_incoming_request(line, token, {names_[pick(names_.size())]});
        } else if (auto s = any_singer(line)) {
          const PerformedSongLog log;
          const DuplicatePolicy policy = DuplicatePolicy::off();
          const RequestGate gate{nullptr, log, policy, clock_};
          // The refusal is compared right here, ahead of the release below, because releasing is a
          // separate edit that the comparison must not see.
          auto r = insert_song_request(line, gate, token, {*s}, new_song(), std::nullopt, false);
          if (!r) {
            EXPECT_EQ(line, before) << render(line);
          }
          if (pick(2)) release_incoming_reservation(line, token);
          return expect_sound(line);
        }
        break;
      }
      case 19:
        line.auto_remove_empty = pick(2);
        line.join_policy = static_cast<JoinPolicy>(pick(3));
        auto_remove_empty_singers(line);
        break;
    }
    if (refused) {
      EXPECT_EQ(line, before) << "refused change in " << render(before);
    }
    expect_sound(line);
  }

 private:
  Uuid new_id() {
    // The first half is drawn into a variable because the order in which arguments are evaluated
    // is unspecified; two draws inside the call could swap halves between compilers.
    const std::uint64_t high = rng_();
    return Uuid::v4_from_bits(high, rng_());
  }

  std::size_t pick(std::size_t n) {
    // Zero is answered without a draw, since n - 1 would wrap around to the largest value.
    return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_) : 0;
  }

  // Answers nothing for an empty line, which turns the step into a plain soundness check.
  // Otherwise about one draw in ten is a fresh id, to exercise the refusals for unknown singers.
  std::optional<Uuid> any_singer(const Line& line) {
    std::vector<Uuid> all;
    for_each_entry(line, [&](const LineEntry& e) { all.push_back(e.singer); });
    if (all.empty()) return std::nullopt;
    if (pick(10) == 0) return new_id();  // someone not in the line
    return all[pick(all.size())];
  }

  LineSong new_song() {
    // The counter gives every song of a walk its own label, and so its own song id.
    const std::string label = "s" + std::to_string(next_song_++);
    return LineSong{new_id(), Uuid::v5(Uuid::namespace_oid(), label), label};
  }

  static void expect_sound(const Line& line) {
    EXPECT_EQ(broken_invariant(line), "") << render(line);
  }

  std::mt19937_64 rng_;
  std::vector<std::string> names_ = {"Ada", "Ben", "Cy", "Dot", "Eve", "Fay", "Gus", "Hal"};
  int next_song_ = 0;
  ManualClock clock_;
};

TEST(LineInvariants, HoldThroughRandomEdits) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomWalk walk(seed);
    Line line = RandomWalk::seeded_line(seed);
    // Stops at the first failure. HasFailure covers the whole test, so later seeds take no steps
    // either and the trace shows the seed that failed.
    for (int i = 0; i < 400 && !::testing::Test::HasFailure(); ++i) walk.step(line);
  }
}

TEST(LineInvariants, OneSeedReplaysTheSameLine) {
  for (unsigned seed : {3u, 17u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Line> runs;
    for (int run = 0; run < 2; ++run) {
      RandomWalk walk(seed);
      Line line = RandomWalk::seeded_line(seed);
      for (int i = 0; i < 200; ++i) walk.step(line);
      runs.push_back(std::move(line));
    }
    // Two empty lines would compare equal and prove nothing, so the walk must have left someone
    // somewhere.
    EXPECT_FALSE(runs[0].slots.empty() && runs[0].pause_queue.empty() &&
                 runs[0].idle_singers.empty());
    EXPECT_EQ(runs[0], runs[1]) << render(runs[0]) << "\n---\n" << render(runs[1]);
  }
}

}  // namespace
}  // namespace orv::rotation
