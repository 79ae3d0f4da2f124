/*
 * Carries out the messages a host sends: each one updates shared server state, is published to
 * phones or hosts, or both. dispatch_host_message picks the branch by message type and leaves the
 * longer work to the helpers above it. Bans run in two stages: the list is stored and matched
 * against live connections, then the matches are notified, unregistered and told when to close.
 * Where locks nest, ban_edit_mutex comes before banned_mutex, and both banned_mutex and
 * claims_mutex come before connections_mutex; new code must keep that order to avoid deadlock.
 */
#include "server/host_dispatch.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace orv::server {

namespace {

// Tested while the caller holds ban_edit_mutex and the write lock of banned_singers.
BanMatches match_connections(ServerState& state, const std::vector<link::BannedSingerView>& list) {
  BanMatches out;
  // Reading is enough here, since connections are only compared and copied from.
  std::shared_lock lock(state.connections_mutex);
  for (const auto& [id, conn] : state.connections) {
    for (const auto& entry : list) {
      if (banned_singer_matches(entry, conn.name, conn.device_key, conn.account_id)) {
        out.names.push_back(conn.name);
        out.connection_ids.push_back(id);
        // One matching entry is enough; without the break, a connection that fits two entries
        // would be listed twice.
        break;
      }
    }
  }
  return out;
}

// Both callers hold ban_edit_mutex. The returned names are distinct, while connection_ids keeps
// one id for each matched connection.
BanMatches store_banned(ServerState& state, std::vector<link::BannedSingerView> list) {
  BanMatches matches;
  {
    // Matching and storing under the write lock: a phone connecting meanwhile either sees
    // the new list at its ban check or is already registered and matched here.
    std::unique_lock lock(state.banned_mutex);
    matches = match_connections(state, list);
    state.banned_singers = std::move(list);
  }
  // Sorting first is needed because unique only drops neighbours. Two phones named "Ann" leave one
  // name but two connection ids, so one notice goes out and both connections are closed. The
  // comparison is exact, so "Ann" and "ann" both stay.
  std::sort(matches.names.begin(), matches.names.end());
  matches.names.erase(std::unique(matches.names.begin(), matches.names.end()), matches.names.end());
  return matches;
}

// Splits one update into a form for hosts and a form for phones. For each form, a copy is stored
// as the last known rotation before the original is moved into the publish.
void apply_rotation(ServerState& state, link::RotationUpdate u) {
  // The set is built before the lock is taken, and after the swap it holds the old keys, which are
  // freed once the lock is gone. Readers therefore wait only for the swap.
  std::unordered_set<std::string> keys(std::make_move_iterator(u.blocked_song_keys.begin()),
                                       std::make_move_iterator(u.blocked_song_keys.end()));
  {
    std::unique_lock lock(state.blocked_keys_mutex);
    state.blocked_song_keys.swap(keys);
  }

  // The line and pause queue are copied here because the phone form below still needs them. Fields
  // that only hosts get, such as the break track, can be moved out at once.
  link::ServerToHostMessage host_form = link::RotationState{
      .line = u.line,
      .pause_queue = u.pause_queue,
      .is_playing = u.is_playing,
      .is_break_playing = u.is_break_playing,
      .current_break_track = std::move(u.current_break_track),
      .host_slots = std::move(u.host_slots),
  };
  {
    // Cloned before the lock to keep the locked part short, and before the publish because that
    // call moves host_form away.
    auto copy = link::clone_server_to_host_message(host_form);
    std::unique_lock lock(state.host_rotation_mutex);
    state.last_host_rotation = std::move(copy);
  }
  state.publish_rotation_to_hosts(std::move(host_form));

  // This is the last use of the update, so its contents are moved; nothing after this statement
  // may read those fields of u.
  ServerToSingerMessage phone_form = SingerRotation{
      .line = std::move(u.line),
      .pause_queue = std::move(u.pause_queue),
      .is_playing = u.is_playing,
      .singer_queues = std::move(u.singer_queues),
      .show_applause = u.show_applause,
      .hidden_avatar_accounts = std::move(u.hidden_avatar_accounts),
      .on_deck_message = std::move(u.on_deck_message),
      .tip_methods = std::move(u.tip_methods),
      .kj_name = std::move(u.kj_name),
      .max_singers = u.max_singers,
      .kj_tip_message = std::move(u.kj_tip_message),
      .theme = std::move(u.theme),
  };
  {
    ServerToSingerMessage copy = phone_form;
    std::unique_lock lock(state.singer_rotation_mutex);
    state.last_singer_rotation = std::move(copy);
  }
  state.publish_rotation_to_singers(std::move(phone_form));
}

// A page for a browse the server forwarded goes to the phone that asked, under its own id, and
// that phone's next browse to the host; the page of one given up goes nowhere. A page under an id
// the server never handed out goes to every phone, as phones pick theirs by id.
void deliver_library_page(ServerState& state, link::LibraryResults page) {
  auto answer = state.phone_browses.answer(page.request_id, PhoneBrowses::Clock::now());
  // Handled before the switch and independently of it, so a waiting browse is sent to the host
  // even when the page itself goes to nobody.
  if (answer.next) state.forward_phone_browse(answer.page.connection_id, std::move(*answer.next));
  using To = PhoneBrowses::Delivery::To;
  switch (answer.page.to) {
    case To::one_phone:
      // The page arrived under the id used towards the host; the phone recognises it only under
      // the id it sent itself.
      page.request_id = std::move(answer.page.request_id);
      state.send_to_connection(answer.page.connection_id, page);
      return;
    case To::every_phone:
      state.publish_to_singers(std::move(page));
      return;
    case To::nobody:
      return;
  }
}

// Removes the claim on a name together with the connections that use it. Phones are told only if
// at least one of the two existed, and only after both locks are released.
void release_claim(ServerState& state, const link::ReleaseNameClaim& m) {
  const std::string key = claim_key(m.name);
  bool released = false;
  {
    std::unique_lock claims(state.claims_mutex);
    std::unique_lock conns(state.connections_mutex);
    released = state.name_claims.erase(key) > 0;
    // The |= evaluates its right side even when the claim was already erased; a short-circuiting
    // || would then leave the connections in place.
    released |= std::erase_if(state.connections, [&](const auto& kv) {
                  return ascii_iequals(kv.second.name, m.name);
                }) > 0;
  }
  if (released) state.publish_to_singers(NameTaken{m.name});
}

// Moves a singer's connections and name claim to the new name under both locks, so a reader
// holding both never sees one renamed without the other. Without a claim under the old name, only
// the connections change.
void apply_rename(ServerState& state, const link::RenameResult& m) {
  const std::string old_key = claim_key(m.old_name);
  const std::string new_key = claim_key(m.new_name);
  std::unique_lock claims(state.claims_mutex);
  std::unique_lock conns(state.connections_mutex);
  for (auto& [id, conn] : state.connections)
    if (conn.name == m.old_name) conn.name = m.new_name;
  auto it = state.name_claims.find(old_key);
  if (it != state.name_claims.end()) {
    // The device key is taken out before the erase, which invalidates the iterator. Erasing before
    // inserting also keeps the claim when both names give the same key.
    std::string device_key = std::move(it->second);
    state.name_claims.erase(it);
    state.name_claims[new_key] = std::move(device_key);
  }
}

}  // namespace

