#pragma once
// ServerToHostMessage: what a show server (the local server, the vendor's relay) sends to its
// host peers. Same framing and reading rules as HostMessage (host_message.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "link/remote_commands.hpp"
#include "link/views.hpp"

namespace orv::json {
class Variants;
}

namespace orv::link {

struct RotationUpdate;  // host_message.hpp

// The relay's ban list (the local server never sends it).
struct BannedSingers {
  std::vector<std::string> singers;
  friend bool operator==(const BannedSingers&, const BannedSingers&) = default;
};

// A singer's song request from a phone.
struct NewRequest {
  std::string singer_name;
  std::optional<std::string> account_id;  // only when the request is for the phone's own name
  std::int64_t song_id = 0;
  std::string artist;
  std::string title;
  std::uint32_t singer_count = 0;
  std::vector<std::string> singer_names;
  std::optional<std::string> band_name;
  friend bool operator==(const NewRequest&, const NewRequest&) = default;
};

struct RequestCancelled {
  std::string request_id;
  std::string singer_name;  // empty: no claim to own the request
  friend bool operator==(const RequestCancelled&, const RequestCancelled&) = default;
};

struct SingerConnected {
  std::string name;
  std::optional<std::string> account_id;
  friend bool operator==(const SingerConnected&, const SingerConnected&) = default;
};

struct ClaimRequested {
  std::string account_id;
  std::string account_name;
  std::string target_name;
  friend bool operator==(const ClaimRequested&, const ClaimRequested&) = default;
};

struct SingerDisconnected {
  std::string name;
  friend bool operator==(const SingerDisconnected&, const SingerDisconnected&) = default;
};

struct SingerPaused {
  std::string name;
  friend bool operator==(const SingerPaused&, const SingerPaused&) = default;
};

struct SingerUnpaused {
  std::string name;
  friend bool operator==(const SingerUnpaused&, const SingerUnpaused&) = default;
};

struct ApplauseReceived {
  friend bool operator==(const ApplauseReceived&, const ApplauseReceived&) = default;
};

struct CheckInRequested {
  std::string singer_name;
  friend bool operator==(const CheckInRequested&, const CheckInRequested&) = default;
};

struct SingerPresence {
  std::string singer_name;
  std::string state;  // "within" or "beyond" as phones report it; any text is passed on
  friend bool operator==(const SingerPresence&, const SingerPresence&) = default;
};

struct GroupInviteResponse {
  std::string request_id;
  std::string singer_name;
  bool accept = false;
  friend bool operator==(const GroupInviteResponse&, const GroupInviteResponse&) = default;
};

struct BrowseLibraryForwarded {
  std::string request_id;
  std::string singer_name;
  std::string query;
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  friend bool operator==(const BrowseLibraryForwarded&, const BrowseLibraryForwarded&) = default;
};

// From the relay only: its id of the host's show and the code singers join with.
struct ShowConnected {
  std::string show_id;
  std::optional<std::string> show_code;
  friend bool operator==(const ShowConnected&, const ShowConnected&) = default;
};

struct ReorderQueueRequested {
  std::string request_a;
  std::string request_b;
  std::string singer_name;
  friend bool operator==(const ReorderQueueRequested&, const ReorderQueueRequested&) = default;
};

struct SingerRenameRequested {
  std::string old_name;
  std::string new_name;
  friend bool operator==(const SingerRenameRequested&, const SingerRenameRequested&) = default;
};

// The part of the latest accepted rotation_update that host peers need.
struct RotationState {
  std::vector<LineSlotSingerView> line;
  std::vector<LineSlotSingerView> pause_queue;
  bool is_playing = false;
  bool is_break_playing = false;
  std::string current_break_track;
  std::vector<HostSlotView> host_slots;
  friend bool operator==(const RotationState&, const RotationState&) = default;
};

struct SingerIdentity {
  std::string name;
  std::optional<std::string> device_id;
  std::optional<std::string> account_id;
  friend bool operator==(const SingerIdentity&, const SingerIdentity&) = default;
};

struct SingerMessageReceived {
  std::string message_id;  // "msg-" and a v4 UUID, made by the show server
  std::string singer_name;
  std::string text;
  std::optional<std::string> kind;  // "reply", "tip", "buy_song", ... or null
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::string> tip_amount;
  std::optional<std::string> reply_to_id;
  friend bool operator==(const SingerMessageReceived&, const SingerMessageReceived&) = default;
};

// In tag-table order: the alternative's index is the variant number.
using ServerToHostMessage =
    std::variant<BannedSingers, NewRequest, RequestCancelled, SingerConnected, ClaimRequested,
                 SingerDisconnected, SingerPaused, SingerUnpaused, ApplauseReceived,
                 CheckInRequested, SingerPresence, GroupInviteResponse, BrowseLibraryForwarded,
                 ShowConnected, ReorderQueueRequested, RemotePlayRequested, RemoteStopRequested,
                 RemoteNextRequested, RemoteMoveSingerRequested, RemoteRemoveRequested,
                 RemoteTriggerSoundboardRequested, RemoteSearchSongsRequested, RemoteSearchResults,
                 RemoteAddSongRequested, RemoteAddSingerRequested, RemoteDeleteSingerRequested,
                 RemotePlayBreakRequested, RemoteStopBreakRequested, RemoteSkipBreakRequested,
                 SingerRenameRequested, RotationState, SingerIdentity, SingerMessageReceived>;

const json::Variants& json_variants(const ServerToHostMessage*);

// Compact text of one message; never fails (ill-formed UTF-8 is written as U+FFFD).
std::string serialize_server_to_host_message(const ServerToHostMessage& message);

// Reads one text frame, with the same rules and texts as parse_host_message.
std::expected<ServerToHostMessage, json::Error> parse_server_to_host_message(std::string_view text);

// An independent copy for each host peer a message fans out to. Messages own all their data,
// so this is a plain copy; it is named because the fan-out relies on that.
ServerToHostMessage clone_server_to_host_message(const ServerToHostMessage& message);

std::string_view server_to_host_tag(const ServerToHostMessage& message);

}  // namespace orv::link
