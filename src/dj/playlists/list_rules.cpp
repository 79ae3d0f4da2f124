/*
 * Applies the playlist edits to a plain vector, with no database, lock or event involved.
 * Positions arrive as 64-bit numbers and are compared with the list's size before they are
 * narrowed or used as an offset. Adding and moving both take the entry out first and then insert
 * it, so their target index refers to the shortened list. Apart from the clock read for the seed,
 * results depend on the arguments alone.
 */
#include "dj/playlists/list_rules.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace orv::dj::playlists {
namespace {

// The first match wins if a path is listed twice.
std::optional<std::size_t> index_of(const std::vector<DeckTrack>& list, const std::string& path) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].filepath == path) return i;
  return std::nullopt;
}

std::size_t insertion_index(const std::vector<DeckTrack>& list, std::uint64_t position,
                            const std::optional<std::string>& current) {
  const std::size_t n = list.size();
  std::size_t base = 0;
  if (current && !list.empty()) {
    if (auto c = index_of(list, *current)) base = *c + 1;
  }
  // Saturating: base + position never wraps.
  if (position >= n - base) return n;
  // base is at most n, so the subtraction above cannot wrap. With five entries and the current
  // track at index 1, base is 2: position 0 gives 2, position 2 gives 4, and 3 or more gives 5.
  return base + static_cast<std::size_t>(position);
}

}  // namespace

void add_track(std::vector<DeckTrack>& list, DeckTrack track, std::optional<std::uint64_t> position,
               const std::optional<std::string>& current_track) {
  const auto existing = index_of(list, track.filepath);
  if (!position) {
    if (!existing) list.push_back(std::move(track));
    return;
  }
  DeckTrack entry = std::move(track);
  if (existing) {
    entry = std::move(list[*existing]);
    // Erase before computing the index. In A, B, C with B current, adding A at 0 leaves B, C, then
    // base 1, giving B, A, C. If the file is the current track itself, it is no longer found and
    // the position counts from the start.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*existing));
  }
  const std::size_t at = insertion_index(list, *position, current_track);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

bool remove_at(std::vector<DeckTrack>& list, std::uint64_t index) {
  if (index >= list.size()) return false;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::size_t remove_paths(std::vector<DeckTrack>& list, const std::vector<std::string>& filepaths) {
  // A path repeated in the request counts once; the result counts list entries.
  const std::unordered_set<std::string> gone(filepaths.begin(), filepaths.end());
  const std::size_t before = list.size();
  std::erase_if(list, [&](const DeckTrack& t) { return gone.contains(t.filepath); });
  return before - list.size();
}

void move_track(std::vector<DeckTrack>& list, std::uint64_t from, std::uint64_t to) {
  const std::size_t n = list.size();
  if (from >= n || to >= n || from == to) return;
  DeckTrack moved = std::move(list[from]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
  // No correction for the shift is needed: moving 0 to 2 in A, B, C, D leaves B, C, D, then gives
  // B, C, A, D.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

void shuffle(std::vector<DeckTrack>& list, std::uint64_t seed) {
  // Also keeps size() - 1 below from wrapping on an empty list.
  if (list.size() < 2) return;
  std::uint64_t s = seed;
  for (std::size_t p = list.size() - 1; p >= 1; --p) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits, as the low bits of such a generator repeat quickly. Seed 0 with
    // three entries first gives 167951807, and modulo 3 that is 2, so the last entry stays put.
    const std::uint64_t r = s >> 33;
    const auto j = static_cast<std::size_t>(r % (p + 1));
    std::swap(list[p], list[j]);
  }
}

std::uint64_t shuffle_seed_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Negates after the cast, in unsigned arithmetic, so even the smallest signed value cannot
  // overflow; -5 gives 5.
  return ns >= 0 ? static_cast<std::uint64_t>(ns) : 0 - static_cast<std::uint64_t>(ns);
}

}  // namespace orv::dj::playlists
