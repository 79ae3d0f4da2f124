#pragma once
// The process-wide song caches that the rows and the wait estimate read: song lengths, and the
// titles and artists of queued songs. Their owners fill them; readers take each cache's lock
// for their read only, always after the live show's lock.
#include <optional>
#include <string>
#include <unordered_map>

#include "core/guarded.hpp"
#include "rotation/line.hpp"
#include "show/session_states.hpp"

namespace orv::show {

// Song key text -> length in seconds; no entry while a length is not known.
using SongLengths = std::unordered_map<std::string, double>;
Guarded<SongLengths>& song_length_cache();

// Song key text -> file, title and artist; none until it is set up.
Guarded<std::optional<SongFiles>>& song_label_cache();

inline constexpr double kDefaultSongLengthSecs = 240.0;

// The expected length of a queued song; 240 seconds when the cache has none. The caller holds
// the length cache's lock for the whole estimate it sums.
double song_length_secs(const SongLengths& lengths, const rotation::LineSong& song);

struct SongLabels {
  std::string title;
  std::string artist;
};

// Title and artist from the label cache, else from the label split at its first " - " (the
// artist before it), else the whole label as title.
SongLabels lookup_song_labels(const std::optional<SongFiles>& cache,
                              const rotation::LineSong& song);
// The same against the process-wide cache, taking its lock for the lookup.
SongLabels lookup_song_labels(const rotation::LineSong& song);

}  // namespace orv::show
