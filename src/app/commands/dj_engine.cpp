// Starting and stopping the DJ engine, and the devices it plays on.
#include <fmt/format.h>

#include "app/commands/dj.hpp"
#include "app/commands/dj_parts.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/dj_settings.hpp"
#include "core/text.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

// Stores the device and, when the engine runs, restarts it on the new devices. A failed restart
// is told to the interface as "dj-engine-error" and answered with `saved_text` and the reason.
Result store_and_restart(CommandContext& c, DjHostState& state, std::string_view key,
                         const std::optional<std::string>& device, std::string_view saved_text) {
  // The choice is stored before the engine is touched. If storing fails, the running engine is
  // left as it was; if the restart fails later, the choice stays stored, which is what
  // `saved_text` tells the operator.
  if (auto stored = upsert_app_setting(state.db(), key, device); !stored) {
    return std::unexpected(stored.error());
  }
  bool running = false;
  {
    // The running state is read in its own block so that the slot's lock is released before
    // stop_dj_engine and dj_engine_setup are called.
    auto slot = state.engine.lock_settled();
    running = slot->engine && engine_is_running(*slot->engine);
  }
  // With no running engine the call ends here: a choice of device does not start one.
  if (!running) return nullptr;
  // The old engine goes before the new one is set up, so a failed setup leaves no engine playing
  // on the former device. Unlike dj_stop, this function does not itself clear engine_wanted or
  // loaded_paths, since the stop is meant to be followed by a start.
  stop_dj_engine(state);
  auto restarted = dj_engine_setup(state);
  if (restarted) return nullptr;
  // The event carries the bare reason, while the answer puts `saved_text` in front of it; the
  // caller and whoever listens for the event both learn of the failure.
  ordered_json payload;
  payload["message"] = restarted.error();
  c.events().emit("dj-engine-error", payload);
  return std::unexpected(fmt::format("{}{}", saved_text, restarted.error()));
}

// No stored device is answered as null, not as an error.
Result device_setting(DjHostState& state, std::string_view key) {
  auto value = read_device_setting(state.db(), key);
  if (!value) return nullptr;
  return ordered_json(std::move(*value));
}

}  // namespace

void register_dj_engine_commands(CommandRegistry& registry) {
  registry.task("dj_start", "DJ start task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  // Set before the blocking work begins, so the wish for an engine is already on
                  // record while the setup runs and remains so if it fails.
                  state.engine_wanted.store(true);
                  return c.blocking([&]() -> Result {
                    auto engine = dj_engine_setup(state);
                    if (!engine) return std::unexpected(engine.error());
                    return nullptr;
                  });
                });

  // The wish is withdrawn before the engine is stopped, so code that reads engine_wanted during
  // the stop already finds it off. The paths of both decks are forgotten last.
  registry.immediate("dj_stop", {"state"}, [](CommandContext&, DjHostState& state) -> Result {
    state.engine_wanted.store(false);
    stop_dj_engine(state);
    *state.loaded_paths.lock() = show::DeckPaths{};
    return nullptr;
  });

  registry.immediate("dj_release_if_idle", {"state"},
                     [](CommandContext&, DjHostState& state) -> Result {
                       return ordered_json(dj_release_if_idle(state));
                     });

  registry.task("dj_set_output_device", "DJ device task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  // A call without a device passes an empty optional on to the setting; that is a
                  // valid choice here, not a missing argument.
                  const auto device = c.opt<std::string>("device");
                  return c.blocking([&]() -> Result {
                    return store_and_restart(
                        c, state, kDjOutputDeviceKey, device,
                        "Saved, but the DJ engine could not start on that device: ");
                  });
                });

  registry.task(
      "dj_set_cue_device", "DJ device task failed: {}", {"state"},
      [](CommandContext& c, DjHostState& state) -> Result {
        const auto device = c.opt<std::string>("device");
        return c.blocking([&]() -> Result {
          // Giving up the cue device skips the conflict check, as there is no name to compare.
          // Otherwise the name is held against the stored karaoke and output settings, and a
          // conflict is answered before anything is written or restarted.
          if (device) {
            const auto karaoke = read_device_setting(state.db(), kKaraokeOutputDeviceKey);
            const auto output = read_device_setting(state.db(), kDjOutputDeviceKey);
            if (cue_device_conflicts(*device, karaoke, output)) {
              return std::unexpected(fmt::format(
                  "\"{}\" is already the karaoke or Lullmix output — the headphone cue needs its "
                  "own device.",
                  echoed(*device)));
            }
          }
          return store_and_restart(c, state, kDjCueDeviceKey, device,
                                   "Saved, but the DJ engine could not start with that cue "
                                   "device: ");
        });
      });

  registry.task("dj_get_output_device", "DJ settings task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  return c.blocking([&] { return device_setting(state, kDjOutputDeviceKey); });
                });

  registry.task("dj_get_cue_device", "DJ settings task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  return c.blocking([&] { return device_setting(state, kDjCueDeviceKey); });
                });
}

// The one entry point the command table calls for the DJ area. A new group of DJ commands declared
// in dj_parts.hpp reaches the table by a line here.
void register_dj_commands(CommandRegistry& registry) {
  register_dj_engine_commands(registry);
  register_dj_deck_commands(registry);
  register_dj_audio_commands(registry);
  register_dj_track_commands(registry);
  register_dj_analysis_commands(registry);
  register_dj_grid_commands(registry);
  register_automix_commands(registry);
  register_lullmix_commands(registry);
}

}  // namespace orv::app
