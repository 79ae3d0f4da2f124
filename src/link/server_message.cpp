/*
 * Turns the messages for host peers into JSON text and back, driven by one static table. The table
 * gives each variant alternative a tag, kept under the key "type" beside the payload's own fields,
 * so a frame is one flat object. Most payloads list their fields inline, while the remote commands
 * shared with HostMessage take theirs from json_record in remote_commands.cpp. The functions after
 * the table write, read, copy and name a message without any per-type code of their own.
 */
#include "link/server_message.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "link/host_message.hpp"

namespace orv::link {

namespace json = orv::json;
using json::defaulted;

// Entries must follow the order of the std::variant's alternatives, counted from 0: BannedSingers
// is 0 in both, RemotePlayRequested 15 and SingerMessageReceived 32. A new message therefore needs
// an entry here and an alternative at the same position in the header.
const json::Variants& json_variants(const ServerToHostMessage*) {
  // A unit entry has a tag and no fields, so applause is just {"type":"applause_received"}. A
  // fields entry either lists its members in a lambda or, without one, relies on the payload's
  // json_record. Its second string names the variant within this set, which is why
  // RemoteMoveSingerRequested appears here although the shared record is called RemoteMoveSinger.
  static const json::Variants v =
      json::internally_tagged<ServerToHostMessage>("ServerToHostMessage", "type")
          .fields<BannedSingers>("banned_singers", "BannedSingers",
                                 [](auto& r) { r.field("singers", &BannedSingers::singers); })
          .fields<NewRequest>("new_request", "NewRequest",
                              [](auto& r) {
                                using V = NewRequest;
                                // The optionals account_id and band_name keep null apart from
                                // empty text; artist and title are plain strings and cannot.
                                // Unlike in RemoteAddSong, song_id is not an optional, so this
                                // message has no null form for the song.
                                r.field("singer_name", &V::singer_name)
                                    .field("account_id", &V::account_id, defaulted)
                                    .field("song_id", &V::song_id)
                                    .field("artist", &V::artist, defaulted)
                                    .field("title", &V::title, defaulted)
                                    .field("singer_count", &V::singer_count)
                                    .field("singer_names", &V::singer_names)
                                    .field("band_name", &V::band_name, defaulted);
                              })
          .fields<RequestCancelled>("request_cancelled", "RequestCancelled",
                                    [](auto& r) {
                                      // An unset singer_name is the empty string, so code that
                                      // checks ownership must not take empty for a singer's name.
                                      r.field("request_id", &RequestCancelled::request_id)
                                          .field("singer_name", &RequestCancelled::singer_name,
                                                 defaulted);
                                    })
          .fields<SingerConnected>("singer_connected", "SingerConnected",
                                   [](auto& r) {
                                     r.field("name", &SingerConnected::name)
                                         .field("account_id", &SingerConnected::account_id,
                                                defaulted);
                                   })
          .fields<ClaimRequested>("claim_requested", "ClaimRequested",
                                  [](auto& r) {
                                    using V = ClaimRequested;
                                    // Here account_id is a plain string, not an optional as in
                                    // SingerConnected: a claim has no null form for it.
                                    r.field("account_id", &V::account_id)
                                        .field("account_name", &V::account_name)
                                        .field("target_name", &V::target_name);
                                  })
          .fields<SingerDisconnected>("singer_disconnected", "SingerDisconnected",
                                      [](auto& r) { r.field("name", &SingerDisconnected::name); })
          .fields<SingerPaused>("singer_paused", "SingerPaused",
                                [](auto& r) { r.field("name", &SingerPaused::name); })
          .fields<SingerUnpaused>("singer_unpaused", "SingerUnpaused",
                                  [](auto& r) { r.field("name", &SingerUnpaused::name); })
          .unit<ApplauseReceived>("applause_received")
          .fields<CheckInRequested>(
              "check_in_requested", "CheckInRequested",
              [](auto& r) { r.field("singer_name", &CheckInRequested::singer_name); })
          .fields<SingerPresence>("singer_presence", "SingerPresence",
                                  [](auto& r) {
                                    r.field("singer_name", &SingerPresence::singer_name)
                                        .field("state", &SingerPresence::state);
                                  })
          .fields<GroupInviteResponse>("group_invite_response", "GroupInviteResponse",
                                       [](auto& r) {
                                         using V = GroupInviteResponse;
                                         // One tag serves both answers, with accept telling them
                                         // apart. It carries no defaulted mark, although the
                                         // member starts as false.
                                         r.field("request_id", &V::request_id)
                                             .field("singer_name", &V::singer_name)
                                             .field("accept", &V::accept);
                                       })
          .fields<BrowseLibraryForwarded>("browse_library_forwarded", "BrowseLibraryForwarded",
                                          [](auto& r) {
                                            using V = BrowseLibraryForwarded;
                                            // Both page numbers are signed and the table states no
                                            // bounds for them, so range checks belong to the code
                                            // that uses the message.
                                            r.field("request_id", &V::request_id)
                                                .field("singer_name", &V::singer_name)
                                                .field("query", &V::query)
                                                .field("page", &V::page)
                                                .field("page_size", &V::page_size);
                                          })
          .fields<ShowConnected>("show_connected", "ShowConnected",
                                 [](auto& r) {
                                   r.field("show_id", &ShowConnected::show_id)
                                       .field("show_code", &ShowConnected::show_code, defaulted);
                                 })
          .fields<ReorderQueueRequested>("reorder_queue_requested", "ReorderQueueRequested",
                                         [](auto& r) {
                                           using V = ReorderQueueRequested;
                                           r.field("request_a", &V::request_a)
                                               .field("request_b", &V::request_b)
                                               .field("singer_name", &V::singer_name, defaulted);
                                         })
          .unit<RemotePlayRequested>("remote_play_requested")
          .unit<RemoteStopRequested>("remote_stop_requested")
          .unit<RemoteNextRequested>("remote_next_requested")
          .fields<RemoteMoveSingerRequested>("remote_move_singer_requested",
                                             "RemoteMoveSingerRequested")
          .fields<RemoteRemoveRequested>("remote_remove_requested", "RemoteRemoveRequested")
          .fields<RemoteTriggerSoundboardRequested>("remote_trigger_soundboard_requested",
                                                    "RemoteTriggerSoundboardRequested")
          .fields<RemoteSearchSongsRequested>("remote_search_songs_requested",
                                              "RemoteSearchSongsRequested")
          .fields<RemoteSearchResults>("remote_search_results", "RemoteSearchResults")
          .fields<RemoteAddSongRequested>("remote_add_song_requested", "RemoteAddSongRequested")
          .fields<RemoteAddSingerRequested>("remote_add_singer_requested",
                                            "RemoteAddSingerRequested")
          .fields<RemoteDeleteSingerRequested>("remote_delete_singer_requested",
                                               "RemoteDeleteSingerRequested")
          .unit<RemotePlayBreakRequested>("remote_play_break_requested")
          .unit<RemoteStopBreakRequested>("remote_stop_break_requested")
          .unit<RemoteSkipBreakRequested>("remote_skip_break_requested")
          .fields<SingerRenameRequested>("singer_rename_requested", "SingerRenameRequested",
                                         [](auto& r) {
                                           // No singer id travels with a rename, so old_name is
                                           // the only handle on whom it concerns.
                                           r.field("old_name", &SingerRenameRequested::old_name)
                                               .field("new_name", &SingerRenameRequested::new_name);
                                         })
          .fields<RotationState>("rotation_state", "RotationState",
                                 [](auto& r) {
                                   using V = RotationState;
                                   // The elements of line and pause_queue share the
                                   // LineSlotSingerView table and those of host_slots use
                                   // HostSlotView, both in views.cpp. Only line and is_playing are
                                   // unmarked. The defaulted members start as empty lists, false
                                   // and empty text, and none is an optional, so the struct cannot
                                   // tell an unset host_slots from an empty one.
                                   r.field("line", &V::line)
                                       .field("pause_queue", &V::pause_queue, defaulted)
                                       .field("is_playing", &V::is_playing)
                                       .field("is_break_playing", &V::is_break_playing, defaulted)
                                       .field("current_break_track", &V::current_break_track,
                                              defaulted)
                                       .field("host_slots", &V::host_slots, defaulted);
                                 })
          .fields<SingerIdentity>("singer_identity", "SingerIdentity",
                                  [](auto& r) {
                                    // Each id can be null without the other, so a name may come
                                    // with a device, an account, both or neither.
                                    r.field("name", &SingerIdentity::name)
                                        .field("device_id", &SingerIdentity::device_id, defaulted)
                                        .field("account_id", &SingerIdentity::account_id,
                                               defaulted);
                                  })
          .fields<SingerMessageReceived>("singer_message_received", "SingerMessageReceived",
                                         [](auto& r) {
                                           using V = SingerMessageReceived;
                                           // The key kind is separate from "type", which already
                                           // holds the tag singer_message_received. The five
                                           // defaulted fields are optionals, so test them before
                                           // use; tip_amount is text, not a number.
                                           r.field("message_id", &V::message_id)
                                               .field("singer_name", &V::singer_name)
                                               .field("text", &V::text)
                                               .field("kind", &V::kind, defaulted)
                                               .field("artist", &V::artist, defaulted)
                                               .field("title", &V::title, defaulted)
                                               .field("tip_amount", &V::tip_amount, defaulted)
                                               .field("reply_to_id", &V::reply_to_id, defaulted);
                                         });
  return v;
}

std::string serialize_server_to_host_message(const ServerToHostMessage& message) {
  // The active alternative decides the tag: SingerPaused with the name Ann gives
  // {"type":"singer_paused","name":"Ann"}. SingerUnpaused has the same member, so only the tag
  // separates the two.
  return json::write(message);
}

// A failure comes back as the json::Error side of the result, so test it before taking the
// message. A parsed message owns its strings and does not need text to outlive the call.
std::expected<ServerToHostMessage, json::Error> parse_server_to_host_message(
    std::string_view text) {
  return json::read<ServerToHostMessage>(text, {.positions = json::Positions::text_only});
}

// Giving a payload a member that merely points at data, such as a string_view, would leave the
// peers' copies sharing it.
ServerToHostMessage clone_server_to_host_message(const ServerToHostMessage& message) {
  return message;
}

// The type of the pointer selects the json_variants overload, and case_of takes the object to find
// the entry of its active alternative. A message holding RemoteStopRequested yields
// remote_stop_requested.
std::string_view server_to_host_tag(const ServerToHostMessage& message) {
  return json_variants(&message).case_of(&message).tag;
}

}  // namespace orv::link
