/*
 * Copies the player's shared values into one record, turns it into JSON and hands it to an
 * `EventSink` from a thread that wakes at a fixed interval. Each tick takes the snapshot first,
 * and its state then decides both whether to send it and whether to draw a CD+G frame. The values
 * are copied one after another, so a snapshot can mix values from before and after a change made
 * meanwhile. The tick's memory belongs to the thread's loop and needs no lock; the CD+G
 * interpreter is reached only while its lock is held.
 */
#include "playback/playback_publisher.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/thread_group.hpp"
#include "playback/jpeg.hpp"

namespace orv::playback {

using nlohmann::ordered_json;

namespace {

// Counted in ticks, not time: at the default 120 ms interval, 8 ticks are 960 ms.
constexpr std::uint64_t kIdleResend = 8;

ordered_json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// The value widens to double in the JSON, so 0.1f is written as 0.10000000149011612.
ordered_json number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

template <typename T>
T read(Guarded<T>& cell) {
  // The copy is made before the temporary lock is released at the end of the statement.
  return *cell.lock();
}

}  // namespace

std::string video_url_for(std::uint64_t generation) {
  return fmt::format("kjvideo://localhost/current?gen={}", generation);
}

PlaybackInfo read_playback_info(AudioState& audio) {
  PlaybackInfo info;
  info.state = std::string(playback_state_text(read(*audio.player.state)));
  info.position = read(*audio.player.position_secs);
  info.song_completed = audio.song_completed.load();
  // Both levels come from one lock, so they belong to the same update.
  const auto [rms, peak] = read(audio.levels);
  info.level_rms = rms;
  info.level_peak = peak;
  info.level_bands = read(audio.level_bands);
  info.volume = read(*audio.volume);
  info.vocals_volume = read(audio.vocals_volume);
  info.vocals2_volume = read(audio.vocals2_volume);
  info.pitch = read(*audio.player.pitch);
  info.tempo = read(*audio.player.tempo);
  info.is_finished = audio.is_finished.load();
  info.has_cdg = audio.has_cdg.load();
  info.has_vocals = audio.has_vocals.load();
  info.has_vocals2 = audio.has_vocals2.load();
  info.cdg_duration = read(audio.cdg_duration);
  info.auto_advance = audio.auto_advance.load();
  info.last_error = read(audio.last_error);
  // Path and generation are copied together, so the address cannot carry another video's
  // generation.
  const CurrentVideo video = read(audio.current_video);
  if (video.path) info.video_url = video_url_for(video.generation);
  info.silenced_blocks = audio.silenced_blocks.load();
  return info;
}

ordered_json to_json(const PlaybackInfo& info) {
  ordered_json bands = ordered_json::array();
  // A band that is not finite becomes null but keeps its place, so the later bands do not shift.
  for (float b : info.level_bands) bands.push_back(number(b));
  ordered_json j;
  j["state"] = info.state;
  j["position"] = number(info.position);
  j["level_rms"] = number(info.level_rms);
  j["level_peak"] = number(info.level_peak);
  j["level_bands"] = std::move(bands);
  j["volume"] = number(info.volume);
  j["vocals_volume"] = number(info.vocals_volume);
  j["vocals2_volume"] = number(info.vocals2_volume);
  j["pitch"] = number(info.pitch);
  j["tempo"] = number(info.tempo);
  j["is_finished"] = info.is_finished;
  j["has_cdg"] = info.has_cdg;
  j["has_vocals"] = info.has_vocals;
  j["has_vocals2"] = info.has_vocals2;
  j["cdg_duration"] = number(info.cdg_duration);
  j["auto_advance"] = info.auto_advance;
  j["song_completed"] = info.song_completed;
  j["last_error"] = info.last_error ? ordered_json(*info.last_error) : ordered_json(nullptr);
  j["video_url"] = info.video_url ? ordered_json(*info.video_url) : ordered_json(nullptr);
  j["silenced_blocks"] = info.silenced_blocks;
  return j;
}

void seek_cdg_to_position(AudioState& audio) {
  // Read before `cdg_player` is locked, so the two locks are never held together.
  const double position = read(*audio.player.position_secs);
  auto cdg = audio.cdg_player.lock();
  if (auto& player = *cdg) cdg_player_seek(*player, position);
}

std::optional<std::string> render_cdg_frame(AudioState& audio) {
  const double position = read(*audio.player.position_secs);
  // Held to the end, so two renderers (the publisher and a command) keep `last_cdg_frame` in the
  // order of the screens they took.
  auto cdg = audio.cdg_player.lock();
  auto& player = *cdg;
  if (!player) return std::nullopt;
  cdg_player_seek(*player, position);
  CdgScreen& screen = player->screen();
  if (!screen.take_dirty()) return std::nullopt;
  std::optional<std::string> image = encode_cdg_frame(screen.render_rgba());
  if (!image) return std::nullopt;
  *audio.last_cdg_frame.lock() = *image;
  return image;
}

void publish_playback_tick(AudioState& audio, EventSink& events, PublisherMemory& memory) {
  PlaybackInfo info = read_playback_info(audio);
  const bool playing = info.state == "playing";
  const std::uint64_t next = playing ? 0 : memory.idle_ticks + 1;
  memory.idle_ticks = next;
  // After a pause, idle tick 1 sends because the state differs, then ticks 8 and 16 send as
  // repeats. The first tick of all sends too, since `last_state` is still empty.
  if (playing || info.state != memory.last_state || next % kIdleResend == 0) {
    memory.last_state = info.state;
    events.emit("playback-info", to_json(info));
  }
  if (playing && info.has_cdg) {
    if (auto frame = render_cdg_frame(audio)) events.emit("cdg-frame", *frame);
  }
}

// `events` is captured by reference and must outlive the thread, while `audio` is kept alive by
// the shared pointer.
PlaybackPublisher::PlaybackPublisher(std::shared_ptr<AudioState> audio, EventSink& events,
                                     std::chrono::milliseconds interval)
    : thread_([audio = std::move(audio), &events, interval](std::stop_token stop) {
        PublisherMemory memory;
        while (ThreadGroup::sleep_for(stop, interval)) {
          publish_playback_tick(*audio, events, memory);
        }
      }) {}

PlaybackPublisher::~PlaybackPublisher() {
  stop();
}

void PlaybackPublisher::stop() {
  // After the first join the thread is no longer joinable, so the destructor's call does nothing
  // after an explicit stop. It must not be called from the publisher's own thread, which cannot
  // join itself.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orv::playback
