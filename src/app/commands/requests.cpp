// Songs entering the line: the host's own requests, approvals of phone requests (under their
// reservation), group songs by name or by singer id, and late arrivals.
#include "app/commands/requests.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/singers_edit.hpp"
#include "app/commands/singers_visits.hpp"
#include "app/commands/song_files.hpp"
#include "app/history_health.hpp"
#include "core/ascii.hpp"
#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "rotation/performed_log.hpp"
#include "rotation/reservations.hpp"
#include "rotation/singers.hpp"

namespace orv::app {

using nlohmann::ordered_json;
using rotation::display_line_error;
using rotation::LineError;

// Puts new songs into tonight's line through four commands: a solo request, a group given by
// names, a group given by singer ids, and a late arrival. Each handler checks the song file first,
// then locks the show, finds or adds its singers, registers the file to get a song id, queues the
// song, and sends confirmations and the rotation update before letting the lock go. Songs without
// a reservation pass `refuse_song`; songs with one go through `insert_song_request`, which gets
// the same rules in a gate. This function is the entry point that also registers the other request
// command groups.
void register_request_commands(CommandRegistry& registry, const Clock& clock) {
  register_request_add_commands(registry, clock);
  register_request_edit_commands(registry, clock);
  register_request_lookup_commands(registry);
  register_turn_commands(registry, clock);
  register_play_now_command(registry, clock);
  register_blocklist_commands(registry);
  register_song_pref_commands(registry);
  register_session_commands(registry);
}

// The label goes through `echoed` before it is quoted back, as do the other song and singer names
// that the refusals here repeat.
std::string blocked_song_text(const std::string& label) {
  return fmt::format("\"{}\" is on this gig's blocked-song list and can't be added", echoed(label));
}

std::string duplicate_song_text(const std::string& label) {
  return fmt::format("\"{}\" has already been performed or is queued tonight (duplicate policy)",
                     echoed(label));
}

namespace {

// Compares by song id, not request id: each new request has its own request id, so only the song
// id can show that the same song was queued or sung before.
bool is_duplicate(const show::LineShow& show, const rotation::LineSong& song, const Clock& clock) {
  return rotation::check_duplicate_song(show.line, show.performed_log, show.duplicate_policy,
                                        song.song_id, clock);
}

// The blocked-song and duplicate tests of a song about to be queued; none when it may go in.
std::optional<std::string> refuse_song(const show::LineShow& show, const rotation::LineSong& song,
                                       bool force, const Clock& clock) {
  // Tested before `force` is looked at, so `force` lifts the duplicate policy alone, and a song
  // that is both blocked and repeated is refused with the blocked text.
  if (show::session_has_song_key(show, song.song_id)) return blocked_song_text(song.label);
  if (!force && is_duplicate(show, song, clock)) return duplicate_song_text(song.label);
  return std::nullopt;
}

// Packs the rules that `refuse_song` applies into the form `insert_song_request` takes. The lambda
// keeps a reference to `show`, so a gate must not outlive the show lock; both callers build it as
// a temporary inside the call.
rotation::RequestGate request_gate(const show::LineShow& show, const Clock& clock) {
  return rotation::RequestGate{
      [&show](const Uuid& song) { return show::session_has_song_key(show, song); },
      show.performed_log, show.duplicate_policy, clock};
}

// Puts the glue before each name but the first: "Ann" and "Bo" with " + " give "Ann + Bo", one
// name comes back alone, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& names, std::string_view glue) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += glue;
    out += names[i];
  }
  return out;
}

std::string group_added_text(const std::vector<std::string>& names, const std::string& title) {
  return fmt::format(
      "Added: {} \u2192 {} (queued in each member's list \u2014 sings when it tops all of them)",
      join(names, " + "), title);
}

// The lock is a temporary of the return statement, so the cell is held only while the path is
// copied out and is free again when the caller goes on to use the database.
std::filesystem::path database_path(DbStateCell& db) {
  return db.lock()->db_path;
}