// Edits a copy of the list and stores it back. banned_mutex is released in between, so
// ban_edit_mutex is held throughout; otherwise two simultaneous edits could start from the same
// copy and one would be lost.
BanMatches set_singer_banned(ServerState& state, std::string_view name, bool banned) {
  std::lock_guard edit(state.ban_edit_mutex);
  std::vector<link::BannedSingerView> list;
  {
    std::shared_lock lock(state.banned_mutex);
    list = state.banned_singers;
  }
  // For an unban this removal is the whole edit; for a ban it clears entries with that name before
  // the new one is added.
  std::erase_if(list, [&](const auto& e) { return ascii_iequals(e.name, name); });
  if (banned) {
    std::string_view trimmed = name;
    // Trimmed as the host link's names are: Unicode white space at both ends.
    trimmed = trim_unicode(trimmed);
    // The new entry carries a name only, with both optional fields left empty.
    list.push_back(link::BannedSingerView{std::string(trimmed), std::nullopt, std::nullopt});
  }
  return store_banned(state, std::move(list));
}

// Takes the same edit lock as a single ban, so a full replacement cannot land between another
// edit's copy and its store.
BanMatches replace_banned_singers(ServerState& state, std::vector<link::BannedSingerView> list) {
  std::lock_guard edit(state.ban_edit_mutex);
  return store_banned(state, std::move(list));
}

