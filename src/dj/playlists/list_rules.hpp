#pragma once
// The in-memory rules of deck playlist edits: where an added track goes, removing, moving and
// shuffling. Entries are told apart by `filepath`, byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/dj_stores.hpp"

namespace orv::dj::playlists {

using catalog::DeckTrack;

// Without a position: appends a new file; a listed one stays where it is, with its stored names.
// With position p: the file (the listed entry, taken out first, or the new track) goes to
// min(n, base + p), where base is one past the automix current track's entry (0 when there is
// no current track or it is not listed). A huge p appends; it never wraps around.
void add_track(std::vector<DeckTrack>& list, DeckTrack track, std::optional<std::uint64_t> position,
               const std::optional<std::string>& current_track);

// Removes the entry at `index`; false (nothing changed) when there is none.
bool remove_at(std::vector<DeckTrack>& list, std::uint64_t index);

// Removes every entry whose file is one of `filepaths`; the number removed.
std::size_t remove_paths(std::vector<DeckTrack>& list, const std::vector<std::string>& filepaths);

// Moves the entry at `from` so that it ends at `to`; nothing when either is out of range or they
// are equal.
void move_track(std::vector<DeckTrack>& list, std::uint64_t from, std::uint64_t to);

// Fisher-Yates from the end, driven by a 64-bit linear congruential generator seeded with
// `seed`: the order depends only on the seed and the length. Fewer than two entries stay.
void shuffle(std::vector<DeckTrack>& list, std::uint64_t seed);

// The shuffle's seed: the system time in nanoseconds since 1970 (a clock set before 1970 gives
// its distance from 1970 instead).
std::uint64_t shuffle_seed_now();

}  // namespace orv::dj::playlists
