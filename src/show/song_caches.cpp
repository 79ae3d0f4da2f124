/*
 * Keeps song lengths and song labels in function-local statics made on first use, and looks songs
 * up by key text, falling back to a default length or the queued song's own label.
 */
#include "show/song_caches.hpp"

namespace orv::show {

Guarded<SongLengths>& song_length_cache() {
  static Guarded<SongLengths> cache;
  return cache;
}

Guarded<std::optional<SongFiles>>& song_label_cache() {
  static Guarded<std::optional<SongFiles>> cache;
  return cache;
}

double song_length_secs(const SongLengths& lengths, const rotation::LineSong& song) {
  auto it = lengths.find(song.song_id.str());
  return it == lengths.end() ? kDefaultSongLengthSecs : it->second;
}

SongLabels lookup_song_labels(const std::optional<SongFiles>& cache,
                              const rotation::LineSong& song) {
  if (cache) {
    auto it = cache->find(song.song_id.str());
    if (it != cache->end()) return {it->second.title, it->second.artist};
  }
  const std::string& label = song.label;
  const auto cut = label.find(" - ");
  if (cut == std::string::npos) return {label, {}};
  // Skips the 3 bytes of " - "; "A - B - C" gives the artist "A" and the title "B - C".
  return {label.substr(cut + 3), label.substr(0, cut)};
}

SongLabels lookup_song_labels(const rotation::LineSong& song) {
  auto cache = song_label_cache().lock();
  return lookup_song_labels(*cache, song);
}

}  // namespace orv::show
