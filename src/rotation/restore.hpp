#pragma once
// Making a saved line live again.
#include "rotation/line.hpp"

namespace orv::rotation {

// Copies the snapshot and brings it back into line: the alternation ratio is clamped to 1..4,
// turn numbers are reconciled, reservations are registered again, and every pending group's song
// is put into each member's pocket (with one common order of group songs should the added
// songs make them wait on each other). A turn in progress stays as saved. Never fails.
Line line_from_snapshot(const LineSnapshot& snapshot);

}  // namespace orv::rotation
