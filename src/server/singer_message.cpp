/*
 * Maps the messages between phones and server to and from JSON by means of two tables, one for
 * each direction. A table pairs each C++ type with the text of its "type" member and lists the
 * JSON name of each field beside the member that holds it. parse_singer_message reads text into
 * the phone's variant, and serialize_server_to_singer_message writes the server's variant out.
 * This layer deals with shape alone: limits, bans and who may act for whom are left to
 * handle_singer_message. The strings are the contract with the phones, so a C++ type or member can
 * be renamed freely while its string must stay.
 */
#include "server/singer_message.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace orv::server {

namespace json = orv::json;
using json::defaulted;

// The unnamed pointer serves just to choose this overload over the one for ServerToSingerMessage;
// it is not read. The table is a function-local static, so it is built on the first call, and C++
// makes that safe when several threads arrive together.
const json::Variants& json_variants(const SingerMessage*) {
  static const json::Variants v =
      json::internally_tagged<SingerMessage>("SingerMessage", "type")
          .fields<BrowseLibrary>("browse_library", "BrowseLibrary",
                                 [](auto& r) {
                                   using V = BrowseLibrary;
                                   // Paging values are taken as sent and brought into range later
                                   // by handle_singer_message, so page 0 still parses and is then
                                   // browsed as page 1. request_id is forwarded unchanged to the
                                   // host.
                                   r.field("query", &V::query)
                                       .field("page", &V::page)
                                       .field("page_size", &V::page_size)
                                       .field("request_id", &V::request_id, defaulted);
                                 })
          .fields<SubmitRequest>("submit_request", "SubmitRequest",
                                 [](auto& r) {
                                   using V = SubmitRequest;
                                   // singer_name may be blank, and submit then uses the sender's
                                   // stage name. title is marked defaulted, and submit copes with
                                   // a blank one by skipping the blocked title check, so song_id
                                   // is what identifies the song in that case. Each entry of
                                   // singer_names is tested against the bans, while singer_count
                                   // is passed on as given.
                                   r.field("song_id", &V::song_id)
                                       .field("artist", &V::artist, defaulted)
                                       .field("title", &V::title, defaulted)
                                       .field("singer_name", &V::singer_name)
                                       .field("singer_count", &V::singer_count)
                                       .field("singer_names", &V::singer_names)
                                       .field("band_name", &V::band_name);
                                 })
          .fields<CancelRequest>("cancel_request", "CancelRequest",
                                 [](auto& r) {
                                   // singer_name matters just for the ban check; the cancel
                                   // reaches the host under the name the connection is registered
                                   // with. A phone that leaves it out therefore loses nothing.
                                   r.field("request_id", &CancelRequest::request_id)
                                       .field("singer_name", &CancelRequest::singer_name,
                                              defaulted);
                                 })
          .unit<PauseSelf>("pause_self")
          .unit<UnpauseSelf>("unpause_self")
          .unit<SendApplause>("send_applause")
          .fields<ConnectToShow>("connect_to_show", "ConnectToShow",
                                 [](auto& r) {
                                   // handle_singer_message takes this type and does nothing with
                                   // it, so sending it again on a running connection does not
                                   // change the name, device or account.
                                   r.field("name", &ConnectToShow::name)
                                       .field("device_id", &ConnectToShow::device_id, defaulted)
                                       .field("account_id", &ConnectToShow::account_id);
                                 })
          .fields<RequestClaim>("request_claim", "RequestClaim",
                                [](auto& r) { r.field("target_name", &RequestClaim::target_name); })
          .unit<CheckIn>("check_in")
          .fields<PresenceUpdate>("presence_update", "PresenceUpdate",
                                  [](auto& r) { r.field("state", &PresenceUpdate::state); })
          .fields<RespondToGroupInvite>("respond_to_group_invite", "RespondToGroupInvite",
                                        [](auto& r) {
                                          // There is no name here: the handling adds the
                                          // connection's stage name, so a phone cannot answer an
                                          // invitation for another singer.
                                          r.field("request_id", &RespondToGroupInvite::request_id)
                                              .field("accept", &RespondToGroupInvite::accept);
                                        })
          .fields<ProceedWithPartialGroup>(
              "proceed_with_partial_group", "ProceedWithPartialGroup",
              [](auto& r) { r.field("request_id", &ProceedWithPartialGroup::request_id); })
          .fields<CreateBand>(
              "create_band", "CreateBand",
              [](auto& r) {
                // Read into a full message like the others, then left without effect by
                // handle_singer_message. The same holds for the other band messages, for
                // find_duets and for proceed_with_partial_group.
                r.field("name", &CreateBand::name).field("members", &CreateBand::members);
              })
          .fields<RespondToBandInvite>("respond_to_band_invite", "RespondToBandInvite",
                                       [](auto& r) {
                                         r.field("band_id", &RespondToBandInvite::band_id)
                                             .field("accept", &RespondToBandInvite::accept);
                                       })
          .fields<LeaveBand>("leave_band", "LeaveBand",
                             [](auto& r) { r.field("band_id", &LeaveBand::band_id); })
          .fields<FindDuets>("find_duets", "FindDuets",
                             [](auto& r) { r.field("friend_id", &FindDuets::friend_id); })
          .fields<ReorderMyQueue>("reorder_my_queue", "ReorderMyQueue",
                                  [](auto& r) {
                                    // The two ids are forwarded in the order given, as request_a
                                    // and request_b. The host gets the connection's own name, so
                                    // singer_name cannot point the change at another singer's
                                    // queue.
                                    r.field("request_a", &ReorderMyQueue::request_a)
                                        .field("request_b", &ReorderMyQueue::request_b)
                                        .field("singer_name", &ReorderMyQueue::singer_name,
                                               defaulted);
                                  })
          .fields<RenameSelf>("rename_self", "RenameSelf",
                              [](auto& r) { r.field("new_name", &RenameSelf::new_name); })
          .fields<SendMessageToHost>("send_message_to_host", "SendMessageToHost",
                                     [](auto& r) {
                                       using V = SendMessageToHost;
                                       // A blank singer_name stands for the sender. Another
                                       // singer's name makes the handling drop the message, except
                                       // at a kiosk for a name no phone has claimed. The remaining
                                       // fields reach the host unchanged.
                                       r.field("singer_name", &V::singer_name)
                                           .field("text", &V::text)
                                           .field("kind", &V::kind)
                                           .field("artist", &V::artist)
                                           .field("title", &V::title)
                                           .field("tip_amount", &V::tip_amount);
                                     })
          .fields<ReplyToHostMessage>("reply_to_host_message", "ReplyToHostMessage",
                                      [](auto& r) {
                                        using V = ReplyToHostMessage;
                                        // Has no kind, artist, title or tip: the handling sets the
                                        // kind to "reply" and leaves the others empty before both
                                        // message types go to the host as SingerMessageReceived.
                                        // The rule for singer_name is the same as for
                                        // send_message_to_host.
                                        r.field("singer_name", &V::singer_name)
                                            .field("reply_to_id", &V::reply_to_id)
                                            .field("text", &V::text);
                                      })
          // No phone sends the array form; refusing it keeps the accepted input small.
          .object_form_only();
  // Returning a reference is sound because the static table lives until the program ends.
  return v;
}

