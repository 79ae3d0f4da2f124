// The operator's hands on the decks and the mixer: each command posts one engine command after
// its own checks and never waits for the audio thread. Also the snapshot, the decks of the last
// session, the device list, beat sync and the crossfader autofade.
#include <fmt/format.h>

#include "app/commands/dj_parts.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/mixing_aids.hpp"
#include "app/player_channel.hpp"
#include "core/text.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;
namespace cmd = dj::cmd;

// Turns the interface's band name into the index SetEq and SetEqKill carry: 0 low, 1 mid, 2 high.
// The match is exact, so "Low" is refused with the name echoed in the error.
std::expected<std::uint8_t, std::string> parse_eq_band(const std::string& band) {
  if (band == "low") return 0;
  if (band == "mid") return 1;
  if (band == "high") return 2;
  return std::unexpected(fmt::format("unknown EQ band: {}", echoed(band)));
}

// Exact, case-sensitive match like the EQ bands; an unknown curve is an error rather than a fall
// back to one of the three.
std::expected<dj::CrossfaderCurve, std::string> parse_curve(const std::string& curve) {
  if (curve == "constant_power") return dj::CrossfaderCurve::ConstantPower;
  if (curve == "sharp") return dj::CrossfaderCurve::Sharp;
  if (curve == "linear") return dj::CrossfaderCurve::Linear;
  return std::unexpected(fmt::format("unknown crossfader curve: {}", echoed(curve)));
}

// Goes through NarrowF32, so a JSON number such as 1e39 arrives as infinity instead of failing
// here. A command that cannot take infinity has to test for it after this call, as
// dj_set_master_transform does.
float f32_arg(CommandContext& c, std::string_view key) {
  return c.arg<float, NarrowF32>(key);
}

// A deck command built from the arguments after `deck`.
template <typename Build>
void deck_command(CommandRegistry& registry, std::string name, Build build) {
  // The builder is copied into the handler, since it has to outlive this call and serve later
  // ones; a builder must therefore not capture references to locals.
  registry.immediate(std::move(name), {"state"},
                     [build](CommandContext& c, DjHostState& state) -> Result {
                       // The deck is taken before the builder runs, so `build` reads the arguments
                       // that follow it and must not take `deck` again.
                       const auto deck = c.arg<std::uint8_t>("deck");
                       dj::DeckCommand command = build(c);
                       return unit(dj_send_deck_command(state, deck, std::move(command)));
                     });
}

// A deck without a file becomes JSON null rather than an empty string, which keeps "no track"
// apart from a path.
ordered_json path_or_null(const std::optional<std::string>& p) {
  return p ? ordered_json(*p) : ordered_json(nullptr);
}

}  // namespace

