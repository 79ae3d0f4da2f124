/*
 * Announces the end of a song to the show servers and brings the applause count back to zero. The
 * full broadcast sends the completion, then the changed rotation, then the reset; the separate
 * reset command runs only the last step.
 */
#include "app/commands/line_completion.hpp"

#include "app/command_context.hpp"
#include "app/commands/singers_parts.hpp"

namespace orv::app {

// Takes the names and texts by value and moves them into the message, so a caller that is done
// with them can hand them over without copying.
void send_song_completed(LocalServerStateCell& server, std::vector<std::string> singer_names,
                         std::string artist, std::string title, std::uint32_t applause,
                         bool was_band) {
  send_to_show_servers(server, link::SongCompleted{std::move(singer_names), std::move(artist),
                                                   std::move(title), applause, was_band});
}

// The zero goes out twice, as an application event and as a message to the servers, so that both
// show the same count.
void broadcast_applause_reset(EventSink& events, LocalServerStateCell& server) {
  events.emit("applause-count", 0);
  send_to_show_servers(server, link::ApplauseTotal{0});
}

void broadcast_song_completed_body(EventSink& events, LineShowState& show,
                                   LocalServerStateCell& server,
                                   std::vector<std::string> singer_names, std::string artist,
                                   std::string title, std::uint32_t applause, bool was_band) {
  // Sent before the reset, so the song's final applause goes out ahead of the zero.
  send_song_completed(server, std::move(singer_names), std::move(artist), std::move(title),
                      applause, was_band);
  {
    // The lock covers only the rotation update and is released before the reset is emitted.
    auto locked = show.lock();
    push_rotation_update(server, *locked);
  }
  broadcast_applause_reset(events, server);
}

void register_line_completion_commands(CommandRegistry& registry) {
  registry.immediate(
      "broadcast_song_completed", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show, LocalServerStateCell& server) -> Result {
        auto names = c.arg<std::vector<std::string>>("singerNames");
        auto artist = c.arg<std::string>("artist");
        auto title = c.arg<std::string>("title");
        // An omitted applause counts as zero and an omitted band flag as false.
        const auto applause = c.opt<std::uint32_t>("applause").value_or(0);
        const auto was_band = c.opt<bool>("wasBand").value_or(false);
        broadcast_song_completed_body(c.events(), show, server, std::move(names), std::move(artist),
                                      std::move(title), applause, was_band);
        return nullptr;
      });

  registry.immediate("reset_applause", {"serverState"},
                     [](CommandContext& c, LocalServerStateCell& server) -> Result {
                       broadcast_applause_reset(c.events(), server);
                       return nullptr;
                     });
}

}  // namespace orv::app
