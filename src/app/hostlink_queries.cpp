/*
 * Looks things up in the live line by request id or stage name, and makes the small changes that
 * follow from such a lookup. The name comparisons written here ignore ASCII case, while requests
 * are matched by exact id. One walk over the slots and the pause queue serves both the holder
 * lookup and the reorder, so the two agree on which entries count. The reserved-name test takes a
 * lock of its own; the rest work on state the caller passes in and keeps stable meanwhile.
 */
#include "app/hostlink_queries.hpp"

#include <algorithm>

#include "app/commands/rotation_push.hpp"
#include "core/ascii.hpp"
#include "core/text.hpp"
#include "rotation/pauses.hpp"
#include "rotation/pocket_order.hpp"
#include "show/reserved_names.hpp"

namespace orv::app {
namespace {

// The result is an optional, so callers test for presence, and a request at the head of the
// pocket, index 0, still counts as found.
std::optional<std::size_t> pocket_index(const rotation::LineEntry& entry, const Uuid& request) {
  for (std::size_t i = 0; i < entry.pocket.size(); ++i)
    if (entry.pocket[i].request_id == request) return i;
  return std::nullopt;
}

template <typename LineT, typename F>
void for_each_queued_entry(LineT& line, F&& f) {
  // Slots come before the pause queue, which is what gives `request_holder_names` its order of
  // names.
  for (auto* list : {&line.slots, &line.pause_queue})
    for (auto& slot : *list)
      for (auto& entry : slot.entries()) f(entry);
}

}  // namespace

std::vector<std::string> request_holder_names(const rotation::Line& line, const Uuid& request_id) {
  std::vector<std::string> names;
  for_each_queued_entry(line, [&](const rotation::LineEntry& entry) {
    if (pocket_index(entry, request_id)) names.push_back(entry.name);
  });
  return names;
}

bool names_contain(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& n) { return ascii_iequals(n, name); });
}

bool queue_entry_lists_singer(const std::vector<rotation::QueueEntry>& entries,
                              const Uuid& request_id, std::string_view name) {
  return std::ranges::any_of(entries, [&](const rotation::QueueEntry& e) {
    // The id may be that of the queue entry or of the song in it, but the name has to be listed in
    // that same entry.
    return (e.id == request_id || e.song.request_id == request_id) && names_contain(e.names, name);
  });
}

bool entry_name_is(const rotation::LineEntry* entry, std::string_view name) {
  return entry != nullptr && ascii_iequals(entry->name, name);
}

void link_account_to_singer(show::LineShow& show, std::string_view name, std::string account) {
  if (const auto singer = rotation::find_line_singer_by_name(show.line, name)) {
    show.account_ids[*singer] = std::move(account);
    return;
  }
  show.pending_account_links[name_key(name)] = std::move(account);
}

void record_device_for_name(show::LineShow& show, std::string_view name, std::string device_id) {
  show.device_ids_by_name[name_key(name)] = std::move(device_id);
}

std::expected<void, rotation::LineError> unpause_show_singer(show::LineShow& show,
                                                             const Uuid& singer) {
  // The line goes first: if it refuses, the pause records are still there for the singer who stays
  // paused.
  if (auto back = rotation::return_from_pause(show.line, singer); !back) return back;
  forget_singer_pause(show, singer);
  return {};
}

std::optional<bool> stage_name_reserved_elsewhere(ReservedNamesState* reserved,
                                                  std::string_view name,
                                                  const show::LineShow& show) {
  if (reserved == nullptr) return std::nullopt;
  auto names = reserved->lock();
  const std::string_view trimmed = trim_unicode(name);
  const bool listed = std::ranges::any_of(
      names->names, [&](const std::string& r) { return ascii_iequals(r, trimmed); });
  if (!listed) return false;
  const std::string* holder = show::find_reserved_name(*names, trimmed);
  const auto account = show::account_id_for_name(show, name);
  // A listed name counts as someone else's unless both accounts are known and equal. Holder "A1"
  // with show account "A1" gives false; a missing account on either side gives true.
  return !(holder != nullptr && account && *holder == *account);
}

std::optional<std::size_t> find_pending_by_reservation(const show::PendingRequests& requests,
                                                       std::string_view id, std::size_t from) {
  // `from` is itself examined, so a search for the next match has to start one past the previous
  // result.
  for (std::size_t i = from; i < requests.size(); ++i) {
    const auto& request = requests[i];
    if (!request.is_object()) continue;
    const auto member = request.find("rotation_reservation_id");
    if (member == request.end() || !member->is_string()) continue;
    if (member->get_ref<const std::string&>() == id) return i;
  }
  return std::nullopt;
}

void emit_applause_count(EventSink& events, std::uint32_t count) {
  events.emit("applause-count", nlohmann::ordered_json(count));
}

std::expected<void, std::string> swap_singer_requests(rotation::Line& line,
                                                      const std::optional<Uuid>& singer,
                                                      const Uuid& request_a,
                                                      const Uuid& request_b) {
  struct Candidate {
    Uuid singer;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Candidate> kept;
  for_each_queued_entry(line, [&](const rotation::LineEntry& entry) {
    if (singer && entry.singer != *singer) return;
    const auto a = pocket_index(entry, request_a);
    const auto b = pocket_index(entry, request_b);
    // The move is by index within one pocket, so an entry holding just one of the two requests is
    // no candidate.
    if (a && b) kept.push_back(Candidate{entry.singer, *a, *b});
  });
  if (kept.empty())
    return std::unexpected("Only songs in the selected singer's personal queue can be reordered");
  if (kept.size() > 1) return std::unexpected("Select one singer to change their group-song order");
  const auto& one = kept.front();
  // The indexes come from the walk just made and are valid while the line stays unchanged. For a
  // pocket x, a, b the call moves from 1 to 2.
  if (auto moved = rotation::reorder_pocket(line, one.singer, one.from, one.to); !moved)
    return std::unexpected(rotation::display_line_error(moved.error()));
  return {};
}

}  // namespace orv::app
