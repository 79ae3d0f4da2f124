/*
 * Turns the locked show into the JSON answers the operator's screen asks for: the whole line, the
 * singers, the next turn and the songs already taken. For the line view, one `RowBuilder` indexes
 * the line once and then makes a row for each slot and each pause queue place, putting the turn's
 * own song on the row that is singing. The builder keeps pointers into the show, so the show must
 * stay locked and unchanged until the rows are done. Known song lengths are copied into the show's
 * cache before the waits are estimated, because the estimate reads them there.
 */
#include "app/commands/line_view.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/singers_parts.hpp"
#include "core/text.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "library/duration_cache.hpp"
#include "library/library_setting.hpp"
#include "rotation/turns.hpp"
#include "rotation/views.hpp"
#include "show/show_rows.hpp"
#include "show/song_caches.hpp"

namespace orv::app {
namespace {

using nlohmann::ordered_json;
using rotation::Line;
using rotation::LineSong;

// The pointer leads into the map itself, so the map must not change while a caller uses it. Null
// means that the song has no registered file.
const show::SongFileInfo* registered_file(const show::SongFiles& files, const LineSong& song) {
  auto it = files.find(song.song_id.str());
  return it == files.end() ? nullptr : &it->second;
}

// An object with room for `members`: its members' vector then never grows, and growing it copies
// every member already in it, arrays and all (a member's key is const, so it cannot be moved).
ordered_json object_for(std::size_t members) {
  ordered_json out = ordered_json::object();
  // The JSON value has no reserve of its own, so its underlying object is reached with `get_ref`.
  // That throws unless the value is already an object, hence the line above.
  out.get_ref<ordered_json::object_t&>().reserve(members);
  return out;
}

// A row's members, kind to group_ready.
constexpr std::size_t kRowMembers = 19;

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// A group song counts in full for each of its singers. After a duet with 30 and a solo with 12,
// the soloist has 42 and the duet partner 30.
std::uint32_t night_applause(const show::LineShow& show, const Uuid& singer) {
  std::uint64_t total = 0;
  for (const auto& performed : show.performed_log.entries) {
    const auto& ids = performed.singer_ids;
    if (std::find(ids.begin(), ids.end(), singer) != ids.end()) total += performed.applause;
  }
  // The sum is kept in 64 bits and capped on the way out: 4294967290 plus 10 answers 4294967295,
  // where a 32-bit sum would wrap round to 4.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

// A singer without an account gives null rather than nothing, so the accounts in a row keep the
// same positions as its singer ids.
ordered_json account_of(const show::LineShow& show, const Uuid& singer) {
  auto it = show.account_ids.find(singer);
  return it == show.account_ids.end() ? ordered_json(nullptr) : ordered_json(it->second);
}

std::optional<std::string> name_of(const Line& line, const Uuid& singer) {
  const auto* entry = rotation::find_singer_entry(line, singer);
  if (entry == nullptr) return std::nullopt;
  return entry->name;
}

// The parts every row shares, in their order around the fields the kinds fill differently.
struct RowSong {
  std::optional<LineSong> song;
  const show::SongFileInfo* file = nullptr;
};

// The file is looked up through `out.song` because the parameter has been moved from by then. A
// row without a song has no file either.
RowSong row_song(const show::SongFiles& files, std::optional<LineSong> song) {
  RowSong out{std::move(song), nullptr};
  if (out.song) out.file = registered_file(files, *out.song);
  return out;
}

// Made for one view and then dropped. It holds references to the show and the files and pointers
// to the line's entries, so it must not outlive them or be used after the line has changed. Both
// kinds of row set the same keys in the same order, so a reader can treat them alike.
class RowBuilder {
 public:
  RowBuilder(const show::LineShow& show, const show::SongFiles& files)
      : show_(show), line_(show.line), files_(files), entries_(rotation::queue_entries(line_)) {
    // Each singer's first entry, as the line's own lookup finds it (slots, then the pause queue,
    // then the idle singers): a lookup per row walked the line once for every row.
    rotation::for_each_entry(
        line_, [&](const rotation::LineEntry& e) { entry_of_.try_emplace(e.singer, &e); });
  }

  ordered_json seat_row(const rotation::SeatView& seat, bool in_slots,
                        std::optional<std::uint32_t> wait) const {
    const auto& turn = line_.in_progress;
    // Only the lead's seat in the slots is marked as current, and only for a turn that is not a
    // group's; another performer's own row stays unmarked. The emptiness check must stay ahead of
    // `front()`, which is undefined on an empty list.
    const bool current = in_slots && turn && !turn->kind.is_group() && !turn->performers.empty() &&
                         turn->performers.front() == seat.singer;
    std::optional<LineSong> song = current ? std::optional(turn->song) : seat.song;
    const rotation::PendingGroup* group = pending_group_of(seat.singer, song);
    // A singer with no song to show but a place in a pending group shows that group's song, so the
    // row still tells what they are waiting for. The group is looked up before this, while an
    // empty song still means a search by membership.
    if (!song && group) song = group->song;
    const RowSong shown = row_song(files_, std::move(song));

    const auto* entry = entry_of(seat.singer);
    ordered_json row = object_for(kRowMembers);
    row["kind"] = "solo";
    row["request_id"] = shown.song ? ordered_json(shown.song->request_id.str()) : nullptr;
    row["group_id"] = nullptr;
    // A solo row wraps its single id, name, applause and account in arrays of one, the shape a
    // group row uses for several singers.
    row["singer_ids"] = ordered_json::array({seat.singer.str()});
    row["names"] = ordered_json::array({seat.name});
    add_song_fields(row, shown);
    row["paused"] = seat.paused;
    row["flagged_no_show"] = seat.flagged_no_show;
    row["is_current"] = current;
    row["band_name"] = nullptr;
    row["waiting_on"] =
        current || group == nullptr ? ordered_json::array() : waiting_on(seat.singer, *group);
    row["night_applause"] = ordered_json::array({night_applause(show_, seat.singer)});
    row["account_ids"] = ordered_json::array({account_of(show_, seat.singer)});
    row["wait_secs"] = wait ? ordered_json(*wait) : ordered_json(nullptr);
    // A singer is new until a performed turn is recorded for them, but not while they are singing.
    // One without an entry in the line counts neither as new nor as having sung this lap.
    row["is_new"] = !current && entry != nullptr && !entry->last_performed_turn;
    row["sang_this_lap"] = entry != nullptr && entry->had_turn_this_lap;
    row["group_ready"] = nullptr;
    return row;
  }

  ordered_json block_row(const rotation::BlockView& block, bool in_slots,
                         std::optional<std::uint32_t> wait) const {
    const auto& turn = line_.in_progress;
    // A block is matched by its group's id, not by its singers, so another block with the same
    // members is not marked as current. `is_group()` is asked before the id is read.
    const bool current =
        in_slots && turn && turn->kind.is_group() && *turn->kind.group_id == block.id;
    const RowSong shown = row_song(files_, current ? turn->song : block.song);

    // One pass gathers the flags and both arrays. A member without an entry clears `all_found`,
    // which turns off both `is_new` and `sang_this_lap`. If one member has performed and the other
    // has not, the block is not new; if only one has had a turn this lap, the block has not sung
    // this lap.
    bool all_found = true, none_performed = true, all_sang = true;
    ordered_json applause = ordered_json::array(), accounts = ordered_json::array();
    for (const Uuid& id : block.singer_ids) {
      const auto* entry = entry_of(id);
      all_found = all_found && entry != nullptr;
      none_performed = none_performed && (entry == nullptr || !entry->last_performed_turn);
      all_sang = all_sang && entry != nullptr && entry->had_turn_this_lap;
      applause.push_back(night_applause(show_, id));
      accounts.push_back(account_of(show_, id));
    }

    ordered_json ids = ordered_json::array();
    // The ids, the applause and the accounts all follow the order of `block.singer_ids`, so
    // position 1 in each array is the same singer.
    for (const Uuid& id : block.singer_ids) ids.push_back(id.str());
    ordered_json row = object_for(kRowMembers);
    row["kind"] = "group";
    row["request_id"] = shown.song->request_id.str();
    row["group_id"] = block.id.str();
    row["singer_ids"] = std::move(ids);
    row["names"] = block.names;
    add_song_fields(row, shown);
    row["paused"] = block.any_paused;
    row["flagged_no_show"] = false;
    row["is_current"] = current;
    row["band_name"] = text_or_null(block.band_name);
    row["waiting_on"] = ordered_json::array();
    row["night_applause"] = std::move(applause);
    row["account_ids"] = std::move(accounts);
    row["wait_secs"] = wait ? ordered_json(*wait) : ordered_json(nullptr);
    row["is_new"] = !current && all_found && none_performed;
    row["sang_this_lap"] = all_found && all_sang;
    // A seated block sings when the line reaches it unless one of its seats is paused.
    row["group_ready"] = !block.any_paused;
    return row;
  }

 private:
  const rotation::LineEntry* entry_of(const Uuid& singer) const {
    auto it = entry_of_.find(singer);
    return it == entry_of_.end() ? nullptr : it->second;
  }

  // The title and artist come from the registered file, the label from the song itself. A song
  // without a registered file therefore still shows its label, beside a null title and artist.
  static void add_song_fields(ordered_json& row, const RowSong& shown) {
    row["song_title"] = shown.file ? ordered_json(shown.file->title) : nullptr;
    row["song_artist"] = shown.file ? ordered_json(shown.file->artist) : nullptr;
    row["song_label"] = shown.song ? ordered_json(shown.song->label) : nullptr;
  }

  // The group a solo row waits with: the one whose song the row shows, else the first pending
  // group that has the singer as a member.
  const rotation::PendingGroup* pending_group_of(const Uuid& singer,
                                                 const std::optional<LineSong>& song) const {
    // When the row has a song, only that song's request id can match, and membership is not
    // considered. A member of a pending group whose row shows a solo song of their own is thus not
    // reported as waiting for the group.
    for (const auto& group : line_.pending_groups) {
      if (song) {
        if (group.song.request_id == song->request_id) return &group;
      } else if (std::find(group.members.begin(), group.members.end(), singer) !=
                 group.members.end()) {
        return &group;
      }
    }
    return nullptr;
  }

  ordered_json waiting_on(const Uuid& singer, const rotation::PendingGroup& group) const {
    // The queue entry for the group's song knows what each member is waited on for, so it is
    // preferred. The singer's own wait is left out, because the row tells whom they are waiting
    // for.
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const rotation::QueueEntry& e) {
      return e.song.request_id == group.song.request_id;
    });
    if (entry != entries_.end()) {
      std::vector<rotation::GroupWait> others;
      for (const auto& wait : entry->waits)
        if (wait.singer != singer) others.push_back(wait);
      if (!others.empty()) return show::describe_group_waits(others);
    }
    // Without a queue entry, or when nobody else is being waited on in it, the other members are
    // listed by name. Members no longer in the line are skipped, so the list can be empty.
    ordered_json names = ordered_json::array();
    for (const Uuid& member : group.members) {
      if (member == singer) continue;
      if (auto name = name_of(line_, member)) names.push_back(*name);
    }
    return names;
  }

