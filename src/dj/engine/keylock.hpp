#pragma once
// The deck's key lock path: reading the track through the time stretcher so that tempo and pitch
// can be set apart. Only `render_deck` uses it.
#include <cstddef>

#include "dj/engine/deck.hpp"

namespace orv::dj {

// Switches the deck onto the key lock path at the start of a block: the read position moves back
// by the stretcher's input latency (silence stands in for what lies before the track's start).
void engage_keylock_path(Deck& deck, double n_step);

// Reads one block of `count` frames through the stretcher into `out`; returns the frames of
// audio produced (fewer than `count` only at the end of the track).
std::size_t keylock_read(Deck& deck, float* out, std::size_t count, float speed, double n_step);

}  // namespace orv::dj
