/*
 * Decides whether a song is a repeat and appends finished songs to the log. The policy governs
 * only how the log is read; the queued songs and the one in progress are checked after it in each
 * mode.
 */
#include "rotation/performed_log.hpp"

#include <algorithm>

namespace orv::rotation {

namespace {

bool performed_within(const PerformedSongLog& log, const Uuid& song_id, SysTime now,
                      std::uint32_t minutes) {
  // A long cooldown must not overflow the nanosecond clock: a cutoff before the clock's range
  // counts every entry as recent.
  using std::chrono::seconds;
  // Widened before multiplying, since a large minute count times 60 does not fit in 32 bits.
  const std::int64_t window_s = static_cast<std::int64_t>(minutes) * 60;
  const std::int64_t now_s = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  const std::int64_t min_s =
      std::chrono::duration_cast<seconds>(SysTime::min().time_since_epoch()).count();
  // The casts drop fractions of a second, so the extra second keeps the subtraction within range.
  // With 30 minutes at 12:00 the cutoff is 11:30, and a song performed at exactly 11:30 no longer
  // counts.
  const SysTime cutoff = now_s - window_s <= min_s + 1 ? SysTime::min() : now - seconds(window_s);
  return std::any_of(log.entries.begin(), log.entries.end(), [&](const PerformedSong& p) {
    return p.song_id == song_id && p.performed_at > cutoff;
  });
}

bool queued_in(const std::vector<Slot>& slots, const Uuid& song_id) {
  auto has = [&](const LineSong& s) { return s.song_id == song_id; };
  for (const auto& slot : slots) {
    // A block's song is stored apart from its members' pockets, so both have to be searched.
    if (const Block* b = slot.block(); b && has(b->song)) return true;
    for (const auto& e : slot.entries())
      if (std::any_of(e.pocket.begin(), e.pocket.end(), has)) return true;
  }
  return false;
}

}  // namespace

bool check_duplicate_song(const Line& line, const PerformedSongLog& log,
                          const DuplicatePolicy& policy, const Uuid& song_id, const Clock& clock) {
  switch (policy.mode) {
    case DuplicatePolicy::Mode::Off:
      break;
    case DuplicatePolicy::Mode::SessionBan:
      if (std::any_of(log.entries.begin(), log.entries.end(),
                      [&](const PerformedSong& p) { return p.song_id == song_id; }))
        return true;
      break;
    case DuplicatePolicy::Mode::Cooldown:
      if (performed_within(log, song_id, clock.now(), policy.minutes)) return true;
      break;
  }
  // Pockets of idle singers are not searched, so a song waiting there does not count.
  if (queued_in(line.slots, song_id) || queued_in(line.pause_queue, song_id)) return true;
  return line.in_progress && line.in_progress->song.song_id == song_id;
}

void record_performed_song(PerformedSongLog& log, const Uuid& song_id, std::vector<Uuid> singer_ids,
                           std::uint32_t applause, const Clock& clock) {
  // Appending keeps the log oldest first as long as the clock does not run backwards.
  log.entries.push_back(PerformedSong{song_id, std::move(singer_ids), clock.now(), applause});
}

}  // namespace orv::rotation
