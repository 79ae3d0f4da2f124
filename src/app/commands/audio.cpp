// The karaoke audio commands of the player panel.
#include "app/commands/audio.hpp"

#include <filesystem>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/song_files.hpp"
#include "app/player_channel.hpp"
#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "core/log.hpp"
#include "playback/playback_publisher.hpp"
#include "playback/player.hpp"

namespace orv::app {

namespace {

constexpr const char* kAudioLog = "audio";

// Null means that the command was handed over, not that the player has carried it out.
Result sent(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nullptr;
}

// The setter family: one value, one command, null or the send error.
template <typename Value, typename Make>
void setter(CommandRegistry& registry, std::string name, std::string key, Make make) {
  // The key and the maker are captured by value, because the handler lives on in the registry
  // after this function has returned.
  registry.immediate(std::move(name), {"state"},
                     [key, make](CommandContext& c, AudioState& audio) -> Result {
                       const auto value = c.arg<Value>(key);
                       return sent(send_player_command(audio, make(value)));
                     });
}

// The karaoke device setting; its own connection, a failure only logged.
void store_output_device(DbStateCell* db, const std::optional<std::string>& device) {
  // Without a catalog the choice is not remembered, but the caller still switches the device.
  if (!db) {
    logf(kAudioLog, "the output device is not saved: there is no catalog");
    return;
  }
  // The path is copied and the state's lock released at the end of this statement, so the writing
  // below, on a connection of its own, does not keep others from the catalog state.
  const std::filesystem::path path = db->lock()->db_path;
  auto conn = catalog::open_connection(path);
  if (!conn) {
    logf(kAudioLog, "the output device is not saved: {}", conn.error().message);
    return;
  }
  // The settings table may not exist yet in this database, so it has to be ensured before the
  // write.
  if (auto table = catalog::ensure_app_settings_table(*conn); !table) {
    logf(kAudioLog, "the output device is not saved: {}", table.error());
    return;
  }
  // No device is stored as an empty text, so a reader of the setting cannot tell the two apart.
  if (auto written =
          catalog::write_app_setting(*conn, "karaoke_output_device", device.value_or(""));
      !written)
    logf(kAudioLog, "the output device is not saved: {}", written.error());
}

}  // namespace

// A name can be registered only once, so the three groups must not share one; a second
// registration would be refused and kept among the registry's refusals.
void register_playback_commands(CommandRegistry& registry) {
  register_audio_commands(registry);
  register_completion_setting_commands(registry);
  register_preview_commands(registry);
}

void register_audio_commands(CommandRegistry& registry) {
  registry.immediate(
      "audio_play_file", {"state"}, [](CommandContext& c, AudioState& audio) -> Result {
        const auto path = c.arg<std::string>("filePath");
        // The player's thread would wait for good on a FIFO or a device: refused here, by name,
        // without waiting on the file (the player refuses it too).
        if (auto regular = refuse_non_regular_song(path); !regular)
          return std::unexpected(std::move(regular.error()));
        return sent(send_player_command(
            audio, player::Play{PlayRequest{path, std::nullopt, 0.0, 0.0f, 1.0f, false}}));
      });
  registry.immediate("audio_pause", {"state"}, [](CommandContext&, AudioState& audio) -> Result {
    return sent(send_player_command(audio, player::Pause{}));
  });
  registry.immediate("audio_resume", {"state"}, [](CommandContext&, AudioState& audio) -> Result {
    return sent(send_player_command(audio, player::Resume{}));
  });
  registry.immediate(
      "audio_stop", {"state", "btState"},
      [](CommandContext&, AudioState& audio, BreakTrackState& break_track) -> Result {
        // The fade length is copied out and the lock released before anything is started. With 3.0
        // seconds the fade runs by itself and stops the player at its end; with 0 the stop is sent
        // straight away.
        const double secs = break_track.lock()->crossfade_secs;
        if (secs > 0.0) {
          spawn_fade_out_then_stop(audio, secs);
        } else {
          (void)send_player_command(audio, player::Stop{});
        }
        // Answered at once in both cases: a fade may still be running, and the outcome of the
        // direct send is not reported.
        return nullptr;
      });
  // Not made with `setter`, because it must also end the fades, which write the same volume.
  registry.immediate("audio_set_volume", {"state"},
                     [](CommandContext& c, AudioState& audio) -> Result {
                       const auto volume = c.arg<float>("volume");
                       // The operator's volume ends every running fade.
                       audio.fade_generation->fetch_add(1);
                       // Sent only after the fade generation has moved on; the other way round, a
                       // fade still running could overwrite the operator's value.
                       return sent(send_player_command(audio, player::SetVolume{volume}));
                     });
  // These setters leave the fade generation alone, so moving a vocals slider does not interrupt a
  // fade.
  setter<float>(registry, "audio_set_vocals_volume", "volume",
                [](float v) { return player::SetVocalsVolume{v}; });
  setter<float>(registry, "audio_set_vocals2_volume", "volume",
                [](float v) { return player::SetVocals2Volume{v}; });
  setter<float>(registry, "audio_set_pitch", "semitones",
                [](float v) { return player::SetPitch{v}; });
  setter<float>(registry, "audio_set_tempo", "tempo", [](float v) { return player::SetTempo{v}; });
  setter<double>(registry, "audio_seek", "position", [](double v) { return player::Seek{v}; });
  setter<bool>(registry, "audio_set_auto_advance", "enabled",
               [](bool v) { return player::SetAutoAdvance{v}; });

  registry.immediate("audio_list_output_devices", {"audioDevices"},
                     [](CommandContext&, AudioDevices* devices) -> Result {
                       // Created as an array on purpose: without devices the answer is then an
                       // empty list and not null.
                       nlohmann::ordered_json names = nlohmann::ordered_json::array();
                       // Both the state and the host inside it may be absent; either way the list
                       // stays empty and no error is raised.
                       if (devices && devices->host)
                         for (auto& name : playback::list_karaoke_output_devices(*devices->host))
                           names.push_back(std::move(name));
                       return names;
                     });
  registry.immediate("audio_set_output_device", {"state", "dbState"},
                     [](CommandContext& c, AudioState& audio, DbStateCell* db) -> Result {
                       const auto device = c.opt<std::string>("device");
                       // Saving comes first, but its failure is only logged, so a locked or
                       // missing catalog cannot keep the operator from changing the output. Only
                       // the send below decides the answer. A null device is saved as an empty
                       // text and sent on as no device.
                       store_output_device(db, device);
                       return sent(send_player_command(audio, player::SetOutputDevice{device}));
                     });

  registry.immediate("audio_get_info", {"state"}, [](CommandContext&, AudioState& audio) -> Result {
    // This makes the command more than a plain read: each request also acts on the CD+G player,
    // before the snapshot is taken.
    playback::seek_cdg_to_position(audio);
    return playback::to_json(playback::read_playback_info(audio));
  });
  registry.immediate("audio_get_cdg_frame", {"state"},
                     [](CommandContext&, AudioState& audio) -> Result {
                       // Without a CD+G player there is no picture, and the answer is null even if
                       // an earlier frame is still kept. The lock lasts only for this test, so it
                       // is free again when the rendering starts.
                       if (!audio.cdg_player.lock()->has_value()) return nullptr;
                       (void)playback::render_cdg_frame(audio);
                       // The answer is whatever frame is kept after the rendering, whose own
                       // result is ignored. It is copied under the lock, so a later rendering
                       // cannot change it while it is being returned.
                       const std::optional<std::string> frame = *audio.last_cdg_frame.lock();
                       if (!frame) return nullptr;
                       return *frame;
                     });
}

}  // namespace orv::app