void clear_applause_counts(ServerState& state) {
  std::lock_guard lock(state.applause_mutex);
  state.applause_counts.clear();
}

// Works in a fixed order: collect the controls, publish the rejections, unregister the
// connections, then set the closing points. The collected shared pointers keep the controls alive
// once the connections are unregistered.
void reject_banned_connections(ServerState& state, const BanMatches& matches) {
  std::vector<std::shared_ptr<ConnectionControl>> controls;
  {
    std::shared_lock lock(state.connections_mutex);
    for (const auto& id : matches.connection_ids) {
      // A connection may have gone since the match was made, so a missing id is skipped.
      auto it = state.connections.find(id);
      if (it != state.connections.end() && it->second.control) {
        it->second.control->silenced = true;
        controls.push_back(it->second.control);
      }
    }
  }
  // Keeps the number of the latest rejection that was really published; a name whose publish
  // returned nothing leaves it unchanged.
  std::optional<std::uint64_t> last;
  for (const auto& name : matches.names)
    if (auto seq = state.publish_to_singers(
            ConnectionRejected{name, std::string(kConnectionRejectedText)}))
      last = seq;
  for (const auto& id : matches.connection_ids) state.unregister_connection(id);
  // If the rejections were numbered 41 and 42, close_at becomes 43, one past the last notice. It
  // is set before wake is called, so the woken connection finds its closing point in place.
  for (const auto& c : controls) {
    // With nothing published (no receiver left), close at once.
    c->close_at = last ? *last + 1 : 0;
    if (c->wake) c->wake();
  }
}

