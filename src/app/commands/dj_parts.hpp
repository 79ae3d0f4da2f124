#pragma once
// Pieces the DJ command files share.
#include "app/command_context.hpp"
#include "app/command_registry.hpp"
#include "core/json/decoder.hpp"
#include "core/json/value.hpp"

namespace orv::app {

// A 32-bit number narrowed from whatever the JSON number is: beyond the 32-bit range it becomes
// infinite, which the commands that care refuse with their own text.
struct NarrowF32 {
  static bool read(const json::Value& v, float& out, json::Decoder& d) {
    if (!v.is_number()) return d.invalid_type(v, "f32");
    out = static_cast<float>(v.as_double());
    return true;
  }
};

// The unit result, or the error text.
inline Result unit(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return nullptr;
}

void register_dj_engine_commands(CommandRegistry& registry);
void register_dj_deck_commands(CommandRegistry& registry);
void register_dj_audio_commands(CommandRegistry& registry);
void register_dj_track_commands(CommandRegistry& registry);
void register_dj_analysis_commands(CommandRegistry& registry);
void register_dj_grid_commands(CommandRegistry& registry);
void register_automix_commands(CommandRegistry& registry);
void register_lullmix_commands(CommandRegistry& registry);

}  // namespace orv::app
