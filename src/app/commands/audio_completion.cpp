// What happens between singers, and how long every volume fade lasts. Not saved: each start of
// the application begins with "silence", 10 seconds and 3 seconds.
#include <algorithm>
#include <cmath>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/audio.hpp"
#include "app/player_channel.hpp"

namespace orv::app {

namespace {

// An unknown text, including one in different letter case, is not an error: it selects Silence, so
// a mode name this program does not know starts nothing between singers.
CompletionMode parse_completion_mode(const std::string& text) {
  if (text == "auto_crossfade_break") return CompletionMode::AutoCrossfadeBreak;
  if (text == "delay_then_auto_play") return CompletionMode::DelayThenAutoPlay;
  return CompletionMode::Silence;
}

}  // namespace

std::string completion_mode_text(std::uint8_t mode) {
  // The argument is a plain byte and may match no mode at all; such a value passes every case and
  // reaches the final return, as Silence does.
  switch (static_cast<CompletionMode>(mode)) {
    case CompletionMode::AutoCrossfadeBreak:
      return "auto_crossfade_break";
    case CompletionMode::DelayThenAutoPlay:
      return "delay_then_auto_play";
    case CompletionMode::Silence:
      break;
  }
  return "silence";
}

// The key "state" names the BreakTrackState here. audio_stop asks for the same type under
// "btState", because its own "state" is the AudioState.
void register_completion_setting_commands(CommandRegistry& registry) {
  registry.immediate(
      "get_completion_mode", {"state"}, [](CommandContext&, BreakTrackState& settings) -> Result {
        return completion_mode_text(static_cast<std::uint8_t>(settings.lock()->completion_mode));
      });
  registry.immediate("set_completion_mode", {"state"},
                     [](CommandContext& c, BreakTrackState& settings) -> Result {
                       // Read before the lock is taken, so fetching the argument does not hold up
                       // other users of the settings.
                       const auto mode = c.arg<std::string>("mode");
                       settings.lock()->completion_mode = parse_completion_mode(mode);
                       return nullptr;
                     });
  registry.immediate("get_auto_advance_delay", {"state"},
                     [](CommandContext&, BreakTrackState& settings) -> Result {
                       return settings.lock()->auto_advance_delay_secs;
                     });
  registry.immediate("set_auto_advance_delay", {"state"},
                     [](CommandContext& c, BreakTrackState& settings) -> Result {
                       const auto secs = c.arg<double>("delaySecs");
                       settings.lock()->auto_advance_delay_secs = secs;
                       return nullptr;
                     });
  registry.immediate("get_crossfade_secs", {"state"},
                     [](CommandContext&, BreakTrackState& settings) -> Result {
                       // The number is copied while the lock is held, which lasts until the end of
                       // this statement.
                       return settings.lock()->crossfade_secs;
                     });
  // The stored value lies between 0 and 30 seconds: 45 becomes 30, -2 becomes 0, and 2.5 stays as
  // it is. audio_stop relies on this when it takes anything above 0 as a fade and 0 as an
  // immediate stop. It reads the setting at each call, so a change counts from the next stop on.
  registry.immediate(
      "set_crossfade_secs", {"state"}, [](CommandContext& c, BreakTrackState& settings) -> Result {
        const auto secs = c.arg<double>("secs");
        // A value that is not a number would pass a clamp unchanged; it means no fade.
        settings.lock()->crossfade_secs = std::isnan(secs) ? 0.0 : std::clamp(secs, 0.0, 30.0);
        return nullptr;
      });
}

}  // namespace orv::app
