#pragma once
// The singer link: what a phone (or a kiosk display) sends on "/singer", and what the server
// sends back. One message is one JSON object in one websocket text frame, its tag in `type`.
// Messages to phones are written compactly with every field present in declared order (absent
// optionals as null); messages from phones are read strictly (see parse_singer_message).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "link/host_message.hpp"
#include "link/views.hpp"

namespace orv::json {
class Variants;
}

namespace orv::server {

// ---- phone to server ----

struct BrowseLibrary {
  std::string query;
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::string request_id;
  friend bool operator==(const BrowseLibrary&, const BrowseLibrary&) = default;
};

struct SubmitRequest {
  std::int64_t song_id = 0;
  std::string artist;
  std::string title;
  std::string singer_name;
  std::uint32_t singer_count = 0;
  std::vector<std::string> singer_names;
  std::optional<std::string> band_name;
  friend bool operator==(const SubmitRequest&, const SubmitRequest&) = default;
};

struct CancelRequest {
  std::string request_id;
  std::string singer_name;
  friend bool operator==(const CancelRequest&, const CancelRequest&) = default;
};

struct PauseSelf {
  friend bool operator==(const PauseSelf&, const PauseSelf&) = default;
};
struct UnpauseSelf {
  friend bool operator==(const UnpauseSelf&, const UnpauseSelf&) = default;
};
struct SendApplause {
  friend bool operator==(const SendApplause&, const SendApplause&) = default;
};

// The phone's identity; its first message.
struct ConnectToShow {
  std::string name;
  std::string device_id;
  std::optional<std::string> account_id;
  friend bool operator==(const ConnectToShow&, const ConnectToShow&) = default;
};

struct RequestClaim {
  std::string target_name;
  friend bool operator==(const RequestClaim&, const RequestClaim&) = default;
};

struct CheckIn {
  friend bool operator==(const CheckIn&, const CheckIn&) = default;
};

struct PresenceUpdate {
  std::string state;
  friend bool operator==(const PresenceUpdate&, const PresenceUpdate&) = default;
};

struct RespondToGroupInvite {
  std::string request_id;
  bool accept = false;
  friend bool operator==(const RespondToGroupInvite&, const RespondToGroupInvite&) = default;
};

struct ProceedWithPartialGroup {
  std::string request_id;
  friend bool operator==(const ProceedWithPartialGroup&, const ProceedWithPartialGroup&) = default;
};

struct CreateBand {
  std::string name;
  std::vector<std::string> members;
  friend bool operator==(const CreateBand&, const CreateBand&) = default;
};

struct RespondToBandInvite {
  std::string band_id;
  bool accept = false;
  friend bool operator==(const RespondToBandInvite&, const RespondToBandInvite&) = default;
};

struct LeaveBand {
  std::string band_id;
  friend bool operator==(const LeaveBand&, const LeaveBand&) = default;
};

struct FindDuets {
  std::string friend_id;
  friend bool operator==(const FindDuets&, const FindDuets&) = default;
};

struct ReorderMyQueue {
  std::string request_a;
  std::string request_b;
  std::string singer_name;
  friend bool operator==(const ReorderMyQueue&, const ReorderMyQueue&) = default;
};

struct RenameSelf {
  std::string new_name;
  friend bool operator==(const RenameSelf&, const RenameSelf&) = default;
};

struct SendMessageToHost {
  std::string singer_name;
  std::string text;
  std::optional<std::string> kind;
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::string> tip_amount;
  friend bool operator==(const SendMessageToHost&, const SendMessageToHost&) = default;
};

struct ReplyToHostMessage {
  std::string singer_name;
  std::string reply_to_id;
  std::string text;
  friend bool operator==(const ReplyToHostMessage&, const ReplyToHostMessage&) = default;
};

// In tag-table order: the alternative's index is the kind's number.
using SingerMessage =
    std::variant<BrowseLibrary, SubmitRequest, CancelRequest, PauseSelf, UnpauseSelf, SendApplause,
                 ConnectToShow, RequestClaim, CheckIn, PresenceUpdate, RespondToGroupInvite,
                 ProceedWithPartialGroup, CreateBand, RespondToBandInvite, LeaveBand, FindDuets,
                 ReorderMyQueue, RenameSelf, SendMessageToHost, ReplyToHostMessage>;

// ---- server to phone ----

// The line and the show's settings as phones show them.
struct SingerRotation {
  std::vector<link::LineSlotSingerView> line;
  std::vector<link::LineSlotSingerView> pause_queue;
  bool is_playing = false;
  std::vector<link::SingerQueueEntryView> singer_queues;
  bool show_applause = false;
  std::vector<std::string> hidden_avatar_accounts;
  std::string on_deck_message;
  std::vector<link::TipMethodView> tip_methods;
  std::string kj_name;
  std::uint8_t max_singers = 0;
  std::string kj_tip_message;
  std::string theme;
  friend bool operator==(const SingerRotation&, const SingerRotation&) = default;
};

struct SongUnavailable {
  std::string song_title;
  friend bool operator==(const SongUnavailable&, const SongUnavailable&) = default;
};

struct SongCompletedNotice {
  friend bool operator==(const SongCompletedNotice&, const SongCompletedNotice&) = default;
};

// The greeting of a phone that has joined.
struct ShowGreeting {
  std::string show_name;
  bool accepting_requests = false;
  std::optional<double> venue_lat;
  std::optional<double> venue_lng;
  std::optional<std::string> show_code;
  friend bool operator==(const ShowGreeting&, const ShowGreeting&) = default;
};

struct ShowEnded {
  std::string reason;
  bool host_lost = false;
  friend bool operator==(const ShowEnded&, const ShowEnded&) = default;
};

struct PauseConfirmed {
  std::string singer_name;
  friend bool operator==(const PauseConfirmed&, const PauseConfirmed&) = default;
};

struct RemovedFromQueue {
  std::string singer_name;
  std::string reason;
  friend bool operator==(const RemovedFromQueue&, const RemovedFromQueue&) = default;
};

struct ApplauseCount {
  std::uint32_t count = 0;
  friend bool operator==(const ApplauseCount&, const ApplauseCount&) = default;
};

struct GroupInvite {
  std::string request_id;
  std::string song_title;
  std::string requestor_name;
  std::string singer_name;
  friend bool operator==(const GroupInvite&, const GroupInvite&) = default;
};

struct GroupProceedingWithoutYou {
  std::string song_title;
  friend bool operator==(const GroupProceedingWithoutYou&,
                         const GroupProceedingWithoutYou&) = default;
};

struct BandInvite {
  std::string band_id;
  std::string band_name;
  std::string creator_name;
  friend bool operator==(const BandInvite&, const BandInvite&) = default;
};

struct DuetSuggestions {
  std::vector<link::SingerSongView> suggestions;
  friend bool operator==(const DuetSuggestions&, const DuetSuggestions&) = default;
};

struct NameTaken {
  std::string name;
  friend bool operator==(const NameTaken&, const NameTaken&) = default;
};

struct ClaimResult {
  std::string account_id;
  std::string target_name;
  bool accepted = false;
  friend bool operator==(const ClaimResult&, const ClaimResult&) = default;
};

struct ConnectionRejected {
  std::optional<std::string> singer_name;
  std::string reason;
  friend bool operator==(const ConnectionRejected&, const ConnectionRejected&) = default;
};

struct DirectMessageFromHost {
  std::string message_id;
  std::string singer_name;
  std::string text;
  bool allow_reply = false;
  friend bool operator==(const DirectMessageFromHost&, const DirectMessageFromHost&) = default;
};

struct TipThankYou {
  std::string singer_name;
  std::string amount;
  friend bool operator==(const TipThankYou&, const TipThankYou&) = default;
};

// In tag-table order. Kinds whose fields are those of a host-link message share its type.
using ServerToSingerMessage =
    std::variant<SingerRotation, link::RequestConfirmed, link::RequestRejected, link::PauseExpired,
                 SongUnavailable, link::LibraryResults, link::SongPlaying, SongCompletedNotice,
                 ShowGreeting, link::RequestsToggled, ShowEnded, PauseConfirmed, RemovedFromQueue,
                 ApplauseCount, GroupInvite, GroupProceedingWithoutYou, BandInvite, DuetSuggestions,
                 link::RenameResult, NameTaken, ClaimResult, link::CheckInResult,
                 ConnectionRejected, DirectMessageFromHost, TipThankYou, link::LanJoinUrl>;

const json::Variants& json_variants(const SingerMessage*);
const json::Variants& json_variants(const ServerToSingerMessage*);

// Reads one text frame from a phone. Only the object form is taken; unknown members are
// ignored, a member given twice, a missing required field or a value of the wrong JSON form
// refuses the whole message. The error is for diagnosis only; it never reaches the phone.
std::expected<SingerMessage, json::Error> parse_singer_message(std::string_view text);

// Compact text of one message to phones. Never fails.
std::string serialize_server_to_singer_message(const ServerToSingerMessage& message);

std::string_view server_to_singer_tag(const ServerToSingerMessage& message);

}  // namespace orv::server
