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

namespace orv::server {

namespace {

std::string new_message_id() {
  return "msg-" + Uuid::v4().str();
}

void reject_request(ServerState& state, std::string name, std::string_view reason) {
  state.publish_to_singers(link::RequestRejected{std::move(name), std::string(reason)});
}

void submit(ServerState& state, const std::optional<std::string>& account_id, SubmitRequest m,
            std::string_view stage_name) {
  std::string name(trim_unicode(m.singer_name));
  if (name.empty()) name = std::string(trim_unicode(stage_name));
  if (name.empty()) return reject_request(state, std::move(name), kNeedNameText);

  bool blocked_id = false;
  {
    std::shared_lock lock(state.blocked_ids_mutex);
    blocked_id = state.blocked_song_ids.contains(m.song_id);
  }
  if (blocked_id) return reject_request(state, std::move(name), kSongUnavailableText);
  if (!state.host_connected()) return reject_request(state, std::move(name), kHostAwayText);
  if (!state.accepting_requests.load())
    return reject_request(state, std::move(name), kNotAcceptingText);

  const std::string_view title = trim_unicode(m.title);
  if (!title.empty()) {
    const std::string key = song_key(m.artist, m.title);
    bool blocked_key = false;
    {
      std::shared_lock lock(state.blocked_keys_mutex);
      blocked_key = state.blocked_song_keys.contains(key);
    }
    if (blocked_key) return reject_request(state, std::move(name), blocked_song_text(title));
  }

  std::optional<std::string> account;
  if (account_id && ascii_iequals(name, stage_name)) account = account_id;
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

void rename(ServerState& state, RenameSelf m, std::string_view stage_name) {
  std::string new_name(trim_unicode(m.new_name));
  auto refuse = [&](std::string_view reason) {
    state.publish_to_singers(link::RenameResult{std::string(stage_name), std::move(new_name), false,
                                                std::string(reason)});
  };
  if (new_name.empty()) return refuse(kEmptyStageNameText);
  if (!state.host_connected()) return refuse(kRenameHostAwayText);
  state.publish_to_hosts(link::SingerRenameRequested{std::string(stage_name), std::move(new_name)});
}

void applaud(ServerState& state, std::string_view stage_name) {
  const std::string key = claim_key(stage_name);
  {
    std::lock_guard lock(state.applause_mutex);
    std::uint32_t& count = state.applause_counts[key];
    if (count >= kApplauseLimit) return;
    ++count;
  }
  state.publish_to_hosts(link::ApplauseReceived{});
}

// The phone's own name when it gave one, else the connection's.
std::string sender_name(const std::string& given, std::string_view stage_name) {
  return trim_unicode(given).empty() ? std::string(stage_name) : given;
}

}  // namespace

std::string blocked_song_text(std::string_view trimmed_title) {
  return fmt::format(
      "\"{}\" is not available at this show \u2014 the host has it on tonight's blocked list.",
      trimmed_title);
}

void handle_singer_message(ServerState& state, const std::optional<std::string>& account_id,
                           SingerMessage message, std::string_view stage_name) {
  const std::string S(stage_name);
  std::visit(
      [&](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, BrowseLibrary>) {
          state.publish_to_hosts(link::BrowseLibraryForwarded{
              .request_id = std::move(m.request_id),
              .singer_name = S,
              .query = std::move(m.query),
              .page = std::clamp<std::int64_t>(m.page, 1, 1'000'000),
              .page_size = std::clamp<std::int64_t>(m.page_size, 1, 100),
          });
        } else if constexpr (std::is_same_v<M, SubmitRequest>) {
          submit(state, account_id, std::move(m), stage_name);
        } else if constexpr (std::is_same_v<M, CancelRequest>) {
          std::string name(trim_unicode(S));
          if (name.empty()) return;
          state.publish_to_hosts(link::RequestCancelled{std::move(m.request_id), std::move(name)});
        } else if constexpr (std::is_same_v<M, PauseSelf>) {
          state.publish_to_hosts(link::SingerPaused{S});
          state.publish_to_singers(PauseConfirmed{S});
        } else if constexpr (std::is_same_v<M, UnpauseSelf>) {
          state.publish_to_hosts(link::SingerUnpaused{S});
        } else if constexpr (std::is_same_v<M, SendApplause>) {
          applaud(state, S);
        } else if constexpr (std::is_same_v<M, RequestClaim>) {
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
          rename(state, std::move(m), stage_name);
        } else if constexpr (std::is_same_v<M, SendMessageToHost>) {
          state.publish_to_hosts(link::SingerMessageReceived{
              .message_id = new_message_id(),
              .singer_name = sender_name(m.singer_name, stage_name),
              .text = std::move(m.text),
              .kind = std::move(m.kind),
              .artist = std::move(m.artist),
              .title = std::move(m.title),
              .tip_amount = std::move(m.tip_amount),
              .reply_to_id = std::nullopt,
          });
        } else if constexpr (std::is_same_v<M, ReplyToHostMessage>) {
          state.publish_to_hosts(link::SingerMessageReceived{
              .message_id = new_message_id(),
              .singer_name = sender_name(m.singer_name, stage_name),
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
