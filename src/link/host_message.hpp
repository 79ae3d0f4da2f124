#pragma once
// HostMessage: what a host peer (the host client, the phone remote page) sends to a show server.
// One message is one compact JSON object in one websocket text frame: `type` with the tag first,
// then every field in declared order, none left out, absent optionals as null. The reader also
// takes the tag anywhere among the keys and the array form ["tag", field0, field1, ...].
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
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

struct BanSinger {
  std::string singer_name;
  friend bool operator==(const BanSinger&, const BanSinger&) = default;
};

struct UnbanSinger {
  std::string singer_name;
  friend bool operator==(const UnbanSinger&, const UnbanSinger&) = default;
};

// The host's complete snapshot of what the show's other participants may see.
struct RotationUpdate {
  std::vector<LineSlotSingerView> line;
  std::vector<LineSlotSingerView> pause_queue;
  bool is_playing = false;
  bool is_break_playing = false;
  std::string current_break_track;
  bool show_applause = false;
  std::vector<std::string> hidden_avatar_accounts;  // ascending byte order, no repeats
  std::vector<std::string> taken_song_keys;         // ascending byte order, no repeats
  std::vector<std::string> blocked_song_keys;       // ascending byte order
  std::vector<SingerQueueEntryView> singer_queues;
  std::vector<HostSlotView> host_slots;
  std::string on_deck_message;
  std::vector<TipMethodView> tip_methods;
  std::string kj_name;
  std::uint8_t max_singers = 4;
  std::string kj_tip_message;
  std::string theme;
  friend bool operator==(const RotationUpdate&, const RotationUpdate&) = default;
};

struct SongPlaying {
  std::string singer_name;  // the turn's singers joined with " + "
  std::string song_title;
  friend bool operator==(const SongPlaying&, const SongPlaying&) = default;
};

struct SongCompleted {
  std::vector<std::string> singer_names;
  std::string artist;
  std::string title;
  std::uint32_t applause = 0;
  bool was_band = false;
  friend bool operator==(const SongCompleted&, const SongCompleted&) = default;
};

struct ApplauseTotal {
  std::uint32_t count = 0;
  friend bool operator==(const ApplauseTotal&, const ApplauseTotal&) = default;
};

struct RequestConfirmed {
  std::string singer_name;
  std::string request_id;
  std::uint32_t slot = 0;  // from 1; 0 when no slot of the line holds the request
  friend bool operator==(const RequestConfirmed&, const RequestConfirmed&) = default;
};

struct RequestRejected {
  std::string singer_name;
  std::string reason;
  friend bool operator==(const RequestRejected&, const RequestRejected&) = default;
};

struct PauseExpired {
  std::string singer_name;
  friend bool operator==(const PauseExpired&, const PauseExpired&) = default;
};

struct SingerRemoved {
  std::string singer_name;
  std::string reason;
  friend bool operator==(const SingerRemoved&, const SingerRemoved&) = default;
};

struct ReleaseNameClaim {
  std::string name;
  friend bool operator==(const ReleaseNameClaim&, const ReleaseNameClaim&) = default;
};

struct SendGroupInvites {
  std::string request_id;
  std::string song_title;
  std::string requestor_name;
  std::vector<std::string> member_names;  // the requester among them
  friend bool operator==(const SendGroupInvites&, const SendGroupInvites&) = default;
};

// The answer to a singer's catalog browse.
struct LibraryResults {
  std::string request_id;
  std::vector<SingerSongView> songs;
  std::int64_t total_count = 0;
  std::int64_t page = 0;
  bool has_more = false;
  friend bool operator==(const LibraryResults&, const LibraryResults&) = default;
};

struct RequestsToggled {
  bool accepting = false;
  friend bool operator==(const RequestsToggled&, const RequestsToggled&) = default;
};

struct RenameResult {
  std::string old_name;
  std::string new_name;
  bool accepted = false;
  std::string reason;
  friend bool operator==(const RenameResult&, const RenameResult&) = default;
};

struct ClaimVerdict {
  std::string account_id;
  std::string target_name;
  bool accepted = false;
  friend bool operator==(const ClaimVerdict&, const ClaimVerdict&) = default;
};

struct CheckInResult {
  std::string singer_name;
  bool accepted = false;
  std::uint32_t slot = 0;
  std::string message;
  friend bool operator==(const CheckInResult&, const CheckInResult&) = default;
};

struct SetBannedSingers {
  std::vector<BannedSingerView> banned;  // the whole list, in the order the bans were made
  friend bool operator==(const SetBannedSingers&, const SetBannedSingers&) = default;
};

struct DirectMessageToSinger {
  std::string message_id;  // "msg-" and a v4 UUID
  std::string singer_name;
  std::string text;
  bool allow_reply = false;
  friend bool operator==(const DirectMessageToSinger&, const DirectMessageToSinger&) = default;
};

struct BroadcastTipThankYou {
  std::string singer_name;
  std::string amount;  // the host's text, never parsed
  friend bool operator==(const BroadcastTipThankYou&, const BroadcastTipThankYou&) = default;
};

// The venue-network join address; null when there is none.
struct LanJoinUrl {
  std::optional<std::string> url;
  friend bool operator==(const LanJoinUrl&, const LanJoinUrl&) = default;
};

// In tag-table order: the alternative's index is the variant number.
using HostMessage =
    std::variant<BanSinger, UnbanSinger, RotationUpdate, SongPlaying, SongCompleted, ApplauseTotal,
                 RequestConfirmed, RequestRejected, PauseExpired, SingerRemoved, ReleaseNameClaim,
                 SendGroupInvites, LibraryResults, RequestsToggled, RemotePlay, RemoteStop,
                 RemoteNext, RemoteMoveSinger, RemoteRemove, RemoteTriggerSoundboard,
                 RemoteSearchSongs, RemoteSearchResults, RemoteAddSong, RemoteAddSinger,
                 RemoteDeleteSinger, RemotePlayBreak, RemoteStopBreak, RemoteSkipBreak,
                 RenameResult, ClaimVerdict, CheckInResult, SetBannedSingers, DirectMessageToSinger,
                 BroadcastTipThankYou, LanJoinUrl>;

const json::Variants& json_variants(const HostMessage*);

// Compact text of one message. Never fails: texts that are not well-formed UTF-8 are written
// with U+FFFD in place of each ill-formed sequence.
std::string serialize_host_message(const HostMessage& message);

// Reads one text frame. Failures found while the text is read (grammar, the tag, trailing
// characters) carry " at line L column C"; failures of the fields do not. Text that is not
// well-formed UTF-8 is refused wherever it stands, ignored keys and values included.
std::expected<HostMessage, json::Error> parse_host_message(std::string_view text);

// The tag of a message.
std::string_view host_message_tag(const HostMessage& message);

}  // namespace orv::link