  const show::LineShow& show_;
  const Line& line_;
  const show::SongFiles& files_;
  // `entries_` is built from `line_`, and members are initialised in the order they are declared,
  // so it must stay below `line_`.
  const std::vector<rotation::QueueEntry> entries_;
  std::unordered_map<Uuid, const rotation::LineEntry*> entry_of_;
};

ordered_json rows_json(const RowBuilder& builder, const std::vector<rotation::SlotView>& views,
                       bool in_slots, const std::vector<std::uint32_t>& waits) {
  ordered_json rows = ordered_json::array();
  rows.get_ref<ordered_json::array_t&>().reserve(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::optional<std::uint32_t> wait;
    // Waits are matched to slots by position. With three slots and two waits, the third row gets
    // null, and rows outside the slots get null whatever is passed.
    if (in_slots && i < waits.size()) wait = waits[i];
    if (const auto* seat = std::get_if<rotation::SeatView>(&views[i])) {
      rows.push_back(builder.seat_row(*seat, in_slots, wait));
    } else {
      // Whatever is not a seat is taken to be a block. If the view gained a third kind, `std::get`
      // would throw here.
      rows.push_back(builder.block_row(std::get<rotation::BlockView>(views[i]), in_slots, wait));
    }
  }
  return rows;
}

}  // namespace

