#pragma once
// The DJ side's settings in the `app_settings` table: which devices carry the DJ master and the
// headphone cue, and which time stretcher key lock uses. Each read and write opens a connection
// of its own on the database file. All of them are read when the engine starts.
//
//   dj_output_device   the DJ master's device name; unset or empty: the system's default
//   dj_cue_device      the headphone cue's device name; unset or empty: no cue output
//   dj_keylock_engine  "standard" (also when unset or anything else): the stretcher that holds
//                      the callback's budget on a modest laptop; "finer": the costlier one that
//                      keeps sustained tones closer, for fast machines. Set with
//                      `set_app_setting`; it takes effect at the engine's next start.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_states.hpp"
#include "dj/engine/time_stretch.hpp"

namespace orv::app {

inline constexpr std::string_view kDjOutputDeviceKey = "dj_output_device";
inline constexpr std::string_view kDjCueDeviceKey = "dj_cue_device";
inline constexpr std::string_view kKaraokeOutputDeviceKey = "karaoke_output_device";
inline constexpr std::string_view kDjKeylockEngineKey = "dj_keylock_engine";

// The stored value; none when unset or empty. A failure is one "dj: failed to read device
// setting {}: {}" line on stderr and reads as none, so a start never fails on its settings.
std::optional<std::string> read_device_setting(DbStateCell& db, std::string_view key);

// Stores the value (none as the empty text); the database's text on failure.
std::expected<void, std::string> upsert_app_setting(DbStateCell& db, std::string_view key,
                                                    const std::optional<std::string>& value);

// The cue device would share a device with the karaoke or DJ master output: names compared
// trimmed of white space, ASCII letters without regard to case. An empty cue name never does.
// The key lock engine a stored `dj_keylock_engine` value asks for (see above).
dj::StretchEngine keylock_engine_from_setting(const std::optional<std::string>& value);

bool cue_device_conflicts(std::string_view cue, const std::optional<std::string>& karaoke,
                          const std::optional<std::string>& output);

}  // namespace orv::app