// The kept member names of a group request: trimmed, blanks dropped, and a name that repeats an
// earlier one (ASCII case ignored) dropped; the first spelling stays.
std::vector<std::string> distinct_member_names(const std::vector<std::string>& names) {
  // Given " Ann ", "", "ann" and "Bo", this keeps "Ann" and "Bo" in that order. Callers must count
  // and index the returned list, not the one the operator sent.
  std::vector<std::string> kept;
  for (const auto& raw : names) {
    std::string name(trim_unicode(raw));
    if (name.empty()) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || ascii_iequals(k, name);
    if (!seen) kept.push_back(std::move(name));
  }
  return kept;
}

// The file steps and the arguments shared by the request commands (a state record).
struct RequestStates {
  // These are references, so handlers can take the record by value and still act on the shared
  // cells. Nothing is locked by building it; each handler locks what it needs.
  LineShowState& show;
  LocalServerStateCell& server;
  SongFilesState& files;
  LibraryWatcherStateCell& watcher;
  DbStateCell& db;

  // The parameters stand in the same order as the first five state names listed by each command
  // below; a change to one needs the same change to the other.
  static RequestStates from_states(LineShowState& show, LocalServerStateCell& server,
                                   SongFilesState& files, LibraryWatcherStateCell& watcher,
                                   DbStateCell& db) {
    return RequestStates{show, server, files, watcher, db};
  }
};

}  // namespace

// Both steps can refuse, and the policy test comes first so that a blocked or repeated song never
// reaches the line. The caller must hold the show lock for the whole call. The solo, late-arrival
// and replacement commands share this path, while songs under a reservation don't use it.
std::expected<void, std::string> queue_song_for_singer(show::LineShow& show, const Uuid& singer,
                                                       const rotation::LineSong& song, bool force,
                                                       const Clock& clock) {
  if (auto refusal = refuse_song(show, song, force, clock)) return std::unexpected(*refusal);
  if (auto queued = rotation::requeue_song(show.line, singer, song); !queued)
    return std::unexpected(display_line_error(queued.error()));
  return {};
}

// A singer in the slot at index 2 has spot 3, which leaves 0 free to mean no place. Only `slots`
// is searched, so a singer who stands only in the pause queue also gets 0.
std::uint32_t singer_spot(const rotation::Line& line, const Uuid& singer) {
  const auto at = rotation::slot_position_of_singer(line.slots, singer);
  return at ? static_cast<std::uint32_t>(*at + 1) : 0;
}

// The message is addressed by name, so one request can be confirmed to several people, such as the
// singer and whoever asked on their behalf.
void send_request_confirmed(LocalServerStateCell& server, const std::string& singer_name,
                            const std::string& request_id, std::uint32_t slot) {
  send_to_show_servers(server, link::RequestConfirmed{singer_name, request_id, slot});
}

void send_group_invites(LocalServerStateCell& server, const std::string& request_id,
                        const std::string& song_title, const std::string& requestor_name,
                        const std::vector<std::string>& member_names) {
  send_to_show_servers(
      server, link::SendGroupInvites{request_id, song_title, requestor_name, member_names});
}

std::optional<std::string> stage_name_of(const rotation::Line& line, const Uuid& singer) {
  const auto* entry = rotation::find_singer_entry(line, singer);
  if (entry == nullptr) return std::nullopt;
  return entry->name;
}

namespace {

// The first member who stands in the pause queue, if any.
std::optional<Uuid> member_in_pause_queue(const rotation::Line& line,
                                          const std::vector<Uuid>& members) {
  // The members are the outer loop, so the answer follows their order and not that of the queue:
  // for members A and B with B paused ahead of A, the result is A. Seats of a paused block are
  // searched too, through `entries()`.
  for (const auto& member : members)
    for (const auto& slot : line.pause_queue)
      for (const auto& entry : slot.entries())
        if (entry.singer == member) return member;
  return std::nullopt;
}

}  // namespace

