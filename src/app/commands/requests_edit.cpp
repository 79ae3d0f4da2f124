// Editing songs that already wait in a singer's pocket: replacing one in place, queueing a song
// again, and moving one song to another's place.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/requests.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/song_files.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/pocket_order.hpp"
#include "rotation/singers.hpp"

namespace orv::app {

using rotation::display_line_error;
using rotation::LineEntry;
using rotation::LineSong;

namespace {

// Changes songs that already wait in a pocket, through three commands: replace, requeue and swap.
// Each parses its ids before it locks the show, edits the line under that lock, and pushes the
// rotation only after the edit succeeded. Replacing and swapping rely on this function to turn a
// request id into the 0-based position that `reorder_pocket` takes, or none when the pocket lacks
// it. Positions and entry pointers hold only until the line next changes, so they are looked up
// again after each queueing.
std::optional<std::size_t> pocket_index(const LineEntry& entry, const Uuid& request) {
  for (std::size_t i = 0; i < entry.pocket.size(); ++i)
    if (entry.pocket[i].request_id == request) return i;
  return std::nullopt;
}

bool pocket_holds(const LineEntry& entry, const Uuid& request) {
  return pocket_index(entry, request).has_value();
}

// Moves song A of one singer's pocket to song B's place. The singers searched are those of
// `slots` (block seats included) and `pause_queue`, only `only` when given.
std::expected<void, std::string> swap_singer_requests(rotation::Line& line,
                                                      const std::optional<Uuid>& only,
                                                      const Uuid& a, const Uuid& b) {
  // The pointers lead into the line itself, so nothing may change the line until the singer and
  // both positions have been read.
  std::vector<const LineEntry*> holders;
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list)
      for (const auto& entry : slot.entries()) {
        if (only && entry.singer != *only) continue;
        // Both songs must be in the same pocket. Songs held by two different singers therefore
        // leave `holders` empty and get the first refusal below.
        if (pocket_holds(entry, a) && pocket_holds(entry, b)) holders.push_back(&entry);
      }
  if (holders.empty())
    return std::unexpected("Only songs in the selected singer's personal queue can be reordered");
  // A group song is in each member's pocket, so two group songs shared by the same singers match
  // several entries. Guessing one would reorder the wrong person's list; the caller has to name
  // the singer.
  if (holders.size() > 1)
    return std::unexpected("Select one singer to change their group-song order");
  const LineEntry& entry = *holders.front();
  // Neither lookup can come back empty, since only entries holding both songs were collected. For
  // a pocket X, A, Y, B the move is from 1 to 3. This is one move of A, not an exchange.
  const std::size_t from = *pocket_index(entry, a);
  const std::size_t to = *pocket_index(entry, b);
  const Uuid singer = entry.singer;
  if (auto moved = rotation::reorder_pocket(line, singer, from, to); !moved)
    return std::unexpected(display_line_error(moved.error()));
  return {};
}

}  // namespace

