/*
 * Runs one song preview at a time on a thread of its own: a start loads the song onto the cue
 * device or, with no device, starts a silent clock for the graphics alone. When no command is
 * waiting, a tick reads the position, moves the graphics to it, publishes a changed image and
 * notices the end. The engine is touched by that thread alone; other threads send through the
 * channel and read the status under its lock. A start first drops the preview before it, so a
 * failed start leaves nothing running.
 */
#include "playback/preview_player.hpp"

#include <cmath>
#include <utility>

#include "core/log.hpp"
#include "playback/jpeg.hpp"

namespace orv::playback {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kPreviewLog = "preview";
constexpr double kClockTail = 1.0;  // the silent clock runs this long past the graphics

ordered_json text_or_null(const std::optional<std::string>& s) {
  return s ? ordered_json(*s) : ordered_json(nullptr);
}

ordered_json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// The finite test comes first because clamp would let a NaN through. An infinite pitch becomes 0
// rather than a limit, while 7.5 becomes 6.
float limit_pitch(float p) {
  if (!std::isfinite(p)) return 0.0f;
  return std::clamp(p, -6.0f, 6.0f);
}

}  // namespace

ordered_json to_json(const PreviewStatus& s) {
  ordered_json j;
  j["playing"] = s.playing;
  j["file"] = text_or_null(s.file);
  j["pitch"] = number(s.pitch);
  j["device"] = text_or_null(s.device);
  j["silent"] = s.silent;
  j["has_cdg"] = s.has_cdg;
  j["position"] = number(s.position);
  j["duration"] = number(s.duration);
  j["error"] = text_or_null(s.error);
  j["frame"] = text_or_null(s.frame);
  return j;
}

PreviewEngine::PreviewEngine(std::shared_ptr<output::AudioHost> host,
                             std::shared_ptr<Guarded<PreviewStatus>> status, EventSink* events,
                             std::shared_ptr<PreviewWindowRequests> windows)
    : host_(std::move(host)),
      status_(std::move(status)),
      events_(events),
      windows_(std::move(windows)) {}

PreviewEngine::~PreviewEngine() {
  drop();
}

void PreviewEngine::emit(std::string_view event, const ordered_json& payload) {
  if (events_) events_->emit(event, payload);
}

// Stops the player before destroying it; a second call finds nothing to do. The status is left
// alone, so callers write it themselves. With player and clock gone, tick returns at once.
void PreviewEngine::drop() {
  if (player_) player_stop(*player_);
  player_.reset();
  cdg_.reset();
  clock_start_.reset();
}

void PreviewEngine::handle(PreviewCommand command, Instant now) {
  if (auto* start_command = std::get_if<preview::Start>(&command)) {
    start(*start_command, now);
  } else {
    stop_preview();
  }
}

void PreviewEngine::start(const preview::Start& start, Instant now) {
  drop();
  const float pitch = limit_pitch(start.pitch);
  if (!start.device) {
    auto media = resolve_song_media(start.path);
    if (!media) return fail(start.path, display(media.error()));
    cdg_ = cdg_player_for(*media);
    clock_start_ = now;
  } else {
    // The device is opened with no lock of the status held.
    auto opened = open_output_stream(*host_, start.device);
    if (!opened) return fail(start.path, display(opened.error()));
    player_ = std::move(*opened);
    player_->pitch = pitch;
    auto loaded = player_load(*player_, start.path);
    if (!loaded) {
      player_.reset();
      return fail(start.path, display(loaded.error()));
    }
    cdg_ = cdg_player_for(*loaded);
  }
  duration_ = cdg_ ? cdg_->duration() : 0.0;
  // With a cue device a song can play without graphics. With neither there is nothing to run, and
  // clearing the clock keeps tick idle.
  const bool nothing = !cdg_ && !start.device;
  if (nothing) {
    logf(kPreviewLog, "nothing to render for {} (no cue device, no CDG)", start.path);
    clock_start_.reset();
  }
  std::optional<std::string> frame;
  if (cdg_) {
    cdg_player_seek(*cdg_, 0.0);
    // The first image is encoded whatever the mark says; taking the mark here keeps the next tick
    // from sending an unchanged image again.
    cdg_->screen().take_dirty();
    frame = encode_cdg_frame(cdg_->screen().render_rgba());
    if (frame) emit("preview-cdg-frame", *frame);
  }
  {
    auto status = status_->lock();
    status->file = start.path;
    status->device = start.device;
    status->error = nothing ? std::optional<std::string>(kNothingToPreviewText) : std::nullopt;
    status->frame = std::move(frame);
    status->position = 0.0;
    status->duration = duration_;
    status->pitch = pitch;
    status->playing = !nothing;
    status->silent = !start.device;
    status->has_cdg = cdg_.has_value();
  }
  // The status is written by now, so a window that opens can find the song or the reason nothing
  // plays. If the window cannot be asked for, that is reported and the preview goes on.
  if (!windows_) return;
  if (auto asked = windows_->open_window(); !asked) {
    const std::string text = fmt::format(
        "could not reach the main thread to open the preview window: {}", asked.error());
    log_line(kPreviewLog, text);
    emit("preview-window-error", text);
  }
}

