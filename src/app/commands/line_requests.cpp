// The phone requests waiting for the host's decision, kept in step with the line's reservations,
// and cancelling one queued request.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_parts.hpp"
#include "core/json/any.hpp"
#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/reservations.hpp"
#include "show/pending_requests.hpp"

namespace orv::app {
namespace {

using nlohmann::ordered_json;

// A singer's present stage name for a name a phone request gave, when the request's
// reservation bound that name to a singer still in the line; else the name as given.
std::string resolve_name(const rotation::Line& line, std::string_view token,
                         const std::string& name) {
  // The lookup has two steps: the token finds one request's bindings, then the key of the name
  // finds the singer's id within them. The same name under another token may therefore lead to a
  // different singer.
  auto bindings = line.incoming_identities.find(token);
  if (bindings == line.incoming_identities.end()) return name;
  auto bound = bindings->second.find(name_key(name));
  if (bound == bindings->second.end()) return name;
  const auto* entry = rotation::find_singer_entry(line, bound->second);
  return entry ? entry->name : name;
}

}  // namespace

void register_line_request_commands(CommandRegistry& registry) {
  registry.immediate("sync_pending_requests", {"state", "pendingRequests"},
                     [](CommandContext& c, LineShowState& show_cell,
                        PendingRequestsState& pending_cell) -> Result {
                       auto requests = c.arg<show::PendingRequests>("requests");
                       auto show = show_cell.lock();
                       // The show is locked before the pending requests, here and in
                       // `release_incoming_request`. Keep that order in new commands, since taking
                       // the two the other way round could deadlock with these.
                       auto pending = pending_cell.lock();
                       // Both locks are held for the reconciling, so no other command can see the
                       // new list of requests beside reservations that still belong to the old
                       // one.
                       show::reconcile_pending_requests(show->line, *pending, std::move(requests));
                       return nullptr;
                     });

  registry.dispatcher("get_persisted_pending_requests", {"pendingRequests"},
                      [](CommandContext&, PendingRequestsState& pending_cell) -> Result {
                        // The list is copied in a single statement and its lock ends there, so the
                        // JSON below is built without holding up commands that change the
                        // requests.
                        const show::PendingRequests copy = *pending_cell.lock();
                        ordered_json out = ordered_json::array();
                        for (const auto& request : copy) out.push_back(ordered_json(request));
                        return out;
                      });

  registry.immediate("release_incoming_request", {"state", "serverState", "pendingRequests"},
                     [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server,
                        PendingRequestsState& pending_cell) -> Result {
                       const auto token = c.arg<std::string>("token");
                       auto show = show_cell.lock();
                       // The reservation in the line and the stored request share the token, and
                       // both go while the show stays locked, so the two never disagree for
                       // another holder of that lock.
                       rotation::release_incoming_reservation(show->line, token);
                       {
                         auto pending = pending_cell.lock();
                         // Erases each stored request that carries the token. When none does, the
                         // list stays as it is and the command still succeeds.
                         std::erase_if(*pending, [&](const nlohmann::json& request) {
                           return show::pending_request_token(request) == token;
                         });
                       }
                       push_rotation_update(server, *show);
                       return nullptr;
                     });

  // The answer has one name for each name given, in the same order. If the token binds "Ann" to a
  // singer now called "Annie" and has no binding for "Bob", then ["Ann", "Bob"] gives ["Annie",
  // "Bob"]. The line is only read.
  registry.immediate("resolve_pending_request_names", {"state"},
                     [](CommandContext& c, LineShowState& show_cell) -> Result {
                       const auto token = c.arg<std::string>("token");
                       const auto names = c.arg<std::vector<std::string>>("names");
                       auto show = show_cell.lock();
                       std::vector<std::string> resolved;
                       resolved.reserve(names.size());
                       for (const auto& name : names)
                         resolved.push_back(resolve_name(show->line, token, name));
                       return ordered_json(std::move(resolved));
                     });

  registry.immediate(
      "delete_request", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto id_text = c.arg<std::string>("requestId");
        const auto request = parse_id_arg(id_text, "Invalid request_id: ");
        if (!request) return std::unexpected(request.error());
        auto show = show_cell.lock();
        rotation::Line& line = show->line;
        // This check comes before the search, so a request being sung gets this message and never
        // reaches the cancelling below.
        if (line.in_progress && line.in_progress->song.request_id == *request)
          return std::unexpected(
              "That song is on the mic \u2014 complete or skip it instead of cancelling it");
        const auto holder = rotation::find_request_in_line(line, *request);
        if (!holder) return std::unexpected("Request not found");
        // The label and the name are copied now because the closing message needs them after the
        // cancelling has changed the line that `entry` points into.
        const std::string label = holder->song.label;
        const auto* entry = rotation::find_singer_entry(line, holder->singer);
        const std::string name = entry ? entry->name : std::string();

        // The request is tried as a group song first. `UnknownGroup` means that it belongs to no
        // group, and only then is it removed from its holder's own songs. Another group error is
        // kept and returned as the refusal, without trying the second way.
        auto cancelled = rotation::cancel_group_song(line, *request);
        if (!cancelled && cancelled.error().kind == rotation::LineError::Kind::UnknownGroup)
          cancelled = rotation::remove_request(line, holder->singer, *request);
        if (!cancelled) return std::unexpected(rotation::display_line_error(cancelled.error()));
        // Reached only after a successful cancel, so a refusal sends no snapshot to the host
        // links.
        push_rotation_update(server, *show);
        return fmt::format("Cancelled {} for {}", label, name);
      });
}

}  // namespace orv::app
