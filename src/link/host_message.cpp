/*
 * Defines the JSON form of host messages in one table and routes writing, reading and tag lookup
 * through it. The table ties each tag to an alternative of the variant and, for most of those with
 * fields, lists the keys with the members they fill. Since both directions share the table, a key
 * changed there changes what is sent and what is accepted together. The table is built on first
 * use and is constant from then on.
 */
#include "link/host_message.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace orv::link {

namespace json = orv::json;
using json::defaulted;

// The pointer is unnamed and never read; its type alone selects this overload. The entries must
// stand in the same order as the alternatives of HostMessage, because the index is the variant
// number: BanSinger is 0, RotationUpdate 2, LanJoinUrl 34. A new message therefore goes to the
// same place in both lists. Entries made with `unit` carry no fields, and the remote entries
// without a lambda name no keys here.
const json::Variants& json_variants(const HostMessage*) {
  static const json::Variants v =
      json::internally_tagged<HostMessage>("HostMessage", "type")
          .fields<BanSinger>("ban_singer", "BanSinger",
                             [](auto& r) { r.field("singer_name", &BanSinger::singer_name); })
          .fields<UnbanSinger>("unban_singer", "UnbanSinger",
                               [](auto& r) { r.field("singer_name", &UnbanSinger::singer_name); })
          .fields<RotationUpdate>(
              "rotation_update", "RotationUpdate",
              [](auto& r) {
                using V = RotationUpdate;
                // The order of these calls is the order of the keys written and of the values in
                // the array form: `line` comes first after the tag, `pause_queue` second,
                // `is_playing` third. Moving a field or inserting one in the middle shifts the
                // positions behind it for peers that send arrays. `line` and `is_playing` are the
                // two fields not marked defaulted, so a snapshot has to state them.
                r.field("line", &V::line)
                    .field("pause_queue", &V::pause_queue, defaulted)
                    .field("is_playing", &V::is_playing)
                    .field("is_break_playing", &V::is_break_playing, defaulted)
                    .field("current_break_track", &V::current_break_track, defaulted)
                    .field("show_applause", &V::show_applause, defaulted)
                    .field("hidden_avatar_accounts", &V::hidden_avatar_accounts, defaulted)
                    .field("taken_song_keys", &V::taken_song_keys, defaulted)
                    .field("blocked_song_keys", &V::blocked_song_keys, defaulted)
                    .field("singer_queues", &V::singer_queues, defaulted)
                    .field("host_slots", &V::host_slots, defaulted)
                    .field("on_deck_message", &V::on_deck_message, defaulted)
                    .field("tip_methods", &V::tip_methods, defaulted)
                    .field("kj_name", &V::kj_name, defaulted)
                    .field("max_singers", &V::max_singers, defaulted)
                    .field("kj_tip_message", &V::kj_tip_message, defaulted)
                    .field("theme", &V::theme, defaulted);
              })
          .fields<SongPlaying>("song_playing", "SongPlaying",
                               [](auto& r) {
                                 // Neither field is defaulted, so a sender has to give the title
                                 // as well as the singers.
                                 r.field("singer_name", &SongPlaying::singer_name)
                                     .field("song_title", &SongPlaying::song_title);
                               })
          .fields<SongCompleted>("song_completed", "SongCompleted",
                                 [](auto& r) {
                                   using V = SongCompleted;
                                   // All five fields are defaulted, so {"type":"song_completed"}
                                   // is enough to be read; it then stands for no singers, empty
                                   // texts, zero applause and no band.
                                   r.field("singer_names", &V::singer_names, defaulted)
                                       .field("artist", &V::artist, defaulted)
                                       .field("title", &V::title, defaulted)
                                       .field("applause", &V::applause, defaulted)
                                       .field("was_band", &V::was_band, defaulted);
                                 })
          .fields<ApplauseTotal>("applause_total", "ApplauseTotal",
                                 [](auto& r) { r.field("count", &ApplauseTotal::count); })
          .fields<RequestConfirmed>("request_confirmed", "RequestConfirmed",
                                    [](auto& r) {
                                      using V = RequestConfirmed;
                                      // `slot` is not defaulted although its member starts at 0:
                                      // that value has a meaning of its own, so the sender has to
                                      // state it. `request_id` may be absent, but it keeps its
                                      // place between the other two in the array form.
                                      r.field("singer_name", &V::singer_name)
                                          .field("request_id", &V::request_id, defaulted)
                                          .field("slot", &V::slot);
                                    })
          .fields<RequestRejected>("request_rejected", "RequestRejected",
                                   [](auto& r) {
                                     // The reason is required here, while the singer_removed entry
                                     // below lets it be absent.
                                     r.field("singer_name", &RequestRejected::singer_name)
                                         .field("reason", &RequestRejected::reason);
                                   })
          .fields<PauseExpired>("pause_expired", "PauseExpired",
                                [](auto& r) { r.field("singer_name", &PauseExpired::singer_name); })
          .fields<SingerRemoved>("singer_removed", "SingerRemoved",
                                 [](auto& r) {
                                   // A message without a reason is read with an empty one, so code
                                   // that shows the reason has to cope with empty text.
                                   r.field("singer_name", &SingerRemoved::singer_name)
                                       .field("reason", &SingerRemoved::reason, defaulted);
                                 })
          .fields<ReleaseNameClaim>("release_name_claim", "ReleaseNameClaim",
                                    [](auto& r) { r.field("name", &ReleaseNameClaim::name); })
          .fields<SendGroupInvites>("send_group_invites", "SendGroupInvites",
                                    [](auto& r) {
                                      using V = SendGroupInvites;
                                      // None of the four is defaulted; a sender with no members
                                      // still has to write the key with an empty list.
                                      r.field("request_id", &V::request_id)
                                          .field("song_title", &V::song_title)
                                          .field("requestor_name", &V::requestor_name)
                                          .field("member_names", &V::member_names);
                                    })
          .fields<LibraryResults>("library_results", "LibraryResults",
                                  [](auto& r) {
                                    using V = LibraryResults;
                                    // An empty page still states every field. In the array form it
                                    // can read ["library_results", "r1", [], 0, 0, false], with
                                    // the total before the page number; both are plain integers,
                                    // so swapping the two calls would mix them up without an
                                    // error.
                                    r.field("request_id", &V::request_id)
                                        .field("songs", &V::songs)
                                        .field("total_count", &V::total_count)
                                        .field("page", &V::page)
                                        .field("has_more", &V::has_more);
                                  })
          .fields<RequestsToggled>(
              "requests_toggled", "RequestsToggled",
              [](auto& r) { r.field("accepting", &RequestsToggled::accepting); })
          .unit<RemotePlay>("remote_play")
          .unit<RemoteStop>("remote_stop")
          .unit<RemoteNext>("remote_next")
          .fields<RemoteMoveSinger>("remote_move_singer", "RemoteMoveSinger")
          .fields<RemoteRemove>("remote_remove", "RemoteRemove")
          .fields<RemoteTriggerSoundboard>("remote_trigger_soundboard", "RemoteTriggerSoundboard")
          .fields<RemoteSearchSongs>("remote_search_songs", "RemoteSearchSongs")
          .fields<RemoteSearchResults>("remote_search_results", "RemoteSearchResults")
          .fields<RemoteAddSong>("remote_add_song", "RemoteAddSong")
          .fields<RemoteAddSinger>("remote_add_singer", "RemoteAddSinger")
          .fields<RemoteDeleteSinger>("remote_delete_singer", "RemoteDeleteSinger")
          .unit<RemotePlayBreak>("remote_play_break")
          .unit<RemoteStopBreak>("remote_stop_break")
          .unit<RemoteSkipBreak>("remote_skip_break")
          .fields<RenameResult>("rename_result", "RenameResult",
                                [](auto& r) {
                                  using V = RenameResult;
                                  // The reason matters mostly for a refusal and may be left out:
                                  // {"type":"rename_result","old_name":"A","new_name":"B","accepted":true}
                                  // is read with an empty reason.
                                  r.field("old_name", &V::old_name)
                                      .field("new_name", &V::new_name)
                                      .field("accepted", &V::accepted)
                                      .field("reason", &V::reason, defaulted);
                                })
          .fields<ClaimVerdict>("claim_verdict", "ClaimVerdict",
                                [](auto& r) {
                                  using V = ClaimVerdict;
                                  // Account and name are both texts, so their order here is all
                                  // that tells them apart in the array form: ["claim_verdict",
                                  // "account", "name", true].
                                  r.field("account_id", &V::account_id)
                                      .field("target_name", &V::target_name)
                                      .field("accepted", &V::accepted);
                                })
          .fields<CheckInResult>("check_in_result", "CheckInResult",
                                 [](auto& r) {
                                   using V = CheckInResult;
                                   // Unlike the reason of rename_result, `message` is not
                                   // defaulted and has to be sent for an accepted check-in too, if
                                   // only as empty text. The same holds for `slot` when the
                                   // check-in is refused.
                                   r.field("singer_name", &V::singer_name)
                                       .field("accepted", &V::accepted)
                                       .field("slot", &V::slot)
                                       .field("message", &V::message);
                                 })
          .fields<SetBannedSingers>("set_banned_singers", "SetBannedSingers",
                                    [](auto& r) { r.field("banned", &SetBannedSingers::banned); })
          .fields<DirectMessageToSinger>("direct_message_to_singer", "DirectMessageToSinger",
                                         [](auto& r) {
                                           using V = DirectMessageToSinger;
                                           // Only `allow_reply` is defaulted. Its member starts as
                                           // false, so a message that does not mention replies
                                           // does not permit them.
                                           r.field("message_id", &V::message_id)
                                               .field("singer_name", &V::singer_name)
                                               .field("text", &V::text)
                                               .field("allow_reply", &V::allow_reply, defaulted);
                                         })
          .fields<BroadcastTipThankYou>("broadcast_tip_thank_you", "BroadcastTipThankYou",
                                        [](auto& r) {
                                          // The amount travels as text:
                                          // {"type":"broadcast_tip_thank_you","singer_name":"A","amount":"5"}.
                                          r.field("singer_name", &BroadcastTipThankYou::singer_name)
                                              .field("amount", &BroadcastTipThankYou::amount);
                                        })
          // Optional without a default: the object form may leave `url` out, the array form not.
          .fields<LanJoinUrl>("lan_join_url", "LanJoinUrl",
                              [](auto& r) { r.field("url", &LanJoinUrl::url); });
  // The reference stays valid until the program ends, so callers may keep it or views of its tags.
  return v;
}

std::string serialize_host_message(const HostMessage& message) {
  return json::write(message);
}

std::expected<HostMessage, json::Error> parse_host_message(std::string_view text) {
  // This option decides which errors carry a line and column, so changing it changes the error
  // texts that callers see.
  return json::read<HostMessage>(text, {.positions = json::Positions::text_only});
}

std::string_view host_message_tag(const HostMessage& message) {
  // The address serves twice: its type selects the table, and case_of uses the message to find the
  // entry for the alternative it holds. The view returned refers to the table's tag and not to the
  // message, so it may outlive the message.
  return json_variants(&message).case_of(&message).tag;
}

}  // namespace orv::link
