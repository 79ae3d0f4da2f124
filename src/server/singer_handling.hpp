#pragma once
// What the server does with one message a registered phone sent: refuse song requests that
// cannot be taken (telling the phone why), forward what the host must decide to the host
// peers, confirm pauses, and keep the per-singer applause counts. The host decides everything
// about the line; this only checks, forwards and answers.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/server_state.hpp"
#include "server/singer_message.hpp"

namespace orv::server {

// The refusal texts phones show.
inline constexpr std::string_view kNeedNameText =
    "Please enter your name before submitting a request.";
inline constexpr std::string_view kSongUnavailableText = "Song is unavailable for this show";
inline constexpr std::string_view kHostAwayText =
    "The host is not connected right now \u2014 please try again in a moment.";
inline constexpr std::string_view kNotAcceptingText =
    "The host is not accepting requests at this time.";
inline constexpr std::string_view kEmptyStageNameText = "Stage name can't be empty";
inline constexpr std::string_view kRenameHostAwayText = "Host is not connected";
// Most applause one singer's phones can send until the host resets the counts.
inline constexpr std::uint32_t kApplauseLimit = 10;

// Texts phones show when a message would act for someone else.
inline constexpr std::string_view kOwnNameOnlyText =
    "Requests can only be made under the name you joined with.";
inline constexpr std::string_view kNameOnAPhoneText =
    "That name belongs to a singer's phone \u2014 please send the request from that phone.";

// Who sent a message: the connection as it is registered.
struct SingerSender {
  std::string_view stage_name;  // the current registered name (never empty)
  std::optional<std::string> account_id;
  std::string_view device_key;  // the device id, or the connection id; empty when unknown
  // Whether the connection joined under a name and passed the ban check. One that opened by
  // browsing may only browse.
  bool joined = true;
  // Joined as "kiosk": a shared display that acts for whoever stands at it, so for any singer
  // whose name no phone holds.
  bool kiosk = false;
  std::string connection_id;  // empty: not a registered connection
  // The phone's own outlet for answers meant for it alone; none: they go on the singer channel.
  std::shared_ptr<ConnectionControl> outlet;
};

// Answers travel to the sender's outlet (refusals, its library pages through the host) or on the
// singer channel, forwards on the host channel; nothing is returned. A message naming a banned
// singer, or acting for a singer other than the sender's own, is refused.
void handle_singer_message(ServerState& state, const SingerSender& sender, SingerMessage message);

// A joined sender without an outlet: `stage_name` is the connection's current registered name
// (never empty), `account_id` the account it registered with.
inline void handle_singer_message(ServerState& state, const std::optional<std::string>& account_id,
                                  SingerMessage message, std::string_view stage_name) {
  handle_singer_message(state, SingerSender{.stage_name = stage_name, .account_id = account_id},
                        std::move(message));
}

// "\"{title}\" is not available at this show — the host has it on tonight's blocked list."
std::string blocked_song_text(std::string_view trimmed_title);

}  // namespace orv::server