ordered_json to_json(const StartedTurnView& view) {
  ordered_json out;
  out["singer_names"] = view.singer_names;
  out["song_title"] = view.song_title;
  out["song_artist"] = view.song_artist;
  out["is_group"] = view.is_group;
  out["has_file"] = view.has_file;
  return out;
}

std::optional<StartedTurnView> in_progress_view(const show::LineShow& show,
                                                const show::SongFiles& files) {
  const auto& turn = show.line.in_progress;
  if (!turn) return std::nullopt;
  StartedTurnView view;
  for (const Uuid& id : turn->performers)
    if (auto name = name_of(show.line, id)) view.singer_names.push_back(std::move(*name));
  if (const auto* file = registered_file(files, turn->song)) {
    view.song_title = file->title;
    view.song_artist = file->artist;
    view.has_file = true;
  } else {
    view.song_title = turn->song.label;
  }
  // Counts the performers, not the names found above, so a duet still reads as a group when one
  // partner is no longer in the line.
  view.is_group = turn->performers.size() >= 2;
  return view;
}

ordered_json line_view_json(const show::LineShow& show, const show::SongFiles& files,
                            const std::vector<std::uint32_t>& waits) {
  const RowBuilder builder(show, files);
  ordered_json view = object_for(8);
  view["auto_remove_empty"] = show.line.auto_remove_empty;
  view["slots"] = rows_json(builder, rotation::line_slot_views(show.line), true, waits);
  // The pause queue is built with `in_slots` false and no waits, so none of its rows is marked as
  // current and each `wait_secs` is null.
  view["pause_queue"] = rows_json(builder, rotation::slot_views(show.line.pause_queue), false, {});
  const auto turn = in_progress_view(show, files);
  view["in_progress"] = turn ? to_json(*turn) : ordered_json(nullptr);
  view["show_applause"] = show.show_applause;
  view["current_applause"] = show.current_applause;
  view["hidden_avatar_accounts"] = show::hidden_avatar_accounts_view(show);
  return view;
}