// Only the replacement captures `clock`, because it alone consults the duplicate policy;
// requeueing and swapping don't.
void register_request_edit_commands(CommandRegistry& registry, const Clock& clock) {
  registry.immediate(
      "replace_request_song", {"state", "serverState", "songFiles", "watcherState", "dbState"},
      [&clock](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server,
               SongFilesState& files, LibraryWatcherStateCell& watcher, DbStateCell& db) -> Result {
        const auto old_text = c.arg<std::string>("oldRequestId");
        const auto path = c.arg<std::string>("songFilepath");
        const auto title = c.arg<std::string>("songTitle");
        const auto artist = c.arg<std::string>("songArtist");
        const bool force = c.opt<bool>("forceDuplicate").value_or(false);

        const auto old_id = Uuid::parse(old_text);
        if (!old_id) return std::unexpected("Invalid request_id: " + old_id.error());
        const auto file = check_request_file(c.events(), watcher, db, path, title, artist);
        if (!file) return std::unexpected(file.error());

        auto show = show_cell.lock();
        rotation::Line& line = show->line;
        // A song being sung is refused first, before any search of the queues.
        if (line.in_progress && line.in_progress->song.request_id == *old_id)
          return std::unexpected("That song is on the mic \u2014 it can't be replaced");
        // The replacement edits a single singer's pocket, while a group song belongs to all its
        // members, so it would be changed for one of them only.
        const auto groups = rotation::group_song_ids(line);
        if (std::find(groups.begin(), groups.end(), *old_id) != groups.end())
          return std::unexpected(
              "Group songs can't be swapped in place \u2014 remove it and add the new song");
        const auto holder = rotation::find_request_in_line(line, *old_id);
        if (!holder) return std::unexpected("The song to replace is no longer queued");
        // The singer and the old song are copied out, because they are needed after the line has
        // been changed: the id for the later steps, the label for the reply.
        const Uuid singer = holder->singer;
        const LineSong old_song = holder->song;
        const LineEntry* entry = rotation::find_singer_entry(line, singer);
        if (entry == nullptr) return std::unexpected("Singer not found");
        // The line can find a request that isn't in this entry's pocket; there is then no place to
        // put the new song into.
        const auto old_at = pocket_index(*entry, *old_id);
        if (!old_at) return std::unexpected("Only a singer's own queued songs can be replaced");

        // Registered before the next test, so the file is remembered even when that refuses.
        const LineSong song = register_song_file(files, *show, *file, title, artist);
        // Song ids are compared, so choosing the same song again is refused even with `force`.
        if (song.song_id == old_song.song_id)
          return std::unexpected("That is already the queued song");
        // The old song is still in its pocket at this point, so a blocked or repeated new song
        // leaves the singer's list as it was.
        if (auto queued = queue_song_for_singer(*show, singer, song, force, clock); !queued)
          return std::unexpected(queued.error());

        std::optional<std::string> refusal;
        // Queueing may have moved or reallocated entries, so the earlier `entry` pointer must not
        // be used any more.
        const LineEntry* again = rotation::find_singer_entry(line, singer);
        const auto new_at = again ? pocket_index(*again, song.request_id) : std::nullopt;
        // The old song's place as it stands now that the new one is in the pocket.
        const auto target = again ? pocket_index(*again, *old_id) : std::nullopt;
        // Each step runs only if the one before succeeded. With P, Old, Q the new song lands at
        // the back as index 3 and the target is 1; the move gives P, New, Old, Q and the removal
        // P, New, Q. The old song goes last so that a failure before that can still be undone.
        if (!new_at || !target) {
          refusal = "Could not queue the new song";
        } else if (auto moved = rotation::reorder_pocket(line, singer, *new_at, *target); !moved) {
          refusal = display_line_error(moved.error());
        } else if (auto removed = rotation::remove_request(line, singer, *old_id); !removed) {
          refusal = display_line_error(removed.error());
        }
        // Undoes the queueing by request id, which works whether or not the song was already
        // moved. The result is ignored because the first failure is the one to report.
        if (refusal) {
          (void)rotation::remove_request(line, singer, song.request_id);
          return std::unexpected(*refusal);
        }

        push_rotation_update(server, *show);
        const std::string name = stage_name_of(line, singer).value_or(std::string());
        return fmt::format("Replaced {} with {} for {}", old_song.label, title, name);
      });

  registry.immediate("requeue_request", {"state", "songFiles", "serverState"},
                     [](CommandContext& c, LineShowState& show_cell, SongFilesState& files,
                        LocalServerStateCell& server) -> Result {
                       const auto singer_text = c.arg<std::string>("singerId");
                       const auto song_text = c.arg<std::string>("songId");

                       const auto singer = Uuid::parse(singer_text);
                       if (!singer) return std::unexpected("Invalid singer_id: " + singer.error());
                       const auto song_id = Uuid::parse(song_text);
                       if (!song_id) return std::unexpected("Invalid song_id: " + song_id.error());

                       auto show = show_cell.lock();
                       // Used when the song id isn't among the registered files. That is no
                       // refusal: the song is still queued, under this label.
                       std::string label = "Unknown Song";
                       {
                         // Locked after the show and only for this block, so the files are free
                         // again before the line is changed.
                         auto registry_files = files.lock();
                         if (auto it = registry_files->find(song_id->str());
                             it != registry_files->end())
                           label = it->second.artist + " - " + it->second.title;
                       }
                       // Only the blocked list is tested. The duplicate policy is left out, as
                       // singing a song again is the point of this command.
                       if (show::session_has_song_key(*show, *song_id))
                         return std::unexpected(blocked_song_text(label));
                       // The song id is kept but the request id is new, so the repeat can be
                       // found, moved or removed apart from the first request.
                       const LineSong song{Uuid::v4(), *song_id, label};
                       if (auto queued = rotation::requeue_song(show->line, *singer, song); !queued)
                         return std::unexpected(display_line_error(queued.error()));
                       push_rotation_update(server, *show);
                       return "Song requeued \u2014 back in the singer's list";
                     });

  registry.immediate(
      "swap_queue_entries", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto a_text = c.arg<std::string>("requestA");
        const auto b_text = c.arg<std::string>("requestB");
        const auto singer_text = c.opt<std::string>("singerId");

        const auto a = Uuid::parse(a_text);
        if (!a) return std::unexpected("Invalid request id: " + a.error());
        const auto b = Uuid::parse(b_text);
        if (!b) return std::unexpected("Invalid request id: " + b.error());
        // Left empty when no singer is given, and the search then covers all singers in the slots
        // and the pause queue.
        std::optional<Uuid> singer;
        if (singer_text) {
          auto parsed = Uuid::parse(*singer_text);
          if (!parsed) return std::unexpected("Invalid singer id: " + parsed.error());
          singer = *parsed;
        }

        auto show = show_cell.lock();
        if (auto swapped = swap_singer_requests(show->line, singer, *a, *b); !swapped)
          return std::unexpected(swapped.error());
        push_rotation_update(server, *show);
        return nullptr;
      });
}

}  // namespace orv::app
