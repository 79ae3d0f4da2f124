// Song requests typed on a phone, and their withdrawal.
#include <fmt/format.h>

#include <algorithm>

#include "app/commands/rotation_push.hpp"
#include "app/hostlink_dispatch_parts.hpp"
#include "app/hostlink_queries.hpp"
#include "core/json/any.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "hostlink/catalog_lookups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/views.hpp"
#include "show/pending_requests.hpp"

namespace orv::app::dispatch {
namespace {

using nlohmann::ordered_json;

// The ceiling for any show: a larger max_singers in the show's settings does not raise it.
constexpr std::uint32_t kMostSingersPerSong = 4;

// The record the inbox shows and the pending requests keep; its key order is the interface's.
ordered_json singer_request_record(const link::NewRequest& m, const std::string& key,
                                   const hostlink::CatalogMatch& song) {
  ordered_json r;
  // The one key fills both fields; on_new_request later finds the stored record again by its
  // reservation id.
  r["key"] = key;
  r["rotation_reservation_id"] = key;
  r["singer_name"] = m.singer_name;
  r["account_id"] = m.account_id ? ordered_json(*m.account_id) : ordered_json(nullptr);
  r["song_id"] = m.song_id;
  r["singer_count"] = m.singer_count;
  r["singer_names"] = m.singer_names;
  r["band_name"] = m.band_name ? ordered_json(*m.band_name) : ordered_json(nullptr);
  r["title"] = song.title;
  r["artist"] = song.artist;
  r["filepath"] = song.filepath;
  r["assignTo"] = m.singer_name;
  r["selectedFilepath"] = song.filepath;
  r["versions"] = ordered_json::array();
  return r;
}

// Plain nlohmann::json sorts object keys, so the interface's key order survives only in the
// ordered record that is emitted, not in the stored one.
nlohmann::json stored_form(const ordered_json& record) {
  return json::to_nlohmann(record);
}

// Clamped to between 1 and 4: a max_singers of 0 gives 1, 3 stays 3 and 10 gives 4. The show is
// locked only while the value is read, so the caller can lock it again afterwards.
std::uint32_t singers_per_song_limit(LineShowState* show) {
  if (show == nullptr) return kMostSingersPerSong;
  const std::uint32_t max = show->lock()->max_singers;
  return std::clamp<std::uint32_t>(max, 1, kMostSingersPerSong);
}

}  // namespace

// Works in two passes under one key: the request is stored at once with the phone's own title and
// artist, then the catalog is searched and the stored record replaced by the matched one.
void on_new_request(const Ctx& c, const link::NewRequest& m) {
  // Every name of a request may enter the line: none may carry control characters.
  if (has_control_character(m.singer_name) ||
      std::ranges::any_of(m.singer_names,
                          [](const std::string& n) { return has_control_character(n); })) {
    c.reply(link::RequestRejected{m.singer_name, std::string(kNameControlCharacterText)});
    return;
  }
  auto* show = c.show();
  const std::uint32_t limit = singers_per_song_limit(show);
  // The count and the list of names arrive separately, so each is checked: with a limit of 2, a
  // count of 1 with three names is still refused.
  if (m.singer_count > limit || m.singer_names.size() > limit) {
    c.reply(link::RequestRejected{
        m.singer_name, fmt::format("This show allows up to {} singer(s) per song.", limit)});
    return;
  }

  const std::string key = Uuid::v4().str();
  const ordered_json first =
      singer_request_record(m, key, hostlink::CatalogMatch{"", m.title, m.artist});
  auto* pending = c.pending();
  if (show != nullptr && pending != nullptr) {
    // Both locks are held while the line and the pending list are reconciled. The show is locked
    // first; other code that holds both must keep this order or the two can deadlock.
    auto s = show->lock();
    auto p = pending->lock();
    // The addition is made on a copy, because reconcile_pending_requests takes the current list
    // and the wanted one side by side.
    show::PendingRequests incoming = *p;
    incoming.push_back(stored_form(first));
    show::reconcile_pending_requests(s->line, *p, std::move(incoming));
  }
  if (m.account_id && show != nullptr) {
    auto s = show->lock();
    link_account_to_singer(*s, m.singer_name, *m.account_id);
  }

  // The catalog is read with no lock held.
  const auto song = hostlink::match_request_song(c.link.db_path, m.song_id, m.artist, m.title);
  const ordered_json final_record = singer_request_record(m, key, song);

  if (pending != nullptr) {
    auto p = pending->lock();
    // The operator may have acted on the request meanwhile; replace it only if it is still there.
    if (const auto at = find_pending_by_reservation(*p, key)) (*p)[*at] = stored_form(final_record);
  }
  // Emitted once, after the catalog search and with the locks released, so the interface never
  // receives the first, unmatched record from here.
  c.emit("singer-request", final_record);
}

// The decision is made under the show's lock, while logging and the event wait until it is
// released. An id that does not parse, or one found nowhere in the line, leaves the refusal at
// None, so the interface is still told.
void on_request_cancelled(const Ctx& c, const link::RequestCancelled& m) {
  enum class Refusal { None, Playing, NotOwner };
  Refusal refusal = Refusal::None;
  const auto request = Uuid::parse(m.request_id);
  auto* show = c.show();
  if (request && show != nullptr) {
    auto s = show->lock();
    auto& line = s->line;
    const auto owners = request_holder_names(line, *request);
    const auto holder = rotation::find_request_in_line(line, *request);
    // Tested before ownership, so even the singer who asked for the song cannot withdraw it once
    // it is playing.
    if (line.in_progress && line.in_progress->song.request_id == *request) {
      refusal = Refusal::Playing;
    } else if (!owners.empty() || holder) {
      // Every peer that relays a phone's cancel names the phone's singer; a blank name is no
      // claim, so it owns nothing that stands in the line.
      bool owned = false;
      if (!trim_unicode(m.singer_name).empty()) {
        const rotation::LineEntry* held_by =
            holder ? rotation::find_singer_entry(line, holder->singer) : nullptr;
        // Any one of three claims is enough: being among the request's holders, being listed on
        // its queue entry, or being the singer whose entry holds it.
        owned = names_contain(owners, m.singer_name) ||
                queue_entry_lists_singer(rotation::queue_entries(line), *request, m.singer_name) ||
                entry_name_is(held_by, m.singer_name);
      }
      if (!owned) {
        refusal = Refusal::NotOwner;
      } else if (const auto singer = rotation::find_line_singer_by_name(line, m.singer_name)) {
        // The snapshot goes out only when the line really changed, and while the lock is still
        // held, since it is built from the locked show.
        if (rotation::remove_request(line, *singer, *request)) c.snapshot(*s);
      }
    }
  }
  // A refused cancel ends with a log line: no event is emitted and no reply is sent.
  switch (refusal) {
    case Refusal::Playing:
      logf(kHostlinkLog, "Ignoring cancel for request {}: it is currently playing", m.request_id);
      return;
    case Refusal::NotOwner:
      logf(kHostlinkLog, "Denying cancel for request {}: singer_name '{}' does not own it",
           m.request_id, m.singer_name);
      return;
    case Refusal::None:
      break;
  }
  c.emit("singer-cancelled",
         ordered_json{{"request_id", m.request_id}, {"singer_name", m.singer_name}});
}

}  // namespace orv::app::dispatch