// Two files of one song that differ only in case or outer spaces give the same text: " Blue Owls"
// with "Night Train " and "blue owls" with "NIGHT TRAIN" both become "blue owls - night train".
std::string taken_song_text(std::string_view artist, std::string_view title) {
  return lower_unicode(trim_unicode(artist)) + " - " + lower_unicode(trim_unicode(title));
}

void warm_song_lengths(const show::LineShow& show, const show::SongFiles& files,
                       const std::filesystem::path& db_path,
                       const std::optional<std::filesystem::path>& library_root) {
  const Line& line = show.line;
  std::vector<library::DurationWorkItem> items;
  auto want = [&](const LineSong& song) {
    if (const auto* file = registered_file(files, song))
      items.push_back({song.song_id.str(), file->filepath});
  };
  if (line.in_progress) want(line.in_progress->song);
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      if (const auto* block = slot.block()) {
        want(block->song);
      } else if (const auto* lone = slot.lone(); lone && !lone->pocket.empty()) {
        // Only the front of a singer's pocket is wanted, as that is their next song. The emptiness
        // check above guards this `front()`.
        want(lone->pocket.front());
      }
    }
  }
  // With no registered song to measure, neither the probe nor the length cache is touched.
  if (items.empty()) return;
  library::start_duration_probe(db_path, items, library_root);
  // The wait estimate reads the show's length cache; hand it what the measuring has found.
  auto lengths = show::song_length_cache().lock();
  // Takes only lengths that are known by now. A song still being measured adds nothing here and is
  // picked up by a later call.
  for (const auto& item : items)
    if (auto secs = library::cached_song_duration(item.song_id)) (*lengths)[item.song_id] = *secs;
}

