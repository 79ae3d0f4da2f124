/*
 * Turns one parsed phone message into an answer for that phone, a message for the host peers, or
 * nothing. handle_singer_message sorts out browsing and the messages without effect, applies the
 * joined and ban checks, and then visits the variant to act on it. Song requests and renames have
 * refusals of their own, sent as RequestRejected and RenameResult; other ban hits end in
 * turn_away. The order matters, because cancels, pauses and similar forwards rely on the checks
 * made before the visit. ServerState is shared with other connections, so each lookup holds its
 * lock for that lookup alone and releases it before anything is sent.
 */
#include "server/singer_handling.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "core/ascii.hpp"
#include "core/song_key.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "server/host_dispatch.hpp"

namespace orv::server {

namespace {

// A version 4 UUID is random, so connections need no shared counter to keep ids apart.
std::string new_message_id() {
  return "msg-" + Uuid::v4().str();
}

// An answer for the sender alone.
void answer(ServerState& state, const SingerSender& sender, ServerToSingerMessage message) {
  // With an outlet the text is serialised here and queued for this phone alone. Without one the
  // message goes on the shared singer channel, where the singer name inside it is what ties it to
  // a phone.
  if (sender.outlet) return sender.outlet->send_direct(serialize_server_to_singer_message(message));
  state.publish_to_singers(std::move(message));
}

void reject_request(ServerState& state, const SingerSender& sender, std::string name,
                    std::string_view reason) {
  answer(state, sender, link::RequestRejected{std::move(name), std::string(reason)});
}

// Whether the banned list holds this name, or this device or account.
bool is_banned(const ServerState& state, std::string_view name, std::string_view device,
               const std::optional<std::string>& account) {
  // Held for the whole scan, as a ban edit may store a new list meanwhile. Just a bool leaves, so
  // nothing points into the list once the lock is gone.
  std::shared_lock lock(state.banned_mutex);
  for (const auto& entry : state.banned_singers)
    if (banned_singer_matches(entry, name, device, account)) return true;
  return false;
}

// The sender itself, by its name, device or account: banned since it joined.
bool sender_banned(const ServerState& state, const SingerSender& sender) {
  return is_banned(state, sender.stage_name, sender.device_key, sender.account_id);
}

// Compares the keys that name claims use, so " Ann " and "ANN" are the same singer.
bool same_singer(std::string_view a, std::string_view b) {
  return claim_key(a) == claim_key(b);
}

// The first banned singer among the names a message gives (blank ones ignored).
std::optional<std::string> banned_among(const ServerState& state,
                                        std::initializer_list<std::string_view> names,
                                        const std::vector<std::string>& more = {}) {
  // Passes neither device nor account, since a name somebody mentions says nothing about either.
  // The hit comes back trimmed but spelled as the phone gave it, and turn_away puts it into its
  // answer.
  auto test = [&](std::string_view name) -> std::optional<std::string> {
    const std::string_view trimmed = trim_unicode(name);
    if (!trimmed.empty() && is_banned(state, trimmed, {}, std::nullopt))
      return std::string(trimmed);
    return std::nullopt;
  };
  for (auto name : names)
    if (auto hit = test(name)) return hit;
  for (const auto& name : more)
    if (auto hit = test(name)) return hit;
  return std::nullopt;
}

// Whether the sender may act for the singer `name`: its own, or at a kiosk a name no phone holds.
enum class ActFor { own, walk_up, other, phone_held };
ActFor acting_for(const ServerState& state, const SingerSender& sender, std::string_view name) {
  // Tested before the kiosk flag, so a kiosk asking under its own registered name counts as own
  // even though that name may be claimed.
  if (same_singer(name, sender.stage_name)) return ActFor::own;
  if (!sender.kiosk) return ActFor::other;
  std::shared_lock lock(state.claims_mutex);
  // The map is keyed by claim_key, so a raw " Ann" would not be found. A claimed name belongs to a
  // phone; an unclaimed one is a walk-up singer.
  return state.name_claims.contains(claim_key(name)) ? ActFor::phone_held : ActFor::walk_up;
}

// This tells the phone and does not close the connection. `name` is the singer the ban hit, which
// may be somebody the message named and not the sender.
void turn_away(ServerState& state, const SingerSender& sender, std::string name) {
  answer(state, sender, ConnectionRejected{std::move(name), std::string(kConnectionRejectedText)});
}

// Runs the refusals in a fixed order and forwards the request when none applies; the phone hears
// the first that fits. Each refusal returns at once, since it moves `name` away.
void submit(ServerState& state, const SingerSender& sender, SubmitRequest m) {
  const std::string_view stage_name = sender.stage_name;
  // A blank singer name means the sender: a phone joined as Ann that sends two spaces asks for
  // Ann.
  std::string name(trim_unicode(m.singer_name));
  if (name.empty()) name = std::string(trim_unicode(stage_name));
  if (name.empty()) return reject_request(state, sender, std::move(name), kNeedNameText);
  // A request acts for its singer and every member of its group: none may be banned.
  if (banned_among(state, {name}, m.singer_names) || sender_banned(state, sender))
    return reject_request(state, sender, std::move(name), kConnectionRejectedText);
  // For a phone joined as Ann, a request for "ann" passes and one for Bob gets kOwnNameOnlyText. A
  // kiosk may ask for Bob unless a phone has claimed that name.
  switch (acting_for(state, sender, name)) {
    case ActFor::own:
    case ActFor::walk_up:
      break;
    case ActFor::other:
      return reject_request(state, sender, std::move(name), kOwnNameOnlyText);
    case ActFor::phone_held:
      return reject_request(state, sender, std::move(name), kNameOnAPhoneText);
  }

  // The flag carries the result out of the block, so the lock is released before a refusal is
  // sent.
  bool blocked_id = false;
  {
    std::shared_lock lock(state.blocked_ids_mutex);
    blocked_id = state.blocked_song_ids.contains(m.song_id);
  }
  if (blocked_id) return reject_request(state, sender, std::move(name), kSongUnavailableText);
  // Comes before the accepting switch: when both apply, the phone hears that the host is away.
  if (!state.host_connected()) return reject_request(state, sender, std::move(name), kHostAwayText);
  if (!state.accepting_requests.load())
    return reject_request(state, sender, std::move(name), kNotAcceptingText);

  // A view into m.title, so the key and the refusal text must be made before m.title is moved into
  // the request. A blank title skips this check and leaves the song id as the one test of the
  // song.
  const std::string_view title = trim_unicode(m.title);
  if (!title.empty()) {
    const std::string key = song_key(m.artist, m.title);
    bool blocked_key = false;
    {
      std::shared_lock lock(state.blocked_keys_mutex);
      blocked_key = state.blocked_song_keys.contains(key);
    }
    if (blocked_key)
      return reject_request(state, sender, std::move(name), blocked_song_text(title));
  }

  // The account goes along when the request is for the sender itself; a kiosk asking for Bob must
  // not tie Bob to its own account. This is decided before `name` is moved into the request.
  std::optional<std::string> account;
  if (sender.account_id && ascii_iequals(name, stage_name)) account = sender.account_id;
  state.publish_to_hosts(link::NewRequest{
      .singer_name = std::move(name),
      .account_id = std::move(account),
      .song_id = m.song_id,
      .artist = std::move(m.artist),
      .title = std::move(m.title),
      .singer_count = m.singer_count,
      .singer_names = std::move(m.singer_names),
      .band_name = std::move(m.band_name),
  });
}

// Checks the wish and hands it to the host. The registered name does not change here, and a wish
// that passes gets no answer from this method.
void rename(ServerState& state, const SingerSender& sender, RenameSelf m) {
  const std::string_view stage_name = sender.stage_name;
  // Trimmed before the checks: a line break after the name disappears, while one inside it stays
  // and is refused as a control character.
  std::string new_name(trim_unicode(m.new_name));
  auto refuse = [&](std::string_view reason) {
    answer(state, sender,
           link::RenameResult{std::string(stage_name), std::move(new_name), false,
                              std::string(reason)});
  };
  if (new_name.empty()) return refuse(kEmptyStageNameText);
  if (has_control_character(new_name)) return refuse(kNameControlCharacterText);
  if (banned_among(state, {new_name})) return refuse(kConnectionRejectedText);
  if (!state.host_connected()) return refuse(kRenameHostAwayText);
  state.publish_to_hosts(link::SingerRenameRequested{std::string(stage_name), std::move(new_name)});
}

void applaud(ServerState& state, std::string_view stage_name) {
  const std::string key = claim_key(stage_name);
  {
    // Test and increment share one lock, or two connections could both see 9 and pass. A new key
    // starts at 0; the tenth applause raises 9 to 10 and is announced, the eleventh finds 10 and
    // is dropped without an answer.
    std::lock_guard lock(state.applause_mutex);
    std::uint32_t& count = state.applause_counts[key];
    if (count >= kApplauseLimit) return;
    ++count;
  }
  state.publish_to_hosts(link::ApplauseReceived{});
}

// The host hears a message as the connection's singer (or a kiosk's walk-up singer); a phone
// naming another singer is not passed on.
std::optional<std::string> sender_name(const ServerState& state, const SingerSender& sender,
                                       const std::string& given) {
  // Blank means the sender. For a name the sender may not use the result is nullopt, and the
  // callers then drop the message without telling the phone.
  const std::string_view trimmed = trim_unicode(given);
  if (trimmed.empty()) return std::string(sender.stage_name);
  const ActFor who = acting_for(state, sender, trimmed);
  if (who != ActFor::own && who != ActFor::walk_up) return std::nullopt;
  return given;
}

// The names a message acts for, as the phone gave them.
std::optional<std::string> named_in(const SingerMessage& message) {
  // A type not listed here still compiles and yields nullopt, so a new message that carries a name
  // must be added by hand to have that name checked against the bans. Callers turn nullopt into an
  // empty name, which banned_among ignores.
  return std::visit(
      [](const auto& m) -> std::optional<std::string> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SubmitRequest> || std::is_same_v<M, CancelRequest> ||
                      std::is_same_v<M, ReorderMyQueue> || std::is_same_v<M, SendMessageToHost> ||
                      std::is_same_v<M, ReplyToHostMessage>)
          return m.singer_name;
        else if constexpr (std::is_same_v<M, RequestClaim>)
          return m.target_name;
        else if constexpr (std::is_same_v<M, RenameSelf>)
          return m.new_name;
        else
          return std::nullopt;
      },
      message);
}

