#pragma once
// The karaoke player: one song at a time on one output device, as up to three sinks that play
// together (the main track and two guide-vocal stems), each with its own volume; key and tempo
// apply to all three through their own stages, and the main sink carries the level meter whose
// counters give the position and the end of the song.
//
// A `KaraokePlayer` is a plain object owned by one thread (the karaoke playback thread, or the
// preview thread for its own player). Every operation returns at once; the audio is pulled from
// the sinks by the output's callback thread. Errors the player raises itself are Playback errors
// of `AudioError`.
//
// Key and tempo are plain fields: the caller limits them and they take effect at the next
// `player_load`, `player_seek` or `player_start_sources`; running sinks never change.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "playback/audio_error.hpp"
#include "playback/media.hpp"
#include "playback/meter.hpp"
#include "playback/output/audio_host.hpp"
#include "playback/output/mixer.hpp"

namespace orv::playback {

class CrossfadeReceiver;

// The player's end of the link to a running crossfade worker. Nothing is ever sent over it:
// dropping (or resetting) the link is the signal that tells the worker to finish at once.
class CrossfadeLink {
 public:
  CrossfadeLink(CrossfadeLink&&) noexcept = default;
  CrossfadeLink& operator=(CrossfadeLink&& other) noexcept;
  ~CrossfadeLink();

 private:
  struct Shared;
  friend class CrossfadeReceiver;
  friend std::pair<CrossfadeLink, CrossfadeReceiver> make_crossfade_link();
  explicit CrossfadeLink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void cancel();
  std::shared_ptr<Shared> shared_;
};

// The worker's end.
class CrossfadeReceiver {
 public:
  // Waits up to `timeout`; true when the link was dropped (at once if it already was).
  bool wait_cancelled(std::chrono::nanoseconds timeout);
  bool cancelled() const;

 private:
  friend std::pair<CrossfadeLink, CrossfadeReceiver> make_crossfade_link();
  explicit CrossfadeReceiver(std::shared_ptr<CrossfadeLink::Shared> shared)
      : shared_(std::move(shared)) {}
  std::shared_ptr<CrossfadeLink::Shared> shared_;
};

std::pair<CrossfadeLink, CrossfadeReceiver> make_crossfade_link();

// A running crossfade as the player holds it: the link and the worker thread. Resetting it (or
// moving another onto it, or destroying it) cancels the fade and then joins the worker, which
// ends at once once cancelled, so no worker outlives its player.
class CrossfadeRun {
 public:
  CrossfadeRun() = default;
  CrossfadeRun(CrossfadeLink link, std::thread worker);
  CrossfadeRun(CrossfadeRun&&) noexcept = default;
  CrossfadeRun& operator=(CrossfadeRun&& other) noexcept;
  ~CrossfadeRun();

  void reset();
  bool active() const { return link_.has_value(); }

