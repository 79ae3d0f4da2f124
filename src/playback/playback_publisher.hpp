#pragma once
// The playback state publisher: turns the shared values of `AudioState` into one snapshot,
// `PlaybackInfo`, and pushes it to every window as "playback-info" (every 120 ms while a track
// plays; at once when the state changes; about once a second while paused or stopped), with a
// fresh "cdg-frame" whenever the CD+G screen changed while playing.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/events.hpp"
#include "playback/audio_state.hpp"

namespace orv::playback {

struct PlaybackInfo {
  std::string state;  // "stopped", "playing" or "paused"
  double position = 0.0;
  float level_rms = 0.0f;
  float level_peak = 0.0f;
  std::array<float, kMeterBands> level_bands{};
  float volume = 1.0f;
  float vocals_volume = 0.0f;
  float vocals2_volume = 0.0f;
  float pitch = 0.0f;
  float tempo = 1.0f;
  bool is_finished = true;
  bool has_cdg = false;
  bool has_vocals = false;
  bool has_vocals2 = false;
  double cdg_duration = 0.0;
  bool auto_advance = false;
  bool song_completed = false;
  std::optional<std::string> last_error;
  std::optional<std::string> video_url;
  std::uint64_t silenced_blocks = 0;  // of the karaoke output, whose rendering failed
};

// The windows' address of the current video: "kjvideo://localhost/current?gen={}".
std::string video_url_for(std::uint64_t generation);

// One snapshot, each value read under its own lock (never two at once). Never fails.
PlaybackInfo read_playback_info(AudioState& audio);
// The event's and the command's JSON form: members in the order of the record, numbers that are
// not finite as null.
nlohmann::ordered_json to_json(const PlaybackInfo& info);

// Brings the CD+G interpreter (if one is loaded) to the playback position, leaving its dirty
// flag as the seek leaves it.
void seek_cdg_to_position(AudioState& audio);
// Seeks the interpreter to the position and, when the screen changed, encodes it as a CD+G frame
// image and keeps it as `last_cdg_frame`. Nothing when no CD+G is loaded, the screen did not
// change or the encoding failed. Lock order: `cdg_player`, then `last_cdg_frame`.
std::optional<std::string> render_cdg_frame(AudioState& audio);

// What the publisher keeps from one tick to the next.
struct PublisherMemory {
  std::string last_state;  // of the last snapshot sent; empty before the first
  std::uint64_t idle_ticks = 0;
};

// One tick of the publisher (without its sleep): the snapshot when it is due, then the frame.
void publish_playback_tick(AudioState& audio, EventSink& events, PublisherMemory& memory);

inline constexpr std::chrono::milliseconds kPublisherInterval{120};

// The publisher on its own thread, first tick one interval after the start.
class PlaybackPublisher {
 public:
  // Throws std::system_error when the thread cannot be created.
  PlaybackPublisher(std::shared_ptr<AudioState> audio, EventSink& events,
                    std::chrono::milliseconds interval = kPublisherInterval);
  ~PlaybackPublisher();  // stop()
  PlaybackPublisher(const PlaybackPublisher&) = delete;
  PlaybackPublisher& operator=(const PlaybackPublisher&) = delete;

  void stop();  // idempotent; joins

 private:
  std::jthread thread_;
};

}  // namespace orv::playback