void register_dj_deck_commands(CommandRegistry& registry) {
  registry.immediate("dj_play", {"state", "audio"},
                     [](CommandContext& c, DjHostState& state, AudioState& audio) -> Result {
                       const auto deck = c.arg<std::uint8_t>("deck");
                       // An audition outside the rotation gives way to the decks; a singer's track
                       // never does.
                       if (audio.skip_rotation.load())
                         (void)send_player_command(audio, player::Stop{});
                       // The outcome of stopping the player was dropped above, so the deck is told
                       // to play even when that stop could not be sent; the answer speaks for the
                       // deck alone.
                       return unit(dj_send_deck_command(state, deck, cmd::Play{}));
                     });
  deck_command(registry, "dj_pause",
               [](CommandContext&) -> dj::DeckCommand { return cmd::Pause{}; });
  // Written out instead of using deck_command because the remembered path has to go too. The path
  // is cleared after the engine command was accepted: if the post fails, the deck keeps its entry
  // in loaded_paths and the caller gets the error.
  registry.immediate("dj_unload", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
    const auto deck = c.arg<std::uint8_t>("deck");
    if (auto posted = dj_send_deck_command(state, deck, cmd::Unload{}); !posted) {
      return std::unexpected(posted.error());
    }
    (*state.loaded_paths.lock())[deck] = std::nullopt;
    return nullptr;
  });
  // The position stays a double, unlike the gains and rates. One hour in, at 3600 seconds, a
  // 32-bit float could only step by about 0.24 ms.
  deck_command(registry, "dj_seek", [](CommandContext& c) -> dj::DeckCommand {
    return cmd::Seek{c.arg<double>("positionSecs")};
  });
  deck_command(registry, "dj_set_rate", [](CommandContext& c) -> dj::DeckCommand {
    return cmd::SetRate{f32_arg(c, "rate")};
  });
  // One command for both the press and the release of the nudge, told apart by `active`.
  deck_command(registry, "dj_nudge", [](CommandContext& c) -> dj::DeckCommand {
    // Taken before `active` is looked at, so a release has to send an offset as well, although
    // NudgeRelease does not carry it.
    const float offset = f32_arg(c, "offset");
    if (!c.arg<bool>("active")) return cmd::NudgeRelease{};
    return cmd::Nudge{offset};
  });
  deck_command(registry, "dj_set_fader", [](CommandContext& c) -> dj::DeckCommand {
    return cmd::SetFader{f32_arg(c, "gain")};
  });
  deck_command(registry, "dj_set_keylock", [](CommandContext& c) -> dj::DeckCommand {
    return cmd::SetKeylock{c.arg<bool>("on")};
  });

  // The remaining argument is taken before the band's error is answered, which keeps the arguments
  // in their order whatever the band turns out to be. The band must be tested before `*band` is
  // read.
  registry.immediate("dj_set_eq", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
    const auto deck = c.arg<std::uint8_t>("deck");
    const auto band = parse_eq_band(c.arg<std::string>("band"));
    const float gain = f32_arg(c, "gainDb");
    if (!band) return std::unexpected(band.error());
    return unit(dj_send_deck_command(state, deck, cmd::SetEq{*band, gain}));
  });
  // Same order as dj_set_eq. The kill is a separate command with its own on/off flag, so it
  // carries no gain and does not overwrite the one set by dj_set_eq in the call.
  registry.immediate("dj_set_eq_kill", {"state"},
                     [](CommandContext& c, DjHostState& state) -> Result {
                       const auto deck = c.arg<std::uint8_t>("deck");
                       const auto band = parse_eq_band(c.arg<std::string>("band"));
                       const bool on = c.arg<bool>("on");
                       if (!band) return std::unexpected(band.error());
                       return unit(dj_send_deck_command(state, deck, cmd::SetEqKill{*band, on}));
                     });

  // Sends the deck's whole effect state in one command, so the thirteen values reach the engine
  // together and not as a series of partial changes. The interface must therefore send its current
  // value for the effects it is not touching; a new field in FxParams needs its line here and its
  // argument in the call.
  registry.immediate("dj_set_fx", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
    const auto deck = c.arg<std::uint8_t>("deck");
    dj::FxParams p;
    p.filter = f32_arg(c, "filter");
    p.filter_on = c.arg<bool>("filterOn");
    p.filter_wet = f32_arg(c, "filterWet");
    p.delay_wet = f32_arg(c, "delayWet");
    p.delay_beats = f32_arg(c, "delayBeats");
    p.delay_feedback = f32_arg(c, "delayFeedback");
    p.delay_on = c.arg<bool>("delayOn");
    p.reverb_wet = f32_arg(c, "reverbWet");
    p.reverb_size = f32_arg(c, "reverbSize");
    p.reverb_on = c.arg<bool>("reverbOn");
    p.flanger_wet = f32_arg(c, "flangerWet");
    p.flanger_depth = f32_arg(c, "flangerDepth");
    p.flanger_on = c.arg<bool>("flangerOn");
    return unit(dj_send_deck_command(state, deck, cmd::SetFx{p}));
  });

  registry.immediate("dj_set_crossfader", {"state"},
                     [](CommandContext& c, DjHostState& state) -> Result {
                       const float value = f32_arg(c, "value");
                       // The operator's hand wins over a running autofade, engine or not.
                       state.crossfader_fade_generation.fetch_add(1);
                       return unit(dj_send_command(state, cmd::SetCrossfader{value}));
                     });
  // Leaves crossfader_fade_generation alone, unlike dj_set_crossfader: choosing another curve does
  // not count as the operator's hand on the fader.
  registry.immediate("dj_set_crossfader_curve", {"state"},
                     [](CommandContext& c, DjHostState& state) -> Result {
                       const auto curve = parse_curve(c.arg<std::string>("curve"));
                       if (!curve) return std::unexpected(curve.error());
                       return unit(dj_send_command(state, cmd::SetCrossfaderCurve{*curve}));
                     });
  registry.immediate("dj_set_master_gain", {"state"},
                     [](CommandContext& c, DjHostState& state) -> Result {
                       const float gain = f32_arg(c, "gain");
                       // The operator's gain ends a running fade-out, which then has nothing to put
                       // back.
                       {
                         // The lock is held while the generation moves and the stored gain is
                         // dropped, so other code taking this lock finds both changes or neither.
                         // It is let go before the gain is posted, which keeps the engine call
                         // outside it.
                         auto restore = state.master_fade_restore.lock();
                         state.master_fade_generation.fetch_add(1);
                         restore->reset();
                       }
                       return unit(dj_send_command(state, cmd::SetMasterGain{gain}));
                     });
  // Tempo and pitch travel in one command, so a change of both is a single step for the engine.
  registry.immediate("dj_set_master_transform", {"state"},
                     [](CommandContext& c, DjHostState& state) -> Result {
                       const float rate = f32_arg(c, "rate");
                       const float pitch = f32_arg(c, "pitch");
                       // NarrowF32 lets an out-of-range number through as infinity: a rate of 1e39
                       // ends here, with this text, before anything is posted.
                       if (!std::isfinite(rate) || !std::isfinite(pitch)) {
                         return std::unexpected("Tempo and pitch must be finite");
                       }
                       return unit(dj_send_command(state, cmd::SetMasterTransform{rate, pitch}));
                     });
  // Does not go through dj_send_deck_command, because it needs the engine itself to read the cue's
  // state before it posts. The checks run from the argument to the engine to the device, and the
  // first to fail gives the answer.
  registry.immediate(
      "dj_set_cue_enabled", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
        const auto deck = c.arg<std::uint8_t>("deck");
        const bool on = c.arg<bool>("on");
        if (deck > 1) return std::unexpected(invalid_deck_text(deck));
        auto engine = dj_engine_handle(state);
        if (!engine) return std::unexpected(engine.error());
        // Asks whether a cue device is configured, not whether its output is active; `active` is
        // what dj_aux_push asks for before it sends sound there.
        if (!dj::engine_read_snapshot(**engine).cue.configured) {
          return std::unexpected(
              "No cue device configured — the cue needs its own output, separate from the karaoke "
              "and Lullmix devices (Settings → Headphone Cue Output)");
        }
        // Posted through the handle the snapshot was read from, so the check and the command
        // concern the same engine.
        if (auto posted = dj::engine_push_command(**engine, cmd::SetCueEnabled{deck, on});
            !posted) {
          return std::unexpected(dj::display(posted.error()));
        }
        return nullptr;
      });
  registry.immediate("dj_set_cue_blend", {"state"},
                     [](CommandContext& c, DjHostState& state) -> Result {
                       const float value = f32_arg(c, "value");
                       return unit(dj_send_command(state, cmd::SetCueBlend{value}));
                     });

  // Answers null when there is no engine or it is not running, so the interface can ask at any
  // moment without getting an error.
  registry.immediate("dj_get_snapshot", {"state"},
                     [](CommandContext&, DjHostState& state) -> Result {
                       std::optional<dj::EngineSnapshot> snapshot;
                       {
                         // The slot stays locked while the snapshot is read, so the engine cannot
                         // be replaced in it midway. The copy is turned into JSON after the lock
                         // is released, which keeps the hold short.
                         auto slot = state.engine.lock();
                         if (slot->engine && engine_is_running(*slot->engine)) {
                           snapshot = dj::engine_read_snapshot(*slot->engine);
                         }
                       }
                       if (!snapshot) return nullptr;
                       return dj::to_json(*snapshot);
                     });
  // Hands over the last session's decks once. The exchange takes the paths and leaves the slot
  // empty under one lock, so of two callers just one gets them; a later call gets [null, null],
  // the same answer as when nothing was restored.
  registry.immediate("dj_get_restored_deck_paths", {"state"},
                     [](CommandContext&, DjHostState& state) -> Result {
                       std::optional<show::DeckPaths> restored;
                       {
                         auto slot = state.restored_deck_paths.lock();
                         restored = std::exchange(*slot, std::nullopt);
                       }
                       const show::DeckPaths paths = restored.value_or(show::DeckPaths{});
                       return ordered_json::array({path_or_null(paths[0]), path_or_null(paths[1])});
                     });
  // Asks the audio host and not the engine, so the list can be had while the engine is stopped.
  registry.immediate("dj_list_output_devices", {"state"},
                     [](CommandContext&, DjHostState& state) -> Result {
                       ordered_json out = ordered_json::array();
                       for (auto& name : dj::engine_output_devices(*state.audio_host()))
                         out.push_back(name);
                       return out;
                     });

  // The deck is checked before the engine is looked up, so a wrong deck number is told as such
  // even with the engine stopped. The result of the sync is sent back as JSON, not just a bare
  // success.
  registry.immediate("dj_sync", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
    const auto deck = c.arg<std::uint8_t>("deck");
    if (deck > 1) return std::unexpected(invalid_deck_text(deck));
    auto engine = dj_engine_handle(state);
    if (!engine) return std::unexpected(engine.error());
    auto synced = sync_deck_to_master(**engine, deck);
    if (!synced) return std::unexpected(synced.error());
    return to_json(*synced);
  });
  registry.immediate("dj_autofade", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
    const auto secs = c.arg<double>("fadeSecs");
    return unit(dj_autofade(state, secs));
  });
}

}  // namespace orv::app