// The table for what the server sends. Type names and wire tags do not always agree:
// SingerRotation travels as rotation_update, SongCompletedNotice as song_completed and
// ShowGreeting as show_connected. Search for the tag, not the type, when following a message from
// the phone's side. Types from link:: are listed directly, so changing one of their members means
// changing its entry here too.
const json::Variants& json_variants(const ServerToSingerMessage*) {
  static const json::Variants v =
      json::internally_tagged<ServerToSingerMessage>("ServerToSingerMessage", "type")
          .fields<SingerRotation>("rotation_update", "RotationUpdate",
                                  [](auto& r) {
                                    using V = SingerRotation;
                                    // Snapshots replace one another on the channel, and a slow
                                    // phone may be handed the newest without those before it. A
                                    // field added here must therefore hold its full value and not
                                    // a change since the last snapshot.
                                    r.field("line", &V::line)
                                        .field("pause_queue", &V::pause_queue)
                                        .field("is_playing", &V::is_playing)
                                        .field("singer_queues", &V::singer_queues)
                                        .field("show_applause", &V::show_applause)
                                        .field("hidden_avatar_accounts", &V::hidden_avatar_accounts)
                                        .field("on_deck_message", &V::on_deck_message)
                                        .field("tip_methods", &V::tip_methods)
                                        .field("kj_name", &V::kj_name)
                                        .field("max_singers", &V::max_singers)
                                        .field("kj_tip_message", &V::kj_tip_message)
                                        .field("theme", &V::theme);
                                  })
          .fields<link::RequestConfirmed>("request_confirmed", "RequestConfirmed",
                                          [](auto& r) {
                                            using V = link::RequestConfirmed;
                                            r.field("singer_name", &V::singer_name)
                                                .field("request_id", &V::request_id)
                                                .field("slot", &V::slot);
                                          })
          .fields<link::RequestRejected>("request_rejected", "RequestRejected",
                                         [](auto& r) {
                                           // singer_name is the singer the request was for, which
                                           // at a kiosk may be a walk-up name. When the sender has
                                           // no outlet the refusal goes on the shared channel, and
                                           // this field then tells whose it is. reason is a text
                                           // ready to be shown, such as kHostAwayText.
                                           r.field("singer_name",
                                                   &link::RequestRejected::singer_name)
                                               .field("reason", &link::RequestRejected::reason);
                                         })
          .fields<link::PauseExpired>(
              "pause_expired", "PauseExpired",
              [](auto& r) { r.field("singer_name", &link::PauseExpired::singer_name); })
          .fields<SongUnavailable>(
              "song_unavailable", "SongUnavailable",
              [](auto& r) { r.field("song_title", &SongUnavailable::song_title); })
          .fields<link::LibraryResults>("library_results", "LibraryResults",
                                        [](auto& r) {
                                          using V = link::LibraryResults;
                                          // request_id has the same JSON name as in
                                          // browse_library, so a phone can pair a page with the
                                          // question it asked.
                                          r.field("request_id", &V::request_id)
                                              .field("songs", &V::songs)
                                              .field("total_count", &V::total_count)
                                              .field("page", &V::page)
                                              .field("has_more", &V::has_more);
                                        })
          .fields<link::SongPlaying>("song_playing", "SongPlaying",
                                     [](auto& r) {
                                       r.field("singer_name", &link::SongPlaying::singer_name)
                                           .field("song_title", &link::SongPlaying::song_title);
                                     })
          .unit<SongCompletedNotice>("song_completed")
          .fields<ShowGreeting>("show_connected", "ShowConnected",
                                [](auto& r) {
                                  using V = ShowGreeting;
                                  // The switch is spelled accepting_requests here but accepting in
                                  // requests_toggled, so a phone has to look up a different name
                                  // in each.
                                  r.field("show_name", &V::show_name)
                                      .field("accepting_requests", &V::accepting_requests)
                                      .field("venue_lat", &V::venue_lat)
                                      .field("venue_lng", &V::venue_lng)
                                      .field("show_code", &V::show_code);
                                })
          .fields<link::RequestsToggled>(
              "requests_toggled", "RequestsToggled",
              [](auto& r) { r.field("accepting", &link::RequestsToggled::accepting); })
          .fields<ShowEnded>(
              "show_ended", "ShowEnded",
              [](auto& r) {
                r.field("reason", &ShowEnded::reason).field("host_lost", &ShowEnded::host_lost);
              })
          .fields<PauseConfirmed>(
              "pause_confirmed", "PauseConfirmed",
              [](auto& r) { r.field("singer_name", &PauseConfirmed::singer_name); })
          .fields<RemovedFromQueue>("removed_from_queue", "RemovedFromQueue",
                                    [](auto& r) {
                                      r.field("singer_name", &RemovedFromQueue::singer_name)
                                          .field("reason", &RemovedFromQueue::reason);
                                    })
          .fields<ApplauseCount>("applause_count", "ApplauseCount",
                                 [](auto& r) { r.field("count", &ApplauseCount::count); })
          .fields<GroupInvite>("group_invite", "GroupInvite",
                               [](auto& r) {
                                 using V = GroupInvite;
                                 // request_id is what respond_to_group_invite carries back
                                 // together with accept. Two people appear here: requestor_name
                                 // and singer_name are separate fields and must not be swapped.
                                 r.field("request_id", &V::request_id)
                                     .field("song_title", &V::song_title)
                                     .field("requestor_name", &V::requestor_name)
                                     .field("singer_name", &V::singer_name);
                               })
          .fields<GroupProceedingWithoutYou>(
              "group_proceeding_without_you", "GroupProceedingWithoutYou",
              [](auto& r) { r.field("song_title", &GroupProceedingWithoutYou::song_title); })
          .fields<BandInvite>("band_invite", "BandInvite",
                              [](auto& r) {
                                // band_id is also the key in respond_to_band_invite and
                                // leave_band, both of which this server reads without acting on
                                // them.
                                r.field("band_id", &BandInvite::band_id)
                                    .field("band_name", &BandInvite::band_name)
                                    .field("creator_name", &BandInvite::creator_name);
                              })
          .fields<DuetSuggestions>(
              "duet_suggestions", "DuetSuggestions",
              [](auto& r) { r.field("suggestions", &DuetSuggestions::suggestions); })
          .fields<link::RenameResult>("rename_result", "RenameResult",
                                      [](auto& r) {
                                        using V = link::RenameResult;
                                        // The refusals made by rename fill in all four fields. A
                                        // phone registered as Ann that asks for a blank name gets
                                        // old_name Ann, an empty new_name, accepted false and the
                                        // text of kEmptyStageNameText.
                                        r.field("old_name", &V::old_name)
                                            .field("new_name", &V::new_name)
                                            .field("accepted", &V::accepted)
                                            .field("reason", &V::reason);
                                      })
          .fields<NameTaken>("name_taken", "NameTaken",
                             [](auto& r) { r.field("name", &NameTaken::name); })
          .fields<ClaimResult>("claim_result", "ClaimResult",
                               [](auto& r) {
                                 // request_claim carries just target_name; the server adds the
                                 // account the connection registered with before it forwards the
                                 // claim. The result names that account and the target again, so
                                 // it can be matched without a request id.
                                 r.field("account_id", &ClaimResult::account_id)
                                     .field("target_name", &ClaimResult::target_name)
                                     .field("accepted", &ClaimResult::accepted);
                               })
          .fields<link::CheckInResult>("check_in_result", "CheckInResult",
                                       [](auto& r) {
                                         using V = link::CheckInResult;
                                         // check_in itself has no fields, and the host receives
                                         // the connection's registered name with it. That name is
                                         // what singer_name can be compared with.
                                         r.field("singer_name", &V::singer_name)
                                             .field("accepted", &V::accepted)
                                             .field("slot", &V::slot)
                                             .field("message", &V::message);
                                       })
          .fields<ConnectionRejected>("connection_rejected", "ConnectionRejected",
                                      [](auto& r) {
                                        // turn_away fills singer_name with the singer the ban hit,
                                        // which need not be the receiver: when Ann's phone claims
                                        // the banned name Bob, the answer says Bob. A phone should
                                        // not take this field for its own stage name.
                                        r.field("singer_name", &ConnectionRejected::singer_name)
                                            .field("reason", &ConnectionRejected::reason);
                                      })
          .fields<DirectMessageFromHost>("direct_message_from_host", "DirectMessageFromHost",
                                         [](auto& r) {
                                           using V = DirectMessageFromHost;
                                           // message_id gives a phone the value to put into
                                           // reply_to_id when it answers; the handling passes that
                                           // value on to the host without looking it up.
                                           r.field("message_id", &V::message_id)
                                               .field("singer_name", &V::singer_name)
                                               .field("text", &V::text)
                                               .field("allow_reply", &V::allow_reply);
                                         })
          .fields<TipThankYou>("tip_thank_you", "TipThankYou",
                               [](auto& r) {
                                 r.field("singer_name", &TipThankYou::singer_name)
                                     .field("amount", &TipThankYou::amount);
                               })
          .fields<link::LanJoinUrl>("lan_join_url", "LanJoinUrl",
                                    [](auto& r) { r.field("url", &link::LanJoinUrl::url); })
          .object_form_only();
  return v;
}

// Returns either a message or an error, so the caller must test the result before using it.
// Success means the text had the shape of a known message and says nothing about whether the
// sender may do what it asks.
std::expected<SingerMessage, json::Error> parse_singer_message(std::string_view text) {
  return json::read<SingerMessage>(text, {.positions = json::Positions::text_only});
}

// Writes one frame's text through the table for ServerToSingerMessage. answer uses it for messages
// queued on a phone's own outlet, which holds finished text and not message objects.
std::string serialize_server_to_singer_message(const ServerToSingerMessage& message) {
  return json::write(message);
}

std::string_view server_to_singer_tag(const ServerToSingerMessage& message) {
  // The first pointer selects the table by its type; the second lets case_of find the alternative
  // the variant holds now. A ShowGreeting gives "show_connected". The text belongs to the table's
  // entry and not to the message.
  return json_variants(&message).case_of(&message).tag;
}

}  // namespace orv::server
