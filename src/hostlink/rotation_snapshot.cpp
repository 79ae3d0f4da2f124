/*
 * Builds the one message that describes the line from the live show passed in: wait estimates
 * first, then a row per slot with applause and accounts, then the pause queue, the host's slot
 * list, and the taken and blocked song keys. The helpers only read the show, so the whole result
 * is consistent as long as the caller's lock is held throughout. The one piece of state kept here
 * is the atomic playback position, which the overloads without an elapsed time read and turn from
 * milliseconds into seconds.
 */
#include "hostlink/rotation_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/text.hpp"
#include "show/show_rows.hpp"
#include "show/song_caches.hpp"
#include "show/tip_links.hpp"

namespace orv::hostlink {
namespace {

using rotation::Slot;

// Songs of the turn in progress count at least 15 s and at most an hour, whatever is left.
constexpr double kMinCurrentSecs = 15.0;
// The upper bound keeps one very long song from pushing every later wait out of proportion.
constexpr double kMaxCurrentSecs = 3600.0;

// A group turn is matched by its block id alone, so a lone slot never counts as current during it,
// even when its singer is in the group. A solo turn is matched by its first performer, and one
// without performers matches no slot.
bool is_current_slot(const rotation::Line& line, const Slot& slot) {
  if (!line.in_progress) return false;
  const rotation::Turn& turn = *line.in_progress;
  if (const std::optional<Uuid>& group = turn.kind.group_id) {
    const auto* block = slot.block();
    return block != nullptr && block->id == *group;
  }
  const auto* lone = slot.lone();
  return lone != nullptr && !turn.performers.empty() && lone->singer == turn.performers.front();
}

// Whole seconds, halves going up: 59.5 gives 60 and 0.4 gives 0. The negated comparison also sends
// NaN to 0, and the upper check comes before the cast because converting a double beyond the
// target's range is undefined.
std::uint32_t rounded_wait(double secs) {
  const double r = std::round(secs);
  if (!(r > 0.0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// A group performance counts in full for each of its singers: a duet with 40 claps adds 40 to
// both. The sum runs in 64 bits and is clamped at the end, so a large total stops at the maximum
// instead of wrapping round.
std::uint32_t night_applause(const show::LineShow& show, const Uuid& singer) {
  std::uint64_t total = 0;
  for (const auto& performed : show.performed_log.entries)
    if (std::find(performed.singer_ids.begin(), performed.singer_ids.end(), singer) !=
        performed.singer_ids.end())
      total += performed.applause;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> linked_account(const show::LineShow& show, const Uuid& singer) {
  auto it = show.account_ids.find(singer);
  if (it == show.account_ids.end()) return std::nullopt;
  return it->second;
}

// `index` is the slot's position in the line, not in the pause queue. A lone singer with an empty
// pocket keeps the request and song fields at their defaults. A block joins its seat names, as in
// "Ann, Bo", but gives only the first seat's id.
link::HostSlotView host_slot_view(const rotation::Line& line, const Slot& slot,
                                  std::uint32_t index) {
  link::HostSlotView view;
  view.slot = index;
  view.is_current = is_current_slot(line, slot);
  if (const auto* lone = slot.lone()) {
    view.singer_name = lone->name;
    view.singer_id = lone->singer.str();
    if (!lone->pocket.empty()) {
      const auto& first = lone->pocket.front();
      view.request_id = first.request_id.str();
      auto labels = show::lookup_song_labels(first);
      view.song_title = std::move(labels.title);
      view.song_artist = std::move(labels.artist);
    }
  } else if (const auto* block = slot.block()) {
    view.request_id = block->song.request_id.str();
    for (const auto& seat : block->seats) {
      if (!view.singer_name.empty()) view.singer_name += ", ";
      view.singer_name += seat.name;
    }
    if (!block->seats.empty()) view.singer_id = block->seats.front().singer.str();
    auto labels = show::lookup_song_labels(block->song);
    view.song_title = std::move(labels.title);
    view.song_artist = std::move(labels.artist);
  }
  return view;
}

// Covers songs waiting in the line, songs in the pause queue and songs already performed. Sorting
// has to come before `unique`, which removes only neighbouring duplicates.
std::vector<std::string> taken_song_keys(const show::LineShow& show) {
  std::vector<std::string> keys;
  for (const auto* list : {&show.line.slots, &show.line.pause_queue})
    for (const auto& slot : *list) {
      if (const auto* block = slot.block()) keys.push_back(block->song.song_id.str());
      for (const auto& entry : slot.entries())
        for (const auto& song : entry.pocket) keys.push_back(song.song_id.str());
    }
  for (const auto& performed : show.performed_log.entries) keys.push_back(performed.song_id.str());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

// The function-local static is initialised once, even when two threads make the first call
// together, and reads 0 until something is stored.
std::atomic<std::uint64_t>& playback_position_ms() {
  static std::atomic<std::uint64_t> position{0};
  return position;
}

// Each slot's wait is the time summed over the slots before it. With a current song of 200 s, 50 s
// of it played, the first slot gets 0, the next one 150, and after its song of 180 s the third
// gets 330.
std::vector<std::uint32_t> estimate_wait_secs(const show::LineShow& show, double elapsed_secs) {
  const rotation::Line& line = show.line;
  auto lengths = show::song_length_cache().lock();
  std::vector<std::uint32_t> waits;
  waits.reserve(line.slots.size());
  double sum = 0.0;
  for (const Slot& slot : line.slots) {
    if (is_current_slot(line, slot) && line.in_progress) {  // a current slot has its turn
      waits.push_back(0);
      // What is left goes negative when playback outruns the stored length: 180 s with 190 played
      // gives -10, which the lower bound lifts to 15.
      const double left = show::song_length_secs(*lengths, line.in_progress->song) - elapsed_secs;
      sum += std::min(kMaxCurrentSecs, std::max(kMinCurrentSecs, left));
      continue;
    }
    // The wait is stored before the slot's own song is added, and paused slots get one too, so the
    // result stays aligned with the slots by index. A paused slot then adds no time for those
    // behind it.
    waits.push_back(rounded_wait(sum));
    if (slot.any_paused()) continue;
    if (const auto* lone = slot.lone()) {
      sum += lone->pocket.empty() ? show::kDefaultSongLengthSecs
                                  : show::song_length_secs(*lengths, lone->pocket.front());
    } else if (const auto* block = slot.block()) {
      sum += show::song_length_secs(*lengths, block->song);
    }
  }
  return waits;
}

std::vector<std::uint32_t> estimate_wait_secs(const show::LineShow& show) {
  return estimate_wait_secs(show, static_cast<double>(playback_position_ms().load()) / 1000.0);
}

// For a block, applause and accounts are filled in the order of its singer ids. A singer without a
// linked account still pushes an empty entry, or the later accounts would shift to the wrong
// singers.
link::LineSlotSingerView slot_singer_view(const show::LineShow& show, const rotation::SlotView& row,
                                          std::optional<std::uint32_t> wait) {
  link::LineSlotSingerView view;
  view.wait_secs = wait;
  if (const auto* seat = std::get_if<rotation::SeatView>(&row)) {
    view.names = {seat->name};
    view.paused = seat->paused;
    view.night_applause = {night_applause(show, seat->singer)};
    view.account_ids = {linked_account(show, seat->singer)};
  } else if (const auto* block = std::get_if<rotation::BlockView>(&row)) {
    view.names = block->names;
    view.is_group = true;
    view.paused = block->any_paused;
    view.band_name = block->band_name;
    for (const Uuid& id : block->singer_ids) {
      view.night_applause.push_back(night_applause(show, id));
      view.account_ids.push_back(linked_account(show, id));
    }
  }
  return view;
}

link::RotationUpdate build_rotation_update(const show::LineShow& show, double elapsed_secs) {
  const rotation::Line& line = show.line;
  link::RotationUpdate update;

  // The length cache's lock is released when this returns, before the host slots below look up
  // their labels. Rows and waits are paired by index, and a row beyond the waits is sent without
  // one.
  const auto waits = estimate_wait_secs(show, elapsed_secs);
  const auto rows = rotation::line_slot_views(line);
  update.line.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    update.line.push_back(
        slot_singer_view(show, rows[i], i < waits.size() ? std::optional(waits[i]) : std::nullopt));
  for (const auto& row : rotation::slot_views(line.pause_queue))
    update.pause_queue.push_back(slot_singer_view(show, row, std::nullopt));

  update.is_playing = line.in_progress.has_value();
  update.is_break_playing = false;
  update.current_break_track.clear();
  update.show_applause = show.show_applause;
  update.hidden_avatar_accounts = show::hidden_avatar_accounts_view(show);
  update.taken_song_keys = taken_song_keys(show);
  for (const auto& [key, label] : show.blocked_songs) update.blocked_song_keys.push_back(key);
  // Sorted so that the list does not depend on the order in which the container yields its keys.
  std::sort(update.blocked_song_keys.begin(), update.blocked_song_keys.end());
  update.singer_queues = show::build_line_show_rows(show);
  for (std::size_t i = 0; i < line.slots.size(); ++i)
    update.host_slots.push_back(host_slot_view(line, line.slots[i], static_cast<std::uint32_t>(i)));
  update.on_deck_message = show.on_deck_message;
  update.tip_methods = show::tip_methods(show.tip_config);
  update.kj_name = show.kj_name;
  update.max_singers = show.max_singers;
  update.kj_tip_message = std::string(trim_unicode(show.tip_config.custom_label));
  update.theme = show.singer_theme;
  return update;
}

link::RotationUpdate build_rotation_update(const show::LineShow& show) {
  return build_rotation_update(show, static_cast<double>(playback_position_ms().load()) / 1000.0);
}

}  // namespace orv::hostlink
