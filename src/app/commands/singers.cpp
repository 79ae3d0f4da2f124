/*
 * Edits the singers in the show's line and registers the wider family of singer commands. A
 * typical handler decodes its arguments, locks the show, finds the singer by name or parsed id and
 * lets a rotation function make the change. On success it pushes the rotation with the show still
 * locked, while a refusal returns its text before any push. Clearing a no-show flag or dismissing
 * a departure alert pushes nothing. Adding a singer also records a visit in the database, which
 * happens only after the show is released.
 */
#include "app/commands/singers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_edit.hpp"
#include "app/commands/singers_parts.hpp"
#include "app/commands/singers_visits.hpp"
#include "app/history_health.hpp"
#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/placement.hpp"
#include "rotation/singers.hpp"

namespace orv::app {

using rotation::display_line_error;
using rotation::LineError;
using Kind = rotation::LineError::Kind;

// The error is the caller's prefix followed by the parser's own text, which lets each command keep
// its wording, such as "Invalid singer_id: " or "Bad singer id: ".
std::expected<Uuid, std::string> parse_id_arg(std::string_view text, std::string_view prefix) {
  auto id = Uuid::parse(text);
  if (!id) return std::unexpected(std::string(prefix) + id.error());
  return *id;
}

void register_singer_commands(CommandRegistry& registry, const Clock& clock) {
  register_singer_edit_commands(registry, clock);
  register_merge_commands(registry);
  register_claim_commands(registry);
  register_line_view_commands(registry);
  register_line_policy_commands(registry);
  register_line_extras_commands(registry);
  register_line_request_commands(registry);
  register_line_analytics_commands(registry, clock);
  register_line_completion_commands(registry);
  register_show_config_commands(registry);
}

// ---- adding and renaming -----------------------------------------------------------------------

std::expected<Uuid, std::string> add_show_singer(show::LineShow& show, std::string_view name) {
  // The trimmed copy is what gets checked, stored and used for the account link, so " Bob " is
  // added as "Bob".
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return std::unexpected(std::string(kEmptyNameText));
  if (has_control_character(trimmed))
    return std::unexpected(std::string(kNameControlCharacterText));
  // There are three outcomes. A singer already in the line is refused, a newly created one may
  // pick up a pending account link, and in the remaining case the id is returned with the links
  // left alone.
  const rotation::AddedSinger added = rotation::add_singer_entry(show.line, trimmed);
  if (added.already_in_line)
    return std::unexpected(
        fmt::format("A singer named \"{}\" is already in the rotation", trimmed));
  if (added.created) {
    // An account can be linked to a name before a singer of that name exists. The link moves to
    // the new singer's id and is erased here, so it is used once and cannot attach to a later
    // singer of the same name.
    auto link = show.pending_account_links.find(name_key(trimmed));
    if (link != show.pending_account_links.end()) {
      show.account_ids[added.singer] = std::move(link->second);
      show.pending_account_links.erase(link);
    }
  }
  return added.singer;
}

std::expected<void, std::string> rename_singer_in_line(rotation::Line& line, const Uuid& singer,
                                                       std::string_view new_name) {
  const std::string trimmed(trim_unicode(new_name));
  if (trimmed.empty()) return std::unexpected(std::string(kEmptyNameText));
  if (has_control_character(trimmed))
    return std::unexpected(std::string(kNameControlCharacterText));
  // A match on the same singer is allowed, so someone can be renamed to another spelling of their
  // own name that the lookup treats as equal. Only a different holder blocks the rename.
  if (auto holder = find_line_singer_by_name(line, trimmed); holder && *holder != singer)
    return std::unexpected(fmt::format("The name '{}' is already taken", echoed(trimmed)));
  // Must run while the entry still carries the old name: the call receives only the id, so any
  // name it reads from the line is the one before the rename. If it fails, the entry's name stays
  // as it was.
  if (auto bound = rotation::bind_reservations_to_singer(line, singer); !bound)
    return std::unexpected(display_line_error(bound.error()));
  // Looked up after the binding step, which may modify the line, so that no pointer obtained
  // earlier is relied on.
  rotation::LineEntry* entry = rotation::find_singer_entry(line, singer);
  if (entry == nullptr)
    return std::unexpected(display_line_error(LineError::of(Kind::UnknownSinger)));
  entry->name = trimmed;
  return {};
}

namespace {

std::unexpected<std::string> refuse(std::string text) {
  return std::unexpected(std::move(text));
}

// Returns a copy made under the lock, so the database state is free again before the caller uses
// the path.
std::filesystem::path database_path(DbStateCell& db) {
  return db.lock()->db_path;
}

// "Removed Bob", "Removed Bob and 1 queued song", "Removed Bob and 2 queued songs".
std::string removal_text(const std::string& name, std::size_t songs) {
  if (songs == 0) return fmt::format("Removed {}", name);
  return fmt::format("Removed {} and {} queued song{}", name, songs, songs == 1 ? "" : "s");
}

// The bookkeeping a removed singer leaves behind outside their entry.
void forget_removed_singer(rotation::Line& line, const Uuid& singer) {
  // Erasing an id that is absent does nothing, so this works for singers who were in none of these
  // collections.
  line.group_solo_turns.erase(singer);
  line.waiting_successors.erase(singer);
  for (auto& group : line.pending_groups) std::erase(group.members, singer);
  // Has to follow the member removal above, because it judges groups by what is left. Removing B
  // from a pending group of A and B leaves one member and drops the group; a group of A, B and C
  // stays as A and C.
  std::erase_if(line.pending_groups,
                [](const rotation::PendingGroup& g) { return g.members.size() < 2; });
}

}  // namespace

void register_singer_edit_commands(CommandRegistry& registry, const Clock& clock) {
  registry.dispatcher("pause_singer", {"state", "serverState"},
                      [&clock](CommandContext& c, LineShowState& show_cell,
                               LocalServerStateCell& server) -> Result {
                        const auto name = c.arg<std::string>("singerName");
                        auto show = show_cell.lock();
                        // The lookup and the pause share one hold of the show, so the singer
                        // cannot leave the line in between.
                        const auto singer = find_line_singer_by_name(show->line, name);
                        if (!singer)
                          return refuse(fmt::format("Singer not found: {}", echoed(name)));
                        if (auto paused = set_line_singer_paused(*show, *singer, clock); !paused) {
                          // The refusal for a turn in progress is worded here because it names the
                          // singer; other kinds use the general text.
                          if (paused.error().kind == Kind::TurnInProgress)
                            return refuse(fmt::format(
                                "Can't pause {} \u2014 they're singing right now", echoed(name)));
                          return refuse(display_line_error(paused.error()));
                        }
                        push_rotation_update(server, *show);
                        return nullptr;
                      });

  registry.immediate(
      "unpause_singer", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto name = c.arg<std::string>("singerName");
        auto show = show_cell.lock();
        const auto singer = find_line_singer_by_name(show->line, name);
        if (!singer) return refuse(fmt::format("Singer not found: {}", echoed(name)));
        if (auto back = rotation::return_from_pause(show->line, *singer); !back)
          return refuse(display_line_error(back.error()));
        // `return_from_pause` is given only the line, so pause data kept elsewhere in the show is
        // cleared separately. Doing it after the success check keeps that data when the return is
        // refused.
        forget_singer_pause(*show, *singer);
        push_rotation_update(server, *show);
        return nullptr;
      });