// A connection that opened by browsing has no singer of its own: it may browse, nothing else.
void refuse_unjoined(ServerState& state, const SingerSender& sender, const SingerMessage& message) {
  // A request is answered in each case: even one that gives a name is told to enter a name,
  // because the connection has not joined under it.
  if (const auto* r = std::get_if<SubmitRequest>(&message)) {
    std::string name(trim_unicode(r->singer_name));
    if (name.empty()) name = std::string(sender.stage_name);
    const bool banned = banned_among(state, {name}, r->singer_names).has_value();
    return reject_request(state, sender, std::move(name),
                          banned ? kConnectionRejectedText : kNeedNameText);
  }
  // Other messages are answered when they name a banned singer and otherwise dropped silently. A
  // rename to a banned name is turned away here, where a joined phone would get a RenameResult.
  if (auto banned = banned_among(state, {named_in(message).value_or("")}))
    return turn_away(state, sender, std::move(*banned));
}

}  // namespace

std::string blocked_song_text(std::string_view trimmed_title) {
  return fmt::format(
      "\"{}\" is not available at this show \u2014 the host has it on tonight's blocked list.",
      trimmed_title);
}

void handle_singer_message(ServerState& state, const SingerSender& sender, SingerMessage message) {
  const bool browse = std::holds_alternative<BrowseLibrary>(message);
  const bool no_effect = std::visit(
      [](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        return std::is_same_v<M, ConnectToShow> || std::is_same_v<M, ProceedWithPartialGroup> ||
               std::is_same_v<M, CreateBand> || std::is_same_v<M, RespondToBandInvite> ||
               std::is_same_v<M, LeaveBand> || std::is_same_v<M, FindDuets>;
      },
      message);
  if (!browse && !no_effect) {
    if (!sender.joined) return refuse_unjoined(state, sender, message);
    // Banned since it joined (its turning away may still be on its way), or naming a banned
    // singer: nothing of it reaches the host. A request is refused as a request, below.
    if (!std::holds_alternative<SubmitRequest>(message)) {
      if (sender_banned(state, sender))
        return turn_away(state, sender, std::string(sender.stage_name));
      // Left to rename, which refuses a banned new name with a RenameResult.
      if (!std::holds_alternative<RenameSelf>(message)) {
        if (auto banned = banned_among(state, {named_in(message).value_or("")}))
          return turn_away(state, sender, std::move(*banned));
      }
    }
  }

  const std::string_view stage_name = sender.stage_name;
  const std::optional<std::string>& account_id = sender.account_id;
  const std::string S(stage_name);
  // Each type needs a branch: one without falls into the last else, where the static_assert stops
  // the build. The branches move strings out of the message, so the checks that read it must come
  // first.
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, BrowseLibrary>) {
          // Paging out of range is pulled in, not refused: page 0 becomes 1 and a page size of 500
          // becomes 100.
          link::BrowseLibraryForwarded browse{
              .request_id = std::move(m.request_id),
              .singer_name = S,
              .query = std::move(m.query),
              .page = std::clamp<std::int64_t>(m.page, 1, 1'000'000),
              .page_size = std::clamp<std::int64_t>(m.page_size, 1, 100),
          };
          // A phone whose pages can come back to it alone browses one question at a time.
          if (sender.outlet && !sender.connection_id.empty()) {
            // A browse comes back when one is to go to the host now; with none, nothing is sent
            // from here.
            auto now = state.phone_browses.ask(sender.connection_id, std::move(browse),
                                               PhoneBrowses::Clock::now());
            if (now) state.forward_phone_browse(sender.connection_id, std::move(*now));
            return;
          }
          state.publish_to_hosts(std::move(browse));
        } else if constexpr (std::is_same_v<M, SubmitRequest>) {
          submit(state, sender, std::move(m));
        } else if constexpr (std::is_same_v<M, CancelRequest>) {
          // The forward carries the connection's own name; the name inside the message served just
          // for the ban check above.
          std::string name(trim_unicode(S));
          if (name.empty()) return;
          state.publish_to_hosts(link::RequestCancelled{std::move(m.request_id), std::move(name)});
        } else if constexpr (std::is_same_v<M, PauseSelf>) {
          // The phone is confirmed at once, without waiting for the host, and on the singer
          // channel even when it has an outlet.
          state.publish_to_hosts(link::SingerPaused{S});
          state.publish_to_singers(PauseConfirmed{S});
        } else if constexpr (std::is_same_v<M, UnpauseSelf>) {
          state.publish_to_hosts(link::SingerUnpaused{S});
        } else if constexpr (std::is_same_v<M, SendApplause>) {
          applaud(state, S);
        } else if constexpr (std::is_same_v<M, RequestClaim>) {
          // A claim is made for an account, so a connection without one is ignored.
          if (!account_id) return;
          state.publish_to_hosts(link::ClaimRequested{*account_id, S, std::move(m.target_name)});
        } else if constexpr (std::is_same_v<M, CheckIn>) {
          state.publish_to_hosts(link::CheckInRequested{S});
        } else if constexpr (std::is_same_v<M, PresenceUpdate>) {
          state.publish_to_hosts(link::SingerPresence{S, std::move(m.state)});
        } else if constexpr (std::is_same_v<M, RespondToGroupInvite>) {
          state.publish_to_hosts(link::GroupInviteResponse{std::move(m.request_id), S, m.accept});
        } else if constexpr (std::is_same_v<M, ReorderMyQueue>) {
          std::string name(trim_unicode(S));
          if (name.empty()) return;
          state.publish_to_hosts(link::ReorderQueueRequested{
              std::move(m.request_a), std::move(m.request_b), std::move(name)});
        } else if constexpr (std::is_same_v<M, RenameSelf>) {
          rename(state, sender, std::move(m));
        } else if constexpr (std::is_same_v<M, SendMessageToHost>) {
          auto from = sender_name(state, sender, m.singer_name);
          if (!from) return;
          state.publish_to_hosts(link::SingerMessageReceived{
              .message_id = new_message_id(),
              .singer_name = std::move(*from),
              .text = std::move(m.text),
              .kind = std::move(m.kind),
              .artist = std::move(m.artist),
              .title = std::move(m.title),
              .tip_amount = std::move(m.tip_amount),
              .reply_to_id = std::nullopt,
          });
        } else if constexpr (std::is_same_v<M, ReplyToHostMessage>) {
          auto from = sender_name(state, sender, m.singer_name);
          if (!from) return;
          // The phone sends no kind with a reply: the fixed "reply" and reply_to_id tell the host
          // what it is, and the song and tip fields stay empty.
          state.publish_to_hosts(link::SingerMessageReceived{
              .message_id = new_message_id(),
              .singer_name = std::move(*from),
              .text = std::move(m.text),
              .kind = std::string("reply"),
              .artist = std::nullopt,
              .title = std::nullopt,
              .tip_amount = std::nullopt,
              .reply_to_id = std::move(m.reply_to_id),
          });
        } else {
          // connect_to_show after the first message, and the band, duet and partial-group
          // messages, have no effect on this server.
          static_assert(std::is_same_v<M, ConnectToShow> ||
                        std::is_same_v<M, ProceedWithPartialGroup> ||
                        std::is_same_v<M, CreateBand> || std::is_same_v<M, RespondToBandInvite> ||
                        std::is_same_v<M, LeaveBand> || std::is_same_v<M, FindDuets>);
        }
      },
      message);
}

}  // namespace orv::server
