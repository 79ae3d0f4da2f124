#pragma once
// Turns: choosing and starting the next one, previewing it, completing it (re-seating the
// performers with the guest tax, counting laps and the new/returning cadence) and giving a
// started turn back.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation {

// A singer the line passed over because they had nothing to sing.
struct LineSkip {
  enum class Kind {
    Flagged,  // first strike: flagged as a no-show and moved to the end of the line
    Removed,  // already had a strike: taken out of the line
  };
  Kind kind;
  Uuid singer;
  std::string name;

  friend bool operator==(const LineSkip&, const LineSkip&) = default;
};

struct TurnStart {
  std::optional<Turn> turn;  // none when no slot can sing
  std::vector<LineSkip> skips;
  std::vector<Uuid> moved_to_pause_queue;  // in the order they were moved
};

std::expected<TurnStart, LineError> start_next_turn(Line& line);

// Index in `slots` of the slot that performs the turn in progress: the block of a group turn,
// the lead's lone seat of a solo turn. None between turns.
std::optional<std::size_t> performing_slot_index(const Line& line);

// The turn in progress, or the one `start_next_turn` would most likely start. Changes nothing.
std::optional<Turn> next_up(const Line& line);

std::expected<Turn, LineError> complete_turn(Line& line);

// Gives the turn in progress back: a solo song returns to the front of the performer's pocket.
std::expected<void, LineError> return_turn(Line& line);

// Re-forms the turn in progress with these extra singers beside the lead (an empty list leaves
// the lead alone on stage). Dropped extras stand right behind the turn's slot. A refusal leaves
// the line exactly as it was.
std::expected<void, LineError> set_turn_extras(Line& line, const std::vector<Uuid>& extras);

}  // namespace orv::rotation