  registry.immediate(
      "add_singer", {"state", "serverState", "dbState", "historyWrites", "historyHealth"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server, DbStateCell& db,
         catalog::GroupCommit* history_writes, HistoryHealth* history_health) -> Result {
        const auto name = c.arg<std::string>("name");
        // Declared outside the block because the id is still needed for the answer once the show
        // is released.
        std::expected<Uuid, std::string> singer;
        {
          auto show = show_cell.lock();
          singer = add_show_singer(*show, name);
          if (!singer) return refuse(std::move(singer.error()));
          push_rotation_update(server, *show);
        }
        // The catalog may wait on another writer: never with the show held.
        record_singer_visit(history_writes, database_path(db), name, history_health);
        // The id is answered as text, the form in which the commands below take `singerId`.
        return singer->str();
      });

  registry.immediate(
      "rename_singer", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto id_text = c.arg<std::string>("singerId");
        const auto new_name = c.arg<std::string>("newName");
        // Parsed before the lock is taken, so a malformed id is refused without waiting for the
        // show.
        const auto singer = parse_id_arg(id_text, "Invalid singer_id: ");
        if (!singer) return refuse(singer.error());
        auto show = show_cell.lock();
        if (auto renamed = rename_singer_in_line(show->line, *singer, new_name); !renamed)
          return refuse(std::move(renamed.error()));
        push_rotation_update(server, *show);
        return nullptr;
      });

  registry.immediate(
      "delete_singer", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto id_text = c.arg<std::string>("singerId");
        const auto singer = parse_id_arg(id_text, "Invalid singer_id: ");
        if (!singer) return refuse(singer.error());
        auto show = show_cell.lock();
        const rotation::LineEntry* found = rotation::find_singer_entry(show->line, *singer);
        if (found == nullptr) return refuse("Singer not found");
        // Copied because `found` must not be used once the entry is removed, while the refusal,
        // the message to the servers and the answer still need the name.
        const std::string name = found->name;
        auto removed = rotation::remove_singer(show->line, *singer);
        if (!removed) {
          if (removed.error().kind == Kind::TurnInProgress)
            return refuse(fmt::format(
                "{} is singing right now \u2014 complete or skip their song before removing them",
                name));
          return refuse(display_line_error(removed.error()));
        }
        // Reached only after a successful removal, so a refused one leaves the bookkeeping intact.
        // The leftovers go before `normalise_line` runs, so it works on a line that no longer
        // refers to this singer in those collections.
        forget_removed_singer(show->line, *singer);
        rotation::normalise_line(show->line);
        forget_singer_pause(*show, *singer);
        // Sent ahead of the rotation push, using the saved name since the line no longer holds it.
        send_to_show_servers(server, link::SingerRemoved{name, ""});
        push_rotation_update(server, *show);
        // The songs are counted from the removed entry that `remove_singer` hands back.
        return removal_text(name, removed->pocket.size());
      });

  registry.immediate(
      "move_singer", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto id_text = c.arg<std::string>("singerId");
        const auto to_slot = c.arg<std::size_t, json::UsizeCodec>("toSlot");
        const auto singer = parse_id_arg(id_text, "Invalid singer_id: ");
        if (!singer) return refuse(singer.error());
        auto show = show_cell.lock();
        // The slot is not range-checked here; `move_slot` decides, and its reason is appended to
        // the refusal.
        if (auto moved = rotation::move_slot(show->line, *singer, to_slot); !moved)
          return refuse(
              fmt::format("Can't move that singer: {}", display_line_error(moved.error())));
        push_rotation_update(server, *show);
        return nullptr;
      });

  registry.immediate(
      "clear_no_show_flag", {"state"}, [](CommandContext& c, LineShowState& show_cell) -> Result {
        const auto id_text = c.arg<std::string>("singerId");
        const auto singer = parse_id_arg(id_text, "Invalid singer_id: ");
        if (!singer) return refuse(singer.error());
        auto show = show_cell.lock();
        rotation::LineEntry* entry = rotation::find_singer_entry(show->line, *singer);
        if (entry == nullptr) return refuse(display_line_error(LineError::of(Kind::UnknownSinger)));
        // Clearing a flag that is not set also succeeds; only an unknown singer is refused.
        entry->flagged_no_show = false;
        return nullptr;
      });

  registry.immediate("dismiss_departure_alert", {"session"},
                     [](CommandContext& c, LineShowState& show_cell) -> Result {
                       const auto id_text = c.arg<std::string>("singerId");
                       const auto singer = parse_id_arg(id_text, "Bad singer id: ");
                       if (!singer) return refuse(singer.error());
                       // Erasing an absent id does nothing, so dismissing the same alert twice
                       // succeeds, as does an id with no presence record. The show is locked for
                       // this statement only.
                       show_cell.lock()->presence.erase(*singer);
                       return nullptr;
                     });
}

}  // namespace orv::app
