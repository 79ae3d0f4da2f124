/*
 * Turns the live line into display rows and into sentences saying why a group song waits. The ids
 * of the group songs and a status table are built once per set of rows, and each row then looks up
 * its song there. Wait texts come in two forms: a detailed one that reads the member's pocket or
 * the current turn, and a plain one from describe_group_wait used whenever those details are not
 * to be had.
 */
#include "show/show_rows.hpp"

#include <fmt/format.h>

namespace orv::show {

using rotation::GroupWait;
using rotation::LineSong;

// Uses only what the reason itself carries, so it needs no line: songs = 1 gives "1 song first",
// songs = 2 gives "2 songs first".
std::string describe_group_wait(const GroupWait& wait) {
  switch (wait.kind) {
    case GroupWait::Kind::SongsFirst:
      return fmt::format("{} — {} song{} first", wait.name, wait.songs, wait.songs == 1 ? "" : "s");
    case GroupWait::Kind::SoloTurnThisRound:
      return fmt::format("{} — solo turn this round", wait.name);
    case GroupWait::Kind::Paused:
      return fmt::format("{} — paused", wait.name);
    case GroupWait::Kind::SingingNow:
      return fmt::format("{} — singing now", wait.name);
    case GroupWait::Kind::InAnotherGroup:
      return fmt::format("{} — in another group", wait.name);
    case GroupWait::Kind::LeftLine:
      break;
  }
  // Reached for LeftLine, where no name is given.
  return "a singer who left the line";
}

std::vector<std::string> describe_group_waits(const std::vector<GroupWait>& waits) {
  std::vector<std::string> texts;
  texts.reserve(waits.size());
  for (const auto& w : waits) texts.push_back(describe_group_wait(w));
  return texts;
}

namespace {

using GroupIds = std::unordered_set<Uuid>;

// A set, because membership is asked again for each pocket song.
GroupIds group_ids_of(const rotation::Line& line) {
  const auto ids = rotation::group_song_ids(line);
  return GroupIds(ids.begin(), ids.end());
}

std::string wait_text(const rotation::Line& line, const rotation::QueueEntry& group,
                      const GroupWait& wait, const GroupIds& group_ids, const TitleSource& title) {
  using K = GroupWait::Kind;
  // These two kinds have no title to add, so the line is not searched.
  if (wait.kind == K::InAnotherGroup || wait.kind == K::LeftLine) return describe_group_wait(wait);
  const rotation::LineEntry* member = rotation::find_singer_entry(line, wait.singer);
  if (member == nullptr) return describe_group_wait(wait);

  const auto& pocket = member->pocket;
  // With nothing in front of the group's song there are no titles to list, and the detailed
  // sentence would end in an empty list; the cases below then fall back to the plain text.
  const bool claim_in_front = pocket.empty() || pocket.front().request_id == group.id;
  auto titles_ahead = [&] {
    std::string joined;
    // For a pocket of A, B, the group's song, C this gives "A, B". If the pocket does not hold the
    // group's song, the loop runs to the end and lists all of it.
    for (const auto& song : pocket) {
      if (song.request_id == group.id) break;
      if (!joined.empty()) joined += ", ";
      joined += title(song);
    }
    return joined;
  };

  switch (wait.kind) {
    case K::SongsFirst:
      if (claim_in_front) break;
      return fmt::format("{} — {}", member->name, titles_ahead());
    case K::Paused:
      if (claim_in_front) break;
      return fmt::format("{} — paused; {}", member->name, titles_ahead());
    case K::SoloTurnThisRound:
      // Names the first pocket song that belongs to no group, skipping group songs that stand
      // before it. A pocket without a solo song falls back to the plain text.
      for (const auto& song : pocket)
        if (!group_ids.contains(song.request_id))
          return fmt::format("{} — {} (solo turn this round)", member->name, title(song));
      break;
    case K::SingingNow:
      // The title comes from the turn in progress, not from the pocket, so without a turn there is
      // none to show.
      if (!line.in_progress) break;
      return fmt::format("{} — {} (singing now)", member->name, title(line.in_progress->song));
    default:
      break;
  }
  return describe_group_wait(wait);
}

std::vector<std::string> wait_texts(const rotation::Line& line, const rotation::QueueEntry& entry,
                                    const GroupIds& group_ids, const TitleSource& title) {
  std::vector<std::string> texts;
  texts.reserve(entry.waits.size());
  for (const auto& w : entry.waits) texts.push_back(wait_text(line, entry, w, group_ids, title));
  return texts;
}

GroupStatusTable status_table(const rotation::Line& line, const GroupIds& group_ids,
                              const TitleSource& title) {
  GroupStatusTable table;
  // Keyed by the entry's id, which row building matches against a song's request_id.
  for (const auto& entry : rotation::queue_entries(line))
    table[entry.id] = GroupStatus{entry.ready, wait_texts(line, entry, group_ids, title)};
  return table;
}

// An id without an entry reads as ready with no reasons, the defaults of GroupStatus. The
// reference points into the table or at the static value, so the table must outlive it.
const GroupStatus& status_of(const GroupStatusTable& table, const Uuid& id) {
  static const GroupStatus kReady{};
  auto it = table.find(id);
  return it == table.end() ? kReady : it->second;
}

}  // namespace

std::vector<std::string> group_wait_texts(const rotation::Line& line,
                                          const rotation::QueueEntry& entry,
                                          const TitleSource& title) {
  return wait_texts(line, entry, group_ids_of(line), title);
}

GroupStatusTable group_status_table(const rotation::Line& line, const TitleSource& title) {
  return status_table(line, group_ids_of(line), title);
}

// One row is made per singer and song, so a group song appears once for each performer or seat.
// The order is the turn, then slots, then pause_queue, and within a slot the block's song comes
// before the seats' pockets.
std::vector<link::SingerQueueEntryView> build_line_show_rows(const LineShow& show,
                                                             const LabelSource& labels) {
  const rotation::Line& line = show.line;
  const GroupIds group_ids = group_ids_of(line);
  const GroupStatusTable table =
      status_table(line, group_ids, [&](const LineSong& s) { return labels(s).title; });

  std::vector<link::SingerQueueEntryView> rows;
  auto add = [&](const std::string& singer, const LineSong& song, const char* status, bool is_group,
                 const GroupStatus* group) {
    SongLabels l = labels(song);
    link::SingerQueueEntryView row;
    row.singer_name = singer;
    row.request_id = song.request_id.str();
    row.status = status;
    row.is_group = is_group;
    // A null status marks a solo song and leaves both group fields at their defaults.
    if (group) {
      row.group_ready = group->ready;
      row.group_waiting_on = group->waiting_on;
    }
    row.song_title = std::move(l.title);
    row.song_artist = std::move(l.artist);
    rows.push_back(std::move(row));
  };

  if (const auto& turn = line.in_progress) {
    // For the song being performed, the number of performers decides whether it is a group, not
    // the id set. Its status is a fixed "ready", since a song already playing waits for nobody.
    const bool group = turn->performers.size() > 1;
    static const GroupStatus kPlaying{};
    for (const Uuid& id : turn->performers)
      if (const auto* entry = rotation::find_singer_entry(line, id))
        add(entry->name, turn->song, "Playing", group, group ? &kPlaying : nullptr);
  }

  auto add_entry = [&](const rotation::LineEntry& entry) {
    for (const auto& song : entry.pocket) {
      const bool group = group_ids.contains(song.request_id);
      add(entry.name, song, "Queued", group, group ? &status_of(table, song.request_id) : nullptr);
    }
  };
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list) {
      if (const auto* block = slot.block()) {
        // The performers already have "Playing" rows for this song, so queueing its block too
        // would show it twice. Only the block's song is skipped; the seats' own pockets are still
        // listed below.
        const bool being_sung =
            line.in_progress && line.in_progress->song.request_id == block->song.request_id;
        if (!being_sung) {
          const GroupStatus& status = status_of(table, block->song.request_id);
          for (const auto& seat : block->seats)
            add(seat.name, block->song, "Queued", true, &status);
        }
      }
      for (const auto& entry : slot.entries()) add_entry(entry);
    }
  return rows;
}

