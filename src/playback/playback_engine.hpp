#pragma once
// The karaoke playback thread: the one owner of the karaoke player. Everything else drives it by
// posting `PlayerCommand`s on the channel of `AudioState`; the thread applies them in arrival
// order, and every 50 ms it publishes position, levels and state into `AudioState`, records a
// turn's song once it has played 30 seconds, and completes the turn when the song runs out by
// itself. It knows nothing of commands or windows: it reaches the show through `TurnHandoff`,
// the catalog through `PerformanceRecorder` and the windows through an `EventSink`.
//
// `PlaybackEngine` is the thread's work, driven by the caller's clock (tests and benchmarks call
// it directly); `PlaybackThread` runs it on a thread of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/events.hpp"
#include "playback/audio_state.hpp"
#include "playback/output/audio_host.hpp"
#include "playback/player.hpp"
#include "playback/player_commands.hpp"

namespace orv::playback {

// The line's refusal when it has no turn to complete or give back.
inline constexpr std::string_view kNoTurnInProgressText = "no turn is in progress";

// What the thread needs of the live show. Both calls take the show's lock themselves and do no
// database work under it.
class TurnHandoff {
 public:
  virtual ~TurnHandoff() = default;
  // Completes the turn in progress with the show's bookkeeping (pauses forgiven, the applause
  // taken and reset, the performed-song log); answers the applause count, or the line's refusal
  // text ("no turn is in progress").
  virtual std::expected<std::uint32_t, std::string> complete_turn() = 0;
  // Gives the turn in progress back to the line and resets the applause; false when there is no
  // turn in progress.
  virtual bool give_back_turn() = 0;
};

// Counts a turn's song as performed: its play count in the catalog and one history row per
// singer, tagged with the active gig. Writes its own failures to stderr.
class PerformanceRecorder {
 public:
  virtual ~PerformanceRecorder() = default;
  virtual void record_performed(const CompletedSongInfo& info) = 0;
};

struct PlaybackLinks {
  EventSink* events = nullptr;  // none: nothing is emitted
  std::shared_ptr<TurnHandoff> turns;
  std::shared_ptr<PerformanceRecorder> recorder;
  // The position in whole milliseconds for the line's wait estimate; may be null.
  std::atomic<std::uint64_t>* elapsed_ms = nullptr;
};

inline constexpr std::chrono::milliseconds kPlaybackTick{50};
inline constexpr std::chrono::milliseconds kRerenderDelay{350};
inline constexpr double kRecordAfterSecs = 30.0;

class PlaybackEngine {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Opens the karaoke output on the host's default device. On failure `last_error` reads
  // "Audio device unavailable — no sound output. ({})", the reason goes to stderr, and there is
  // no engine (the caller then closes the channel).
  static std::unique_ptr<PlaybackEngine> open(std::shared_ptr<output::AudioHost> host,
                                              std::shared_ptr<AudioState> audio,
                                              PlaybackLinks links);
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  void apply(PlayerCommand command, Instant now);
  // Applies the channel's commands as they arrive, oldest first, until `due` (the next tick),
  // waiting for them meanwhile; returns at `due` after the command in progress, however many
  // still wait, so a burst never holds up the tick. Once `stop` is requested it returns after
  // the command in progress, leaving the rest unapplied. On the steady clock.
  void serve_until(Instant due, const std::stop_token& stop = {});
  // One tick: a due key/tempo rebuild, position and levels, the meter event, the 30-second rule
  // and the natural end, in that order.
  void tick(Instant now);

  const KaraokePlayer& player() const { return player_; }
  // Key/tempo rebuilds done so far (for tests and benchmarks).
  std::uint64_t rebuilds() const { return rebuilds_; }
  // Commands taken off the channel and applied so far.
  std::uint64_t served() const { return served_; }

 private:
  PlaybackEngine(std::shared_ptr<output::AudioHost> host, std::shared_ptr<AudioState> audio,
                 PlaybackLinks links, KaraokePlayer player);

  struct Visitor;
  void play(PlayRequest request);
  void seek(double secs);
  void set_output_device(const std::optional<std::string>& name);
  void rerender();
  void publish_loaded(const SongMedia& media, const PlayRequest& request);
  void clear_loaded();  // the members that describe the loaded song, after it stopped
  void abandon_failed_play(const PlayRequest& request, const AudioError& error);
  void complete_finished_track();
  void emit_song_completed(const std::optional<CompletedSongInfo>& info, std::uint32_t applause);
  PlaybackState published_state();
  void set_state(PlaybackState state);

  std::shared_ptr<output::AudioHost> host_;
  std::shared_ptr<AudioState> audio_;
  PlaybackLinks links_;
  KaraokePlayer player_;

  std::optional<CompletedSongInfo> pending_record_;
  std::optional<CompletedSongInfo> end_info_;
  bool end_skips_rotation_ = false;
  std::optional<Instant> rerender_due_;
  bool was_playing_ = false;
  std::uint64_t video_generation_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::uint64_t served_ = 0;
  // Silenced blocks of the outputs closed by device changes.
  std::uint64_t silenced_before_ = 0;
};

// The engine on its own thread: commands as they arrive and a tick every 50 ms, until stopped.
// A second after the last command of a burst, the memory the burst's loads and seeks left free in
// the C library's pools (every thread's) goes back to the system. When the thread ends (stopped, or
// the output could not be opened) the channel is closed, so every later send answers "sending on a
// closed channel".
class PlaybackThread {
 public:
  // Throws std::system_error when the thread cannot be created.
  PlaybackThread(std::shared_ptr<output::AudioHost> host, std::shared_ptr<AudioState> audio,
                 PlaybackLinks links, std::chrono::milliseconds tick = kPlaybackTick);
  ~PlaybackThread();  // stop()
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  // Ends the loop after the command or tick in progress (waiting commands are not applied) and
  // joins the thread. Idempotent.
  void stop();
  std::uint64_t ticks() const { return ticks_.load(); }

 private:
  std::atomic<std::uint64_t> ticks_{0};
  std::jthread thread_;
};

}  // namespace orv::playback