// The visitor takes the message by non-const reference, so a branch may move fields out of it; the
// message is owned here and is not used after the visit.
void dispatch_host_message(ServerState& state, link::HostMessage message) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        namespace L = link;
        if constexpr (std::is_same_v<M, L::BanSinger>) {
          // The inner call runs first, so the new list is already stored when the connections are
          // rejected and a phone that reconnects meets it.
          reject_banned_connections(state, set_singer_banned(state, m.singer_name, true));
        } else if constexpr (std::is_same_v<M, L::UnbanSinger>) {
          // The returned matches are ignored on purpose of the message: lifting a ban disconnects
          // nobody, even if other entries still match.
          set_singer_banned(state, m.singer_name, false);
        } else if constexpr (std::is_same_v<M, L::RotationUpdate>) {
          apply_rotation(state, std::move(m));
        } else if constexpr (std::is_same_v<M, L::SongPlaying>) {
          // Counts are cleared before the song is announced, so applause sent in response to the
          // announcement is not wiped.
          clear_applause_counts(state);
          state.publish_to_singers(std::move(m));
        } else if constexpr (std::is_same_v<M, L::SongCompleted>) {
          state.publish_to_singers(SongCompletedNotice{});
        } else if constexpr (std::is_same_v<M, L::ApplauseTotal>) {
          // A total of zero also resets the stored counts, before phones are shown the zero.
          if (m.count == 0) clear_applause_counts(state);
          state.publish_to_singers(ApplauseCount{m.count});
        } else if constexpr (std::is_same_v<M, L::RequestConfirmed> ||
                             std::is_same_v<M, L::RequestRejected> ||
                             std::is_same_v<M, L::PauseExpired> ||
                             std::is_same_v<M, L::CheckInResult>) {
          state.publish_to_singers(std::move(m));
        } else if constexpr (std::is_same_v<M, L::LibraryResults>) {
          deliver_library_page(state, std::move(m));
        } else if constexpr (std::is_same_v<M, L::SingerRemoved>) {
          state.publish_to_singers(RemovedFromQueue{std::move(m.singer_name), std::move(m.reason)});
        } else if constexpr (std::is_same_v<M, L::ReleaseNameClaim>) {
          release_claim(state, m);
        } else if constexpr (std::is_same_v<M, L::SendGroupInvites>) {
          for (const auto& member : m.member_names) {
            // The requestor needs no invite to their own song. With requestor "Ann" and members
            // "ann" and "Bo", only the invite naming Bo is published.
            if (ascii_iequals(member, m.requestor_name)) continue;
            state.publish_to_singers(
                GroupInvite{m.request_id, m.song_title, m.requestor_name, member});
          }
        } else if constexpr (std::is_same_v<M, L::RequestsToggled>) {
          // Stored before the publish, so the flag already has its new value when phones hear of
          // the change.
          state.accepting_requests = m.accepting;
          state.publish_to_singers(std::move(m));
        } else if constexpr (std::is_same_v<M, L::RemotePlay> || std::is_same_v<M, L::RemoteStop> ||
                             std::is_same_v<M, L::RemoteNext> ||
                             std::is_same_v<M, L::RemoteMoveSinger> ||
                             std::is_same_v<M, L::RemoteRemove> ||
                             std::is_same_v<M, L::RemoteTriggerSoundboard> ||
                             std::is_same_v<M, L::RemoteSearchSongs> ||
                             std::is_same_v<M, L::RemoteSearchResults> ||
                             std::is_same_v<M, L::RemoteAddSong> ||
                             std::is_same_v<M, L::RemoteAddSinger> ||
                             std::is_same_v<M, L::RemoteDeleteSinger> ||
                             std::is_same_v<M, L::RemotePlayBreak> ||
                             std::is_same_v<M, L::RemoteStopBreak> ||
                             std::is_same_v<M, L::RemoteSkipBreak>) {
          // The relayed forms share the command's type: "remote_play" -> "remote_play_requested".
          state.publish_to_hosts(std::move(m));
        } else if constexpr (std::is_same_v<M, L::RenameResult>) {
          // Stored names change before the result is announced; a refused rename is announced too
          // but changes nothing.
          if (m.accepted) apply_rename(state, m);
          state.publish_to_singers(std::move(m));
        } else if constexpr (std::is_same_v<M, L::ClaimVerdict>) {
          state.publish_to_singers(
              ClaimResult{std::move(m.account_id), std::move(m.target_name), m.accepted});
        } else if constexpr (std::is_same_v<M, L::SetBannedSingers>) {
          reject_banned_connections(state, replace_banned_singers(state, std::move(m.banned)));
        } else if constexpr (std::is_same_v<M, L::DirectMessageToSinger>) {
          state.publish_to_singers(DirectMessageFromHost{
              std::move(m.message_id), std::move(m.singer_name), std::move(m.text), m.allow_reply});
        } else if constexpr (std::is_same_v<M, L::BroadcastTipThankYou>) {
          state.publish_to_singers(TipThankYou{std::move(m.singer_name), std::move(m.amount)});
        } else {
          // LanJoinUrl needs no action here. The assertion makes a message type added without its
          // own branch a build error instead of a silently ignored message.
          static_assert(std::is_same_v<M, L::LanJoinUrl>);
        }
      },
      message);
}

}  // namespace orv::server