 private:
  std::optional<CrossfadeLink> link_;
  std::thread worker_;
};

enum class PlayState : std::uint8_t { Idle = 0, Playing = 1, Paused = 2 };

struct KaraokePlayer {
  // The device's stream and its mixer; dropping the player closes it and silences every sink.
  std::unique_ptr<output::OutputMixer> output;
  output::MixerHandle stream_handle;
  CrossfadeRun crossfade_link;
  std::optional<std::string> current_path;  // as passed to player_load
  std::optional<SongMedia> media;
  // Shared because a crossfade worker may hold the main sink too.
  std::shared_ptr<output::Sink> main_sink;
  std::optional<output::Sink> vocals_sink;
  std::optional<output::Sink> vocals2_sink;
  std::shared_ptr<LevelTaps> taps;  // the main sink's meter
  double start_offset = 0.0;        // song seconds at which the current sinks started
  float pitch = 0.0f;               // semitones, for the next build of the sinks
  float tempo = 1.0f;               // ratio, for the next build
  float build_tempo = 1.0f;         // the tempo the current sinks were built with
  double build_speed = 1.0;         // the speed they play the song at (chain_speed)
  float volume = 1.0f;              // master, 0..1
  float vocals_volume = 0.0f;       // relative to the master; stems start muted
  float vocals2_volume = 0.0f;
  PlayState play_state = PlayState::Idle;
};

// Opens the named device (exact, case-sensitive name; the first of equal names) or, without a
// name, the host's default device (falling back to the first device that opens). Errors:
// "Audio output device not found: {}", "NoDevice" (no default device), the host's text when the
// devices cannot be listed ("A backend-specific error has occurred: ...") or the device fails
// to open.
std::expected<KaraokePlayer, AudioError> open_output_stream(output::AudioHost& host,
                                                            const std::optional<std::string>& name);

// The device names for the picker: the default device first and once. Never fails.
std::vector<std::string> list_karaoke_output_devices(output::AudioHost& host);

// Stops whatever plays, resolves the song and plays it from its start at the current volumes,
// key and tempo. On failure the player is left idle with nothing loaded.
std::expected<SongMedia, AudioError> player_load(KaraokePlayer& player, const std::string& path);

// Asked while a seek decodes its way to its position (a second or more into a long song): true
// once the seek is no longer wanted, because a newer one will move the song anyway.
using SeekGivenUp = std::function<bool()>;

// Builds all sinks for `media` from `offset_seconds` and replaces the current ones only once the
// main sink is built; on failure nothing changes. Stems that fail to decode are left out. False,
// with nothing changed, when `given_up` said so before the sources reached the offset.
std::expected<bool, AudioError> player_start_sources(KaraokePlayer& player, const SongMedia& media,
                                                     double offset_seconds,
                                                     const SeekGivenUp& given_up = {});

// Loads `path` over the playing track: its stems stop at once, the new song starts silent and
// rises over min(crossfade_secs, 30) seconds on a worker thread while the old main track falls
// (the new one starts at full volume, the old one stops, when nothing was playing or the length
// is infinite). On failure the old main track keeps playing, without its stems.
std::expected<SongMedia, AudioError> crossfade_load(KaraokePlayer& player, const std::string& path,
                                                    double crossfade_secs);

// What one crossfade worker owns, and its body: 50 steps of L/50 along a quarter sine (new) and
// cosine (old), ended at once when the link is dropped; afterwards the old track is released
// (which stops it).
struct TrackCrossfadeJob {
  CrossfadeReceiver cancel;
  std::shared_ptr<output::Sink> new_main;
  double seconds = 0.0;
  std::shared_ptr<output::Sink> old_main;  // may be null
  float old_volume = 1.0f;
  float target_volume = 1.0f;
};
void run_track_crossfade(TrackCrossfadeJob job);

// Rebuilds every sink at `position` (negative or not finite: 0) and leaves the player playing.
// Nothing, with the player as it was, when `given_up` said so on the way to the position.
std::expected<std::optional<SongMedia>, AudioError> player_seek(KaraokePlayer& player,
                                                                double position,
                                                                const SeekGivenUp& given_up = {});

void player_stop(KaraokePlayer& player);
std::expected<void, AudioError> player_pause(KaraokePlayer& player);
std::expected<void, AudioError> player_resume(KaraokePlayer& player);
void player_set_volume(KaraokePlayer& player, float v);
void player_set_vocals_volume(KaraokePlayer& player, float v);
void player_set_vocals2_volume(KaraokePlayer& player, float v);

// Song seconds: start_offset + build_speed x played samples / (rate x channels); 0 without taps.
// The speed is the one the chain plays at (the tempo asked for, as the stage limits it), so the
// position, the graphics and the 30-second count follow the audio heard over a whole song.
double player_position(const KaraokePlayer& player);
// The meter's last levels while playing, otherwise zeros.
MeterLevels player_levels(const KaraokePlayer& player);
// True when there is no main sink, it has played everything, or its source has ended.
bool player_finished(const KaraokePlayer& player);
// Blocks of the player's output played as silence because rendering them failed.
std::uint64_t player_silenced_blocks(const KaraokePlayer& player);

}  // namespace orv::playback
