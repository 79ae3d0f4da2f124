// The preview commands: a song on the headphone cue device (or its graphics alone, silently),
// its status, and its window.
#include <filesystem>
#include <limits>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/audio.hpp"
#include "app/commands/song_files.hpp"
#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "library/library_setting.hpp"

namespace orv::app {

namespace {

// A device setting as the DJ side reads it: none when unset, empty or unreadable.
std::optional<std::string> read_device_setting(const std::filesystem::path& db_path,
                                               std::string_view key) {
  auto fail = [&](const std::string& why) {
    logf("dj", "failed to read device setting {}: {}", key, why);
    return std::optional<std::string>();
  };
  auto conn = catalog::open_connection(db_path);
  if (!conn) return fail(conn.error().message);
  if (auto made = catalog::ensure_app_settings_table(*conn); !made) return fail(made.error());
  auto value = catalog::read_app_setting(*conn, key);
  if (!value) return fail(value.error());
  const auto& text = *value;
  if (!text || text->empty()) return std::nullopt;
  return text;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A 32-bit float argument that takes any JSON number: past the float's range it becomes
// infinite (the preview shows a pitch that is not finite as 0). Anything else is refused as not
// being an f32.
struct AnyF32Codec {
  static bool read(const json::Value& v, float& out, json::Decoder& d) {
    if (!v.is_number()) return d.invalid_type(v, "f32");
    const double x = v.as_double();
    if (x > std::numeric_limits<float>::max()) {
      out = std::numeric_limits<float>::infinity();
    } else if (x < std::numeric_limits<float>::lowest()) {
      out = -std::numeric_limits<float>::infinity();
    } else {
      out = static_cast<float>(x);
    }
    return true;
  }
};

}  // namespace

// The cue device, unless it is unset, blank, or the same output as the karaoke player's or the
// DJ master's (ignoring letter case and surrounding blanks): the preview must not play there.
std::optional<std::string> choose_preview_device(const std::optional<std::string>& cue,
                                                 const std::optional<std::string>& karaoke,
                                                 const std::optional<std::string>& dj) {
  if (!cue) return std::nullopt;
  const std::string_view name = trim_unicode(*cue);
  if (name.empty()) return std::nullopt;
  for (const auto* other : {&karaoke, &dj}) {
    if (!*other) continue;
    const std::string_view theirs = trim_unicode(**other);
    if (!theirs.empty() && ascii_iequal(name, theirs)) return std::nullopt;
  }
  return std::string(name);
}

void register_preview_commands(CommandRegistry& registry) {
  registry.task(
      "preview_start", "Preview settings task failed: {}", {"state", "watcherState", "db"},
      [](CommandContext& c, PreviewPlayerState& preview, LibraryWatcherStateCell& watcher,
         DbStateCell& db) -> Result {
        const auto path = c.arg<std::string>("filePath");
        const auto pitch = c.arg<float, AnyF32Codec>("pitch");

        const std::filesystem::path db_path = db.lock()->db_path;
        // The saved folder serves when no watcher records one (stopped, or never started).
        auto folder = c.blocking([&] { return library::current_library_root(watcher, db); });
        if (!folder) return std::unexpected(folder.error());
        auto resolved = resolve_song_file_path(path, *folder);
        if (!resolved) return std::unexpected(resolved.error());
        // The preview's thread would wait for good on a FIFO or a device.
        if (auto regular = refuse_non_regular_song(*resolved); !regular)
          return std::unexpected(std::move(regular.error()));
        auto device = c.blocking([&] {
          return choose_preview_device(read_device_setting(db_path, "dj_cue_device"),
                                       read_device_setting(db_path, "karaoke_output_device"),
                                       read_device_setting(db_path, "dj_output_device"));
        });
        if (!device) return std::unexpected(device.error());
        if (auto sent = preview.send(playback::preview::Start{*resolved, *device, pitch}); !sent)
          return std::unexpected("Preview thread unavailable: " + sent.error());
        return !device->has_value();
      });

  registry.immediate("preview_stop", {"state"},
                     [](CommandContext&, PreviewPlayerState& preview) -> Result {
                       if (auto sent = preview.send(playback::preview::Stop{}); !sent)
                         return std::unexpected("Preview thread unavailable: " + sent.error());
                       return nullptr;
                     });

  registry.immediate("preview_status", {"state"},
                     [](CommandContext&, PreviewPlayerState& preview) -> Result {
                       return playback::to_json(preview.status());
                     });

  registry.immediate(
      "preview_show_window", {"state", "windows", "app"},
      [](CommandContext&, PreviewPlayerState& preview, WindowLayer* layer,
         shell::WindowLayer* browser_windows) -> Result {
        if (!preview.status().file) return false;
        if (layer && layer->host) {
          if (auto placed = place_preview_window(*layer->host); !placed)
            return std::unexpected(placed.error());
          return true;
        }
        // Headless, the browser console opens it.
        if (!browser_windows)
          return std::unexpected("the preview popup window is missing from this build");
        if (auto shown = show_preview_window(*browser_windows); !shown)
          return std::unexpected(shown.error());
        return true;
      });
}

}  // namespace orv::app