// Tests nothing itself: it words an error that was already found. Only the two kinds handled below
// need the name of `error.singer`; all others keep the line's own text.
std::string check_group_members(const rotation::Line& line, const LineError& error) {
  using Kind = LineError::Kind;
  if (error.kind != Kind::AlreadyInGroup && error.kind != Kind::MemberPaused)
    return display_line_error(error);
  const std::string name = stage_name_of(line, error.singer).value_or("A singer");
  if (error.kind == Kind::AlreadyInGroup)
    return fmt::format("{} already has a pending group song", name);
  return fmt::format("{} is paused \u2014 unpause them first", name);
}

// Each handler captures `clock` by reference. The state names of a command match its handler's
// parameters in order, with the first five gathered into `RequestStates`, so names and parameters
// must be changed together.
void register_request_add_commands(CommandRegistry& registry, const Clock& clock) {
  registry.dispatcher(
      "add_song_request", {"state", "serverState", "songFiles", "watcherState", "dbState"},
      [&clock](CommandContext& c, RequestStates s) -> Result {
        const auto singer_name = c.arg<std::string>("singerName");
        const auto path = c.arg<std::string>("songFilepath");
        const auto title = c.arg<std::string>("songTitle");
        const auto artist = c.arg<std::string>("songArtist");
        const auto requester = c.opt<std::string>("requesterName");
        // A missing flag counts as false, so the duplicate policy applies unless the caller asks
        // otherwise.
        const bool force = c.opt<bool>("forceDuplicate").value_or(false);
        const auto token = c.opt<std::string>("rotationReservationId");

        // Done before the show is locked, so a refused file leaves the show untouched and the
        // check doesn't hold up others who need the show.
        const auto file = check_request_file(c.events(), s.watcher, s.db, path, title, artist);
        if (!file) return std::unexpected(file.error());

        auto show = s.show.lock();
        // An unknown name is an error here, whereas the group command by names and the
        // late-arrival command add the singer.
        const auto singer = rotation::find_line_singer_by_name(show->line, singer_name);
        if (!singer)
          return std::unexpected(fmt::format("Singer not found: {}", echoed(singer_name)));
        // The blocked and duplicate tests need the song id, so registration has to come before
        // them; a song refused further down has still been registered.
        const rotation::LineSong song = register_song_file(s.files, *show, *file, title, artist);

        // Without a reservation the song's own request id stands. The reservation path returns the
        // id to use, which may be another one, and the confirmations must carry that one.
        Uuid request_id = song.request_id;
        if (!token) {
          if (auto queued = queue_song_for_singer(*show, *singer, song, force, clock); !queued)
            return std::unexpected(queued.error());
        } else {
          // `refuse_song` is not called on this path; the gate hands over the blocked list, the
          // performed log and the policy instead. A solo song is passed as a list of one member
          // with no band name.
          auto inserted = rotation::insert_song_request(
              show->line, request_gate(*show, clock), *token, {*singer}, song, std::nullopt, force);
          if (!inserted)
            return std::unexpected(rotation::display_request_refusal(inserted.error()));
          request_id = *inserted;
        }

        // Read after the queueing, because queueing can bring an idle singer back into the line
        // and so change the spot.
        const std::uint32_t spot = singer_spot(show->line, *singer);
        send_request_confirmed(s.server, singer_name, request_id.str(), spot);
        // With "ann" asking for "Ann" one confirmation is enough; a second goes out only when
        // somebody else made the request.
        if (requester && !ascii_iequals(*requester, singer_name))
          send_request_confirmed(s.server, *requester, request_id.str(), spot);
        push_rotation_update(s.server, *show);
        return fmt::format("Added: {} \u2192 {} (spot #{} in line)", singer_name, title, spot);
      });

  registry.dispatcher(
      "add_group_song_request_by_names",
      {"state", "serverState", "songFiles", "watcherState", "dbState", "historyWrites",
       "historyHealth"},
      [&clock](CommandContext& c, RequestStates s, catalog::GroupCommit* history_writes,
               HistoryHealth* history_health) -> Result {
        const auto singer_names = c.arg<std::vector<std::string>>("singerNames");
        const auto path = c.arg<std::string>("songFilepath");
        const auto title = c.arg<std::string>("songTitle");
        const auto artist = c.arg<std::string>("songArtist");
        const auto band_arg = c.opt<std::string>("bandName");
        const bool force = c.opt<bool>("forceDuplicate").value_or(false);
        const auto requester_arg = c.opt<std::string>("requesterName");
        const auto token = c.opt<std::string>("rotationReservationId");

        const auto file = check_request_file(c.events(), s.watcher, s.db, path, title, artist);
        if (!file) return std::unexpected(file.error());
        // From here on `names` and `members` run in parallel: the loop below adds exactly one id
        // for each name, or returns.
        const std::vector<std::string> names = distinct_member_names(singer_names);
        // Counted after the clean-up, so "Ann" and "ann " together are one singer and are refused.
        if (names.size() < 2)
          return std::unexpected("A group request needs at least two distinct singer names");

        // Singers new to the show, whose visits are counted once the show is released.
        std::vector<std::string> newcomers;
        // The lambda exists to end the show lock: its returns, refusals included, all land in
        // `result`, and the visits are written after that with the show free.
        Result result = [&]() -> Result {
          auto show = s.show.lock();
          std::vector<Uuid> members;
          for (const auto& name : names) {
            if (auto found = rotation::find_line_singer_by_name(show->line, name)) {
              members.push_back(*found);
              continue;
            }
            auto added = add_show_singer(*show, name);
            if (!added)
              return std::unexpected(fmt::format("Could not add singer \"{}\"", echoed(name)));
            members.push_back(*added);
            newcomers.push_back(name);
          }
          const rotation::LineSong song = register_song_file(s.files, *show, *file, title, artist);
          std::optional<std::string> band;
          // A band name of blanks counts as none. This matters further down, because a band name
          // stops the group invites.
          if (band_arg) {
            std::string trimmed(trim_unicode(*band_arg));
            if (!trimmed.empty()) band = std::move(trimmed);
          }

          Uuid request_id = song.request_id;
          if (!token) {
            if (auto refusal = refuse_song(*show, song, force, clock))
              return std::unexpected(*refusal);
            auto added = rotation::add_group_song(show->line, members, song, band);
            if (!added) return std::unexpected(check_group_members(show->line, added.error()));
          } else {
            const auto& deliveries = show->line.incoming_order.deliveries;
            // A reservation that was already approved answers with success and the id recorded
            // then. Returning here keeps a repeated approval from inserting the song or sending
            // confirmations a second time.
            if (auto d = deliveries.find(*token); d != deliveries.end() && d->second.approved)
              return fmt::format("Already approved: {}", d->second.request_id.str());
            auto inserted = rotation::insert_song_request(show->line, request_gate(*show, clock),
                                                          *token, members, song, band, force);
            if (!inserted)
              return std::unexpected(rotation::display_request_refusal(inserted.error()));
            request_id = *inserted;
          }

          const std::string id_text = request_id.str();
          // Each member gets their own spot, since the members can stand at different places in
          // the line. The names sent are the cleaned ones from the request, not the stage names
          // held in the line.
          for (std::size_t i = 0; i < members.size(); ++i)
            send_request_confirmed(s.server, names[i], id_text,
                                   singer_spot(show->line, members[i]));
          if (requester_arg) {
            const std::string requester(trim_unicode(*requester_arg));
            // Invites need a requester whose name isn't blank and a group without a band name. The
            // same facts are then emitted as an event for the interface.
            if (!requester.empty() && !band) {
              send_group_invites(s.server, id_text, title, requester, names);
              ordered_json payload;
              payload["request_id"] = id_text;
              payload["requester"] = requester;
              payload["members"] = names;
              c.events().emit("group-invites-sent", payload);
            }
          }
          push_rotation_update(s.server, *show);
          return group_added_text(names, title);
        }();
        // Runs after a refusal as well: singers added before the song was refused stay in the
        // show, so their visits count.
        for (const auto& name : newcomers)
          record_singer_visit(history_writes, database_path(s.db), name, history_health);
        return result;
      });

  registry.immediate(
      "add_group_song_request", {"state", "serverState", "songFiles", "watcherState", "dbState"},
      [&clock](CommandContext& c, RequestStates s) -> Result {
        const auto id_texts = c.arg<std::vector<std::string>>("singerIds");
        const auto path = c.arg<std::string>("songFilepath");
        const auto title = c.arg<std::string>("songTitle");
        const auto artist = c.arg<std::string>("songArtist");
        const bool force = c.opt<bool>("forceDuplicate").value_or(false);

        const auto file = check_request_file(c.events(), s.watcher, s.db, path, title, artist);
        if (!file) return std::unexpected(file.error());
        std::vector<Uuid> members;
        // One malformed id refuses the whole request before the show is locked.
        for (const auto& text : id_texts) {
          auto id = Uuid::parse(text);
          if (!id) return std::unexpected("Invalid singer_id: " + id.error());
          members.push_back(*id);
        }

        auto show = s.show.lock();
        const rotation::LineSong song = register_song_file(s.files, *show, *file, title, artist);
        if (auto refusal = refuse_song(*show, song, force, clock)) return std::unexpected(*refusal);
        // The line would take the song and leave the paused member waiting in the pause queue,
        // so the group could never sing it: the operator unpauses first.
        if (auto paused = member_in_pause_queue(show->line, members))
          return std::unexpected(
              check_group_members(show->line, LineError::member_paused(*paused)));
        auto added = rotation::add_group_song(show->line, members, song, std::nullopt);
        if (!added) return std::unexpected(check_group_members(show->line, added.error()));

        // Names come from the line here because the command was given only ids. A member without
        // an entry gets no confirmation and is missing from the reply text.
        std::vector<std::string> names;
        for (const auto& member : members) {
          auto name = stage_name_of(show->line, member);
          if (!name) continue;
          send_request_confirmed(s.server, *name, added->str(), singer_spot(show->line, member));
          names.push_back(std::move(*name));
        }
        push_rotation_update(s.server, *show);
        return group_added_text(names, title);
      });

  registry.immediate(
      "add_late_arrival_song_request",
      {"state", "serverState", "songFiles", "watcherState", "dbState", "historyWrites",
       "historyHealth"},
      [&clock](CommandContext& c, RequestStates s, catalog::GroupCommit* history_writes,
               HistoryHealth* history_health) -> Result {
        const auto singer_name = c.arg<std::string>("singerName");
        const auto path = c.arg<std::string>("songFilepath");
        const auto title = c.arg<std::string>("songTitle");
        const auto artist = c.arg<std::string>("songArtist");

        const auto file = check_request_file(c.events(), s.watcher, s.db, path, title, artist);
        if (!file) return std::unexpected(file.error());

        // A singer new to the show has the visit counted once the show is released.
        bool newcomer = false;
        Result result = [&]() -> Result {
          auto show = s.show.lock();
          auto singer = rotation::find_line_singer_by_name(show->line, singer_name);
          if (!singer) {
            // A blank name is refused before it reaches the singer log.
            if (trim_unicode(singer_name).empty())
              return std::unexpected(std::string(kEmptyNameText));
            newcomer = true;
            auto added = add_show_singer(*show, singer_name);
            if (!added) return std::unexpected(added.error());
            // Filling the same variable lets known and new singers share the rest of the path.
            singer = *added;
          }
          const rotation::LineSong song = register_song_file(s.files, *show, *file, title, artist);
          // `force` is fixed to false: this command takes no such argument, so the duplicate
          // policy can't be overridden for a late arrival.
          if (auto queued = queue_song_for_singer(*show, *singer, song, false, clock); !queued)
            return std::unexpected(queued.error());

          const std::uint32_t spot = singer_spot(show->line, *singer);
          send_request_confirmed(s.server, singer_name, song.request_id.str(), spot);
          push_rotation_update(s.server, *show);
          return fmt::format("Added late arrival: {} \u2192 {} (spot #{} in line)", singer_name,
                             title, spot);
        }();
        // A singer who was already in the show is not counted again.
        if (newcomer)
          record_singer_visit(history_writes, database_path(s.db), singer_name, history_health);
        return result;
      });
}

}  // namespace orv::app
