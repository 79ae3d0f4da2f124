/*
 * Follows a phone request by its token from arrival to acceptance or release. Reserving gives the
 * token an arrival number and a request id and binds the singers it names; accepting queues the
 * song under that same id; releasing drops the reservation and settles the token, so a later
 * reserve call does nothing. Acceptance needs a live reservation, unless the token was approved
 * before.
 */
#include "rotation/reservations.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "rotation/placement.hpp"
#include "rotation/pocket_order.hpp"
#include "rotation/singers.hpp"

namespace orv::rotation {

void reserve_incoming_request(Line& line, std::string_view token,
                              const std::vector<std::string>& names) {
  if (line.settled_reservations.contains(token)) return;
  auto& order = line.incoming_order;
  if (!line.incoming_reservations.contains(token) && !order.deliveries.contains(token)) {
    // Raised before use, so an arrival number is above 0; 0 marks a delivery that has none.
    ++order.next;
    order.deliveries.emplace(std::string(token), OrderedDelivery{order.next, line.new_id(), false});
  }

  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(name_key(n));

  auto& identities = line.incoming_identities[std::string(token)];
  for_each_entry(line, [&](const LineEntry& e) {
    const std::string key = name_key(e.name);
    // A name bound by an earlier call keeps its singer, even if another entry now has the same
    // key.
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
      identities.try_emplace(key, e.singer);
  });

  // Two names may lead to one singer, so each id is collected once, and before the calls below
  // change the line.
  std::vector<Uuid> bound;
  for (const auto& [name, id] : identities)
    if (std::find(bound.begin(), bound.end(), id) == bound.end()) bound.push_back(id);

  line.incoming_reservations.insert_or_assign(std::string(token), std::move(keys));
  for (const auto& id : bound) reactivate_singer(line, id);
}

void release_incoming_reservation(Line& line, std::string_view token) {
  if (auto it = line.incoming_reservations.find(token); it != line.incoming_reservations.end())
    line.incoming_reservations.erase(it);
  if (auto it = line.incoming_identities.find(token); it != line.incoming_identities.end())
    line.incoming_identities.erase(it);
  line.settled_reservations.emplace(token);
  // Runs after the reservation is erased, or singers kept only for it would still count as waited
  // for.
  auto_remove_empty_singers(line);
}

std::string display_request_refusal(const RequestRefusal& refusal) {
  switch (refusal.kind) {
    case RequestRefusal::Kind::BlockedSong:
      return fmt::format("\"{}\" is on this gig's blocked-song list and can't be added",
                         refusal.label);
    case RequestRefusal::Kind::DuplicateSong:
      return fmt::format(
          "\"{}\" has already been performed or is queued tonight (duplicate policy)",
          refusal.label);
    case RequestRefusal::Kind::Line:
      break;
  }
  return display_line_error(refusal.line_error);
}

std::expected<Uuid, RequestRefusal> insert_song_request(
    Line& line, const RequestGate& gate, std::string_view token, const std::vector<Uuid>& singers,
    const LineSong& song, const std::optional<std::string>& band_name, bool force) {
  auto line_refusal = [](LineError::Kind k) {
    return std::unexpected(RequestRefusal{RequestRefusal::Kind::Line, {}, LineError::of(k)});
  };
  const auto& deliveries = line.incoming_order.deliveries;
  // Tested before every refusal: releasing a token leaves its delivery in place, so a repeated
  // acceptance still gets its id afterwards.
  if (auto it = deliveries.find(token); it != deliveries.end() && it->second.approved)
    return it->second.request_id;
  if (gate.is_blocked && gate.is_blocked(song.song_id))
    return std::unexpected(RequestRefusal{RequestRefusal::Kind::BlockedSong, song.label, {}});
  if (!force && check_duplicate_song(line, gate.performed_log, gate.duplicate_policy, song.song_id,
                                     gate.clock))
    return std::unexpected(RequestRefusal{RequestRefusal::Kind::DuplicateSong, song.label, {}});
  if (!line.incoming_reservations.contains(token))
    return line_refusal(LineError::Kind::IncomingRequestSettled);

  // Queueing can change the line before a later check refuses, so all of it happens on a copy that
  // replaces the line only at the end.
  Line work = line;
  auto& order = work.incoming_order;
  auto delivery = order.deliveries.find(token);
  // A reservation without a delivery record falls back to the song's own request id and sequence
  // 0, which keeps it out of `order.songs` below.
  if (delivery == order.deliveries.end())
    delivery =
        order.deliveries.emplace(std::string(token), OrderedDelivery{0, song.request_id, false})
            .first;
  LineSong queued = song;
  queued.request_id = delivery->second.request_id;
  if (delivery->second.sequence > 0) order.songs[queued.request_id] = delivery->second.sequence;

  if (singers.size() == 1) {
    if (auto r = requeue_song(work, singers.front(), queued); !r)
      return std::unexpected(RequestRefusal{RequestRefusal::Kind::Line, {}, r.error()});
  } else if (auto r = add_group_song(work, singers, queued, band_name); !r) {
    return std::unexpected(RequestRefusal{RequestRefusal::Kind::Line, {}, r.error()});
  }
  // Can only be judged with the song in place, since its position in each pocket decides the
  // edges.
  if (group_order_has_cycle(work)) return line_refusal(LineError::Kind::CircularGroupOrder);

  // Set on the copy, so the token counts as approved only if the song was really queued.
  work.incoming_order.deliveries.find(token)->second.approved = true;
  line = std::move(work);
  return queued.request_id;
}

}  // namespace orv::rotation