void PreviewEngine::fail(const std::string& path, const std::string& reason) {
  drop();
  const std::string message = fmt::format("Preview failed: {}", reason);
  logf(kPreviewLog, "{} ({})", message, path);
  {
    auto status = status_->lock();
    status->playing = false;
    status->file.reset();
    status->frame.reset();
    status->error = message;
  }
  emit("preview-error", message);
}

void PreviewEngine::stop_preview() {
  drop();
  {
    auto status = status_->lock();
    status->playing = false;
    status->file.reset();
    status->silent = false;
    status->position = 0.0;
    status->frame.reset();
  }
  if (windows_) windows_->hide_window();
  emit("preview-ended", nullptr);
}

void PreviewEngine::tick(Instant now) {
  if (!player_ && !clock_start_) return;
  const double position = player_ ? player_position(*player_)
                                  : std::chrono::duration<double>(now - *clock_start_).count();
  std::optional<std::string> frame;
  if (cdg_) {
    cdg_player_seek(*cdg_, position);
    if (cdg_->screen().take_dirty()) frame = encode_cdg_frame(cdg_->screen().render_rgba());
  }
  {
    auto status = status_->lock();
    status->position = position;
    if (frame) status->frame = *frame;
  }
  // Sent after the lock is released, so a listener that reads the status does not block on it.
  if (frame) emit("preview-cdg-frame", *frame);
  // On the silent clock, 180 s of graphics end at 181 s. A duration of 0 has no end by the clock
  // and runs until a stop.
  const bool ended =
      player_ ? player_finished(*player_) : duration_ > 0.0 && position >= duration_ + kClockTail;
  if (ended) stop_preview();
}

// The channel and status members are declared before the thread, so both exist when it starts, and
// it holds its own shared references to them. The event sink is a bare pointer and must outlive
// the thread.
PreviewPlayer::PreviewPlayer(std::shared_ptr<output::AudioHost> host, EventSink* events,
                             std::shared_ptr<PreviewWindowRequests> windows,
                             std::chrono::milliseconds wait)
    : thread_([channel = channel_, status = status_, host = std::move(host), events,
               windows = std::move(windows), wait](std::stop_token stop) mutable {
        PreviewEngine engine(std::move(host), status, events, std::move(windows));
        while (!stop.stop_requested() && !channel->closed()) {
          // A tick runs only when the wait brings no command, so queued commands go first.
          if (auto command = channel->receive(wait)) {
            engine.handle(std::move(*command), std::chrono::steady_clock::now());
          } else {
            engine.tick(std::chrono::steady_clock::now());
          }
        }
      }) {}

PreviewPlayer::~PreviewPlayer() {
  stop();
}

// Can be called again, as the destructor does: after the first join the thread is no longer
// joinable. It must not run on the preview thread, which would then join itself.
void PreviewPlayer::stop() {
  channel_->close();  // wakes the thread's wait
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orv::playback