std::vector<link::SingerQueueEntryView> build_line_show_rows(const LineShow& show) {
  return build_line_show_rows(show, [](const LineSong& s) { return lookup_song_labels(s); });
}

// A song without a registered file shows its whole label as the title and leaves the artist empty;
// the label is not split here, unlike in queued_song_title.
SingerQueueRow singer_queue_row(const SongFiles& song_files, const GroupStatusTable& groups,
                                const LineSong& song, std::string_view status, bool is_group) {
  SingerQueueRow row;
  row.request_id = song.request_id.str();
  row.song_id = song.song_id.str();
  if (auto it = song_files.find(row.song_id); it != song_files.end()) {
    row.song_title = it->second.title;
    row.song_artist = it->second.artist;
  } else {
    row.song_title = song.label;
  }
  row.status.assign(status);
  row.is_group = is_group;
  // Asked only for group songs, because status_of would answer "ready" for a solo song and
  // group_ready must stay empty there.
  if (is_group) {
    const GroupStatus& group = status_of(groups, song.request_id);
    row.group_ready = group.ready;
    row.group_waiting_on = group.waiting_on;
  }
  return row;
}

std::string queued_song_title(const SongFiles& song_files, const LineSong& song) {
  if (auto it = song_files.find(song.song_id.str()); it != song_files.end())
    return it->second.title;
  const auto cut = song.label.find(" - ");
  if (cut == std::string::npos) return song.label;
  // The separator is three characters long: in "Artist - Title" it is found at 6 and the title
  // starts at 9. Only the first one cuts, so "A - B - C" gives "B - C".
  return song.label.substr(cut + 3);
}

// The pointers refer to songs inside the slot and hold only while the slot and its pockets stay
// unchanged. A block's song is listed once here, however many seats share it.
std::vector<const LineSong*> collect_slot_songs(const rotation::Slot& slot) {
  std::vector<const LineSong*> songs;
  if (const auto* block = slot.block()) songs.push_back(&block->song);
  for (const auto& entry : slot.entries())
    for (const auto& song : entry.pocket) songs.push_back(&song);
  return songs;
}

}  // namespace orv::show
