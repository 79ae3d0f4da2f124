/*
 * Changes and queries the live show: resets, phone presence, account links, applause and the song
 * keys still in use. The functions work on a `LineShow` whose lock the caller holds, except
 * `account_id_for_name_locked`, which takes the lock itself. Applause taps gather in
 * `current_applause` until `record_turn_performed` moves them into the performed log. The song
 * sweep first compares the map's size with the cheap `named_song_bound` and collects the actual
 * keys only when the map has grown large enough.
 */
#include "show/show_state.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "core/text.hpp"

namespace orv::show {

LineShow new_line_show() {
  return LineShow{};
}

LineShow reset_line_show(const LineShow& old) {
  LineShow fresh = new_line_show();
  const rotation::Line& was = old.line;
  fresh.line.join_policy = was.join_policy;
  // A guest tax of 0 comes out as 1 and one of 150 as 100; values already in range pass unchanged.
  fresh.line.guest_tax = std::clamp<std::uint8_t>(was.guest_tax, 1, 100);
  fresh.line.alternation.ratio = std::clamp<std::uint8_t>(was.alternation.ratio, 1, 4);
  fresh.line.alternation.new_per_returning = was.alternation.new_per_returning;
  return fresh;
}

void set_presence_within(LineShow& show, const Uuid& singer, SysTime now) {
  // Replaces the whole record, so `since` restarts at `now` even for a singer who was already
  // within.
  show.presence[singer] = PresenceRecord{std::string(kPresenceWithin), now, false};
}

void update_singer_presence(LineShow& show, const Uuid& singer, std::string_view state,
                            SysTime now) {
  auto it = show.presence.find(singer);
  if (it == show.presence.end()) return;
  PresenceRecord& record = it->second;
  // A repeated report keeps `since`: "beyond" at 20:00 and again at 20:10 still counts as away
  // since 20:00.
  if (record.state != state) {
    record.state.assign(state);
    record.since = now;
  }
  // Outside the change test, so a repeated "within" clears the alert as well.
  if (state == kPresenceWithin) record.alerted = false;
}

std::optional<std::string> account_id_for_name(const LineShow& show, std::string_view name) {
  if (auto singer = rotation::find_line_singer_by_name(show.line, name)) {
    // A line singer without a link of their own falls through to the pending links.
    auto it = show.account_ids.find(*singer);
    if (it != show.account_ids.end()) return it->second;
  }
  auto it = show.pending_account_links.find(name_key(name));
  if (it != show.pending_account_links.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> account_id_for_name_locked(LineShowState* show, std::string_view name) {
  if (show == nullptr) return std::nullopt;
  auto locked = show->lock();
  return account_id_for_name(*locked, name);
}

std::vector<std::string> hidden_avatar_accounts_view(const LineShow& show) {
  std::vector<std::string> ids;
  ids.reserve(show.hidden_avatar_accounts.size() + show.always_hidden_avatars.size());
  // Both sets are already ordered by bytes; merging keeps the order and drops repeats.
  std::set_union(show.hidden_avatar_accounts.begin(), show.hidden_avatar_accounts.end(),
                 show.always_hidden_avatars.begin(), show.always_hidden_avatars.end(),
                 std::back_inserter(ids));
  return ids;
}

void add_applause_tap(LineShow& show) {
  if (!show.line.in_progress) return;
  if (show.current_applause < std::numeric_limits<std::uint32_t>::max()) ++show.current_applause;
}

std::uint32_t record_turn_performed(LineShow& show, const rotation::Turn& turn,
                                    const Clock& clock) {
  const auto& performers = turn.performers;
  auto performed = [&](const Uuid& id) {
    return std::find(performers.begin(), performers.end(), id) != performers.end();
  };
  // Erasing by predicate leaves the remaining singers in their order of expiry, which this field
  // has to keep.
  std::erase_if(show.pause_expired, performed);
  for (const auto& id : performers) show.pause_deadlines.erase(id);
  const std::uint32_t applause = std::exchange(show.current_applause, 0);
  rotation::record_performed_song(show.performed_log, turn.song.song_id, performers, applause,
                                  clock);
  return applause;
}

bool session_has_song_key(const LineShow& show, const Uuid& song_id) {
  // Spares building the key text when nothing is blocked.
  if (show.blocked_songs.empty()) return false;
  return show.blocked_songs.contains(song_id.str());
}

namespace {

// Calls `f(song)` for every song the show names.
template <typename F>
void for_each_named_song(const LineShow& show, F&& f) {
  // Visits the same places that `named_song_bound` counts. A place added to only one of them
  // breaks the sweep: missed here, its song files are dropped while still in use.
  const rotation::Line& line = show.line;
  for (const auto* list : {&line.slots, &line.pause_queue, &line.idle_singers}) {
    for (const auto& slot : *list) {
      if (const auto* block = slot.block()) f(block->song.song_id);
      for (const auto& entry : slot.entries())
        for (const auto& song : entry.pocket) f(song.song_id);
    }
  }
  for (const auto& group : line.pending_groups) f(group.song.song_id);
  if (line.in_progress) f(line.in_progress->song.song_id);
  for (const auto& performed : show.performed_log.entries) f(performed.song_id);
}

// Keeps small maps from being swept over and over: with no song named at all, a sweep starts at 64
// entries.
constexpr std::size_t kSweepSlack = 64;

}  // namespace

std::size_t named_song_bound(const LineShow& show) {
  const rotation::Line& line = show.line;
  // Counts copies, not distinct songs: one song in two pockets adds 2, so the result may exceed
  // the number of keys but does not fall below it.
  std::size_t n =
      line.pending_groups.size() + (line.in_progress ? 1 : 0) + show.performed_log.entries.size();
  for (const auto* list : {&line.slots, &line.pause_queue, &line.idle_singers}) {
    for (const auto& slot : *list) {
      if (slot.block() != nullptr) ++n;
      for (const auto& entry : slot.entries()) n += entry.pocket.size();
    }
  }
  return n;
}

std::set<std::string> named_song_keys(const LineShow& show) {
  std::set<std::string> keys;
  for_each_named_song(show, [&](const Uuid& song) { keys.insert(song.str()); });
  return keys;
}

std::size_t sweep_song_files(const LineShow& show, SongFiles& files, SongFiles* labels) {
  // With a bound of 10 the threshold is 84: a map of 83 entries is left alone, while one of 84
  // shrinks to at most 10, so at least 74 go at once.
  if (files.size() < 2 * named_song_bound(show) + kSweepSlack) return 0;
  const std::set<std::string> named = named_song_keys(show);
  const auto unnamed = [&](const auto& item) { return !named.contains(item.first); };
  const std::size_t dropped = std::erase_if(files, unnamed);
  // Labels are swept only when `files` reaches its threshold, and their losses are not part of the
  // answer.
  if (labels) std::erase_if(*labels, unnamed);
  return dropped;
}

}  // namespace orv::show
