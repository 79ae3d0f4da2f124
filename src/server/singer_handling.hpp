#pragma once
// What the server does with one message a registered phone sent: refuse song requests that
// cannot be taken (telling the phone why), forward what the host must decide to the host
// peers, confirm pauses, and keep the per-singer applause counts. The host decides everything
// about the line; this only checks, forwards and answers.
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

// `stage_name` is the connection's current registered name (never empty); `account_id` the
// account it registered with. Answers travel on the singer channel, forwards on the host
// channel; nothing is returned.
void handle_singer_message(ServerState& state, const std::optional<std::string>& account_id,
                           SingerMessage message, std::string_view stage_name);

// "\"{title}\" is not available at this show — the host has it on tonight's blocked list."
std::string blocked_song_text(std::string_view trimmed_title);

}  // namespace orv::server