void register_line_view_commands(CommandRegistry& registry) {
  registry.immediate("get_line_view", {"state", "songFiles", "dbState", "watcherState"},
                     [](CommandContext&, LineShowState& show_cell, SongFilesState& files_cell,
                        DbStateCell& db_cell, LibraryWatcherStateCell& watcher_cell) -> Result {
                       // The show is locked first, then the files, as in `get_taken_songs`; a
                       // command that took them the other way round could deadlock with these two.
                       // The database and watcher locks are held only for the warming and are
                       // released before the rows are built.
                       auto show = show_cell.lock();
                       auto files = files_cell.lock();
                       {
                         auto db = db_cell.lock();
                         auto watcher = watcher_cell.lock();
                         warm_song_lengths(*show, *files, db->db_path, watcher->library_path);
                       }
                       // The estimate runs after the warming, so lengths just copied into the
                       // cache already count in these waits.
                       return line_view_json(*show, *files, hostlink::estimate_wait_secs(*show));
                     });

  registry.immediate("get_singers", {"state"},
                     [](CommandContext&, LineShowState& show_cell) -> Result {
                       auto show = show_cell.lock();
                       ordered_json singers = ordered_json::array();
                       // Adds one object for each entry visited, in the order of the walk: slots,
                       // pause queue, then idle singers. The pause flag is that of the entry
                       // itself.
                       rotation::for_each_entry(show->line, [&](const rotation::LineEntry& e) {
                         ordered_json singer = object_for(3);
                         singer["id"] = e.singer.str();
                         singer["name"] = e.name;
                         singer["is_paused"] = e.paused;
                         singers.push_back(std::move(singer));
                       });
                       return singers;
                     });

  registry.immediate("get_next_up", {"state"},
                     [](CommandContext&, LineShowState& show_cell) -> Result {
                       auto show = show_cell.lock();
                       const auto next = rotation::next_up(show->line);
                       if (!next) return nullptr;
                       ordered_json ids = ordered_json::array(), names = ordered_json::array();
                       for (const Uuid& id : next->performers) {
                         ids.push_back(id.str());
                         // A performer without an entry keeps their id but adds no name, so
                         // `stage_names` can be shorter than `singer_ids` and the two should not
                         // be paired by position.
                         if (auto name = name_of(show->line, id)) names.push_back(*name);
                       }
                       ordered_json out;
                       out["request_id"] = next->song.request_id.str();
                       out["singer_ids"] = std::move(ids);
                       out["stage_names"] = std::move(names);
                       out["is_group"] = next->performers.size() >= 2;
                       return out;
                     });

  registry.immediate(
      "get_taken_songs", {"state", "songFiles"},
      [](CommandContext&, LineShowState& show_cell, SongFilesState& files_cell) -> Result {
        auto show = show_cell.lock();
        auto files = files_cell.lock();
        // The set drops repeats and keeps the texts sorted, so a song both performed and queued
        // again appears once in the answer.
        std::set<std::string> taken;
        auto take = [&](const Uuid& song_id) {
          auto it = files->find(song_id.str());
          // The text is made from the file's artist and title, so a song without a registered file
          // cannot be listed as taken.
          if (it != files->end())
            taken.insert(taken_song_text(it->second.artist, it->second.title));
        };
        for (const auto& performed : show->performed_log.entries) take(performed.song_id);
        for (const auto* list : {&show->line.slots, &show->line.pause_queue})
          for (const auto& slot : *list)
            for (const LineSong* song : show::collect_slot_songs(slot)) take(song->song_id);
        // The song on the mic is taken from the turn itself, so it counts even when neither the
        // log nor a slot holds it.
        if (show->line.in_progress) take(show->line.in_progress->song.song_id);
        return ordered_json(std::vector<std::string>(taken.begin(), taken.end()));
      });
}

}  // namespace orv::app
