// The small commands around the show as a whole: the duplicate policy, messages from the host
// to one singer, tip thanks, and starting a fresh show.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/player_channel.hpp"
#include "core/text.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "rotation/performed_log.hpp"
#include "server/local_server.hpp"
#include "show/session_file.hpp"
#include "show/song_caches.hpp"

namespace orv::app {

namespace {

constexpr std::uint32_t kDefaultCooldownMinutes = 120;

std::optional<rotation::DuplicatePolicy> parse_policy(const std::string& mode,
                                                      std::optional<std::uint32_t> minutes) {
  if (mode == "off") return rotation::DuplicatePolicy::off();
  if (mode == "session") return rotation::DuplicatePolicy::session_ban();
  if (mode == "cooldown") {
    const std::uint32_t m = minutes.value_or(kDefaultCooldownMinutes);
    return rotation::DuplicatePolicy::cooldown(m == 0 ? 1 : m);
  }
  return std::nullopt;
}

// The fresh show's snapshot and an empty ban list on each host link, in that order per link.
void announce_fresh_show(LocalServerStateCell& server, const show::LineShow& show) {
  auto links = server.lock();
  for (const auto* link : {&links->lan_client, &links->cloud_client}) {
    if (!*link) continue;
    (*link)->queue(hostlink::build_rotation_update(show));
    (*link)->queue(link::SetBannedSingers{});
  }
}

}  // namespace

void register_session_commands(CommandRegistry& registry) {
  registry.immediate(
      "set_duplicate_policy", {"state"}, [](CommandContext& c, LineShowState& show_cell) -> Result {
        const auto mode = c.arg<std::string>("mode");
        const auto minutes = c.opt<std::uint32_t>("minutes");
        const auto policy = parse_policy(mode, minutes);
        if (!policy)
          return std::unexpected(fmt::format("Unknown duplicate policy mode: {}", echoed(mode)));
        show_cell.lock()->duplicate_policy = *policy;
        return nullptr;
      });

  registry.immediate("send_direct_message_cmd", {"serverState"},
                     [](CommandContext& c, LocalServerStateCell& server) -> Result {
                       const auto name = c.arg<std::string>("singerName");
                       const auto text = c.arg<std::string>("text");
                       const bool allow_reply = c.opt<bool>("allowReply").value_or(true);
                       send_to_show_servers(
                           server, link::DirectMessageToSinger{"msg-" + Uuid::v4().str(), name,
                                                               text, allow_reply});
                       return nullptr;
                     });

  registry.dispatcher("broadcast_tip_thank_you_cmd", {"serverState"},
                      [](CommandContext& c, LocalServerStateCell& server) -> Result {
                        const auto name = c.arg<std::string>("singerName");
                        const auto amount = c.arg<std::string>("amount");
                        send_to_show_servers(server, link::BroadcastTipThankYou{name, amount});
                        return nullptr;
                      });

  registry.immediate(
      "reset_session",
      {"state", "songFiles", "pendingRequests", "resumeState", "serverState", "audio", "dbState",
       "generation", "btState", "sessionFile"},
      [](CommandContext& c, LineShowState& show_cell, SongFilesState& files,
         PendingRequestsState& pending, ResumableTurnState& resume, LocalServerStateCell& server,
         AudioState& audio, DbStateCell& db, SessionGenerationState& generation,
         BreakTrackState& break_track, show::SessionFile* file) -> Result {
        // A fade that is running must not start the old show's song after the reset,
        // so fades end before the player is stopped.
        audio.fade_generation->fetch_add(1);
        (void)send_player_command(audio, player::Stop{});
        {
          auto show = show_cell.lock();
          // Raised under the show's lock, together with the replacement: an autosave
          // that copied the old show can then never write it after this point.
          generation.raise();
          *show = show::reset_line_show(*show);
          files.lock()->clear();
          if (auto labels = show::song_label_cache().lock(); labels->has_value())
            (*labels)->clear();
          announce_fresh_show(server, *show);
        }
        pending.lock()->clear();
        resume.lock()->reset();
        // A hold on auto-advance names a completed turn of the old show's count,
        // which the new show's count starts over from.
        break_track.lock()->auto_advance_held_at.reset();
        c.events().emit("session-reset", nullptr);

        const std::filesystem::path db_path = db.lock()->db_path;
        if (file) {
          file->remove();  // ordered with the autosave's writes
        } else {
          std::error_code ec;
          std::filesystem::remove(show::session_file_path(db_path), ec);
        }
        return nullptr;
      });
}

}  // namespace orv::app
