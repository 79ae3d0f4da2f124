#pragma once
// The preview: a second karaoke player, independent of the playback thread, that plays a song on
// the headphone cue device at a chosen key with its CD+G graphics, or, without a cue device,
// runs the graphics alone on a silent clock. One thread owns it; commands reach it through its
// channel, its status is shared under one lock, and it reports through four events:
// "preview-cdg-frame", "preview-ended", "preview-error" and (when the window cannot be asked
// for) "preview-window-error".
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/events.hpp"
#include "core/guarded.hpp"
#include "playback/cdg_player.hpp"
#include "playback/command_channel.hpp"
#include "playback/output/audio_host.hpp"
#include "playback/player.hpp"

namespace orv::playback {

struct PreviewStatus {
  bool playing = false;
  std::optional<std::string> file;
  float pitch = 0.0f;  // semitones, limited to -6..6
  std::optional<std::string> device;
  bool silent = false;
  bool has_cdg = false;
  double position = 0.0;  // seconds
  double duration = 0.0;  // of the CD+G graphics; 0 without
  std::optional<std::string> error;
  std::optional<std::string> frame;  // the newest CD+G frame image
};

// Keys in the order of the record; numbers that are not finite as null.
nlohmann::ordered_json to_json(const PreviewStatus& status);

namespace preview {
struct Start {
  std::string path;                   // resolved
  std::optional<std::string> device;  // none: silent
  float pitch = 0.0f;
};
struct Stop {};
}  // namespace preview
using PreviewCommand = std::variant<preview::Start, preview::Stop>;

inline constexpr const char* kPreviewFullText =
    "the preview is not taking commands (256 are waiting)";

class PreviewChannel final : public CommandChannel<PreviewCommand> {
 public:
  PreviewChannel() : CommandChannel(kPreviewFullText) {}
};

// The preview window as the preview thread sees it: requests handed to the windows' own thread,
// never waited for.
class PreviewWindowRequests {
 public:
  virtual ~PreviewWindowRequests() = default;
  // Asks for the window to be placed and shown; the error says why the windows' thread could not
  // be reached.
  virtual std::expected<void, std::string> open_window() = 0;
  virtual void hide_window() = 0;
};

inline constexpr std::chrono::milliseconds kPreviewWait{100};
inline constexpr const char* kNothingToPreviewText =
    "No lyrics graphics in this file, and no headphone cue device is available for audio — "
    "nothing to preview.";

// The preview thread's work, driven by the caller's clock.
class PreviewEngine {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `events` and `windows` may be null (nothing emitted, no window asked for).
  PreviewEngine(std::shared_ptr<output::AudioHost> host,
                std::shared_ptr<Guarded<PreviewStatus>> status, EventSink* events,
                std::shared_ptr<PreviewWindowRequests> windows);
  ~PreviewEngine();

  void handle(PreviewCommand command, Instant now);
  void tick(Instant now);

 private:
  void start(const preview::Start& start, Instant now);
  void fail(const std::string& path, const std::string& reason);
  void stop_preview();
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  // Drops the player, the graphics and the clock.
  void drop();

  std::shared_ptr<output::AudioHost> host_;
  std::shared_ptr<Guarded<PreviewStatus>> status_;
  EventSink* events_;
  std::shared_ptr<PreviewWindowRequests> windows_;
  std::optional<KaraokePlayer> player_;
  std::optional<CdgPlayer> cdg_;
  std::optional<Instant> clock_start_;
  double duration_ = 0.0;
};

// The preview's shared state and its thread: a command or the 100 ms tick, one at a time, until
// the owner stops it (the channel then refuses every send).
class PreviewPlayer {
 public:
  // Throws std::system_error when the thread cannot be created.
  PreviewPlayer(std::shared_ptr<output::AudioHost> host, EventSink* events,
                std::shared_ptr<PreviewWindowRequests> windows,
                std::chrono::milliseconds wait = kPreviewWait);
  ~PreviewPlayer();  // stop()
  PreviewPlayer(const PreviewPlayer&) = delete;
  PreviewPlayer& operator=(const PreviewPlayer&) = delete;

  std::expected<void, std::string> send(PreviewCommand command) {
    return channel_->send(std::move(command));
  }
  // A copy of the status, taken under its lock.
  PreviewStatus status() const { return *status_->lock(); }
  void stop();

 private:
  std::shared_ptr<PreviewChannel> channel_ = std::make_shared<PreviewChannel>();
  std::shared_ptr<Guarded<PreviewStatus>> status_ = std::make_shared<Guarded<PreviewStatus>>();
  std::jthread thread_;
};

}  // namespace orv::playback
