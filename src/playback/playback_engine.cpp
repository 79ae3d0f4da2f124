/*
 * Turns player commands into actions on one sound player and publishes the results through the
 * shared AudioState. PlaybackThread opens the engine on its own thread and alternates between two
 * steps: it serves commands until the next tick is due, then runs a tick. The tick does a delayed
 * key or tempo rebuild, copies position and levels out, records a performance and notices the end
 * of a song. The published playback state is also the engine's own: handlers write it, and the
 * tick reads it back to decide what to do.
 */
#include "playback/playback_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "core/log.hpp"
#include "playback/pitch_tempo_limits.hpp"

namespace orv::playback {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kEngineLog = "playback";

// std::clamp would hand NaN straight back, since both of its comparisons are false, so NaN is
// replaced first. Infinities are clamped: a volume of +inf becomes 1.
float limit(float v, float lo, float hi, float not_a_number) {
  if (std::isnan(v)) return not_a_number;
  return std::clamp(v, lo, hi);
}

// JSON has no form for NaN or infinity; null keeps the entry in place, so the bands after it keep
// their index.
ordered_json finite_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// The fraction is dropped: 1.2345 s gives 1234.
std::uint64_t whole_milliseconds(double secs) {
  const double ms = secs * 1000.0;
  // Written as a negated test because NaN fails every comparison; ms <= 0.0 would let it through
  // to the cast.
  if (!(ms > 0.0)) return 0;  // negative or not a number
  // The largest 64-bit value rounds up to 2^64 as a double, which no longer fits the integer, so
  // equality must be caught too: casting it would be undefined.
  if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

ordered_json meter_payload(const MeterLevels& levels) {
  ordered_json bands = ordered_json::array();
  for (float b : levels.bands) bands.push_back(finite_or_null(b));
  ordered_json payload;
  payload["level_bands"] = std::move(bands);
  payload["level_peak"] = finite_or_null(levels.peak);
  payload["level_rms"] = finite_or_null(levels.rms);
  return payload;
}

}  // namespace

// Returns null when no output stream can be opened; the reason is then left in last_error for
// display. The stream is opened before the host is moved into the engine.
std::unique_ptr<PlaybackEngine> PlaybackEngine::open(std::shared_ptr<output::AudioHost> host,
                                                     std::shared_ptr<AudioState> audio,
                                                     PlaybackLinks links) {
  auto opened = open_output_stream(*host, std::nullopt);
  if (!opened) {
    const std::string why = display(opened.error());
    *audio->last_error.lock() =
        fmt::format("Audio device unavailable — no sound output. ({})", why);
    logf(kEngineLog, "Failed to create audio player: {}", why);
    return nullptr;
  }
  return std::unique_ptr<PlaybackEngine>(
      new PlaybackEngine(std::move(host), std::move(audio), std::move(links), std::move(*opened)));
}

PlaybackEngine::PlaybackEngine(std::shared_ptr<output::AudioHost> host,
                               std::shared_ptr<AudioState> audio, PlaybackLinks links,
                               KaraokePlayer player)
    : host_(std::move(host)),
      audio_(std::move(audio)),
      links_(std::move(links)),
      player_(std::move(player)) {}

PlaybackEngine::~PlaybackEngine() {
  player_stop(player_);
}

// Returns a copy, so the lock is held only while the value is read.
PlaybackState PlaybackEngine::published_state() {
  return *audio_->player.state->lock();
}

void PlaybackEngine::set_state(PlaybackState state) {
  *audio_->player.state->lock() = state;
}

// One overload for each kind of command: std::visit will not compile if a kind is left without
// one. Commands arrive as non-const references so that Play can move its request out. `now` is the
// moment of applying, from which a rebuild's delay is counted.
struct PlaybackEngine::Visitor {
  PlaybackEngine& e;
  Instant now;

  void operator()(player::Play& c) { e.play(std::move(c.request)); }
  void operator()(player::Pause&) {
    // The published state follows the player only if the player agreed; a refused pause changes
    // nothing the others see.
    if (auto done = player_pause(e.player_); !done) {
      logf(kEngineLog, "Pause ignored: {}", display(done.error()));
      return;
    }
    e.set_state(PlaybackState::Paused);
  }
  void operator()(player::Resume&) {
    if (auto done = player_resume(e.player_); !done) {
      logf(kEngineLog, "Resume ignored: {}", display(done.error()));
      return;
    }
    e.set_state(PlaybackState::Playing);
  }
  void operator()(player::Stop&) {
    player_stop(e.player_);
    e.audio_->skip_rotation = false;
    *e.audio_->last_error.lock() = std::nullopt;
    e.set_state(PlaybackState::Stopped);
    e.audio_->is_finished = true;
    e.clear_loaded();
  }
  void operator()(player::SetVolume& c) {
    // Limited before both uses, so the player and the published value agree; NaN counts as
    // silence.
    const float v = limit(c.volume, 0.0f, 1.0f, 0.0f);
    player_set_volume(e.player_, v);
    *e.audio_->volume->lock() = v;
  }
  void operator()(player::SetVocalsVolume& c) {
    const float v = limit(c.volume, 0.0f, 1.0f, 0.0f);
    player_set_vocals_volume(e.player_, v);
    *e.audio_->vocals_volume.lock() = v;
  }
  void operator()(player::SetVocals2Volume& c) {
    const float v = limit(c.volume, 0.0f, 1.0f, 0.0f);
    player_set_vocals2_volume(e.player_, v);
    *e.audio_->vocals2_volume.lock() = v;
  }
  void operator()(player::SetPitch& c) {
    // Unlike the volumes, an infinite value is not clamped to the end of the range but means no
    // key change: 9 gives 6, +inf gives 0.
    const float p = std::isfinite(c.semitones)
                        ? std::clamp(c.semitones, kMinPitchSemitones, kMaxPitchSemitones)
                        : 0.0f;
    e.player_.pitch = p;
    *e.audio_->player.pitch->lock() = p;
    // Each change pushes the due time back, so a slider dragged through many values costs one
    // rebuild once it rests. When nothing plays, only the value is stored.
    if (e.published_state() == PlaybackState::Playing) e.rerender_due_ = now + kRerenderDelay;
  }
  void operator()(player::SetTempo& c) {
    const float t =
        std::isfinite(c.ratio) ? std::clamp(c.ratio, kMinTempoRatio, kMaxTempoRatio) : 1.0f;
    e.player_.tempo = t;
    *e.audio_->player.tempo->lock() = t;
    if (e.published_state() == PlaybackState::Playing) e.rerender_due_ = now + kRerenderDelay;
  }
  void operator()(player::Seek& c) { e.seek(c.secs); }
  void operator()(player::SetAutoAdvance& c) { e.audio_->auto_advance = c.enabled; }
  void operator()(player::SetOutputDevice& c) { e.set_output_device(c.device); }
};

void PlaybackEngine::apply(PlayerCommand command, Instant now) {
  std::visit(Visitor{*this, now}, command);
}

// The wait for a command never reaches past `due`, but a command already running is not cut short,
// so a slow load can make the tick late.
void PlaybackEngine::serve_until(Instant due, const std::stop_token& stop) {
  // One at a time, so a command posted while another is applied still comes after it (or folds
  // into one still waiting).
  while (!stop.stop_requested()) {
    const Instant now = std::chrono::steady_clock::now();
    if (now >= due) return;
    if (auto next = audio_->commands->receive(due - now, stop)) {
      // The clock is read again because receive may have waited a good part of the interval since
      // `now`.
      apply(std::move(*next), std::chrono::steady_clock::now());
      ++served_;
    }
  }
}

void PlaybackEngine::clear_loaded() {
  audio_->has_cdg = false;
  // A length left from the last song would offer a seek bar over nothing.
  *audio_->cdg_duration.lock() = 0.0;
  audio_->has_vocals = false;
  audio_->has_vocals2 = false;
  *audio_->cdg_player.lock() = std::nullopt;
  // Only the path goes; the generation stays, and publish_loaded counts on from it.
  audio_->current_video.lock()->path.reset();
}

void PlaybackEngine::publish_loaded(const SongMedia& media, const PlayRequest& request) {
  *audio_->last_error.lock() = std::nullopt;
  audio_->is_finished = false;
  audio_->song_completed = false;
  audio_->has_vocals = media.has_vocals;
  audio_->has_vocals2 = media.has_vocals2;
  {
    auto video = audio_->current_video.lock();
    if (media.video_ext && !request.skip_rotation) {
      video->path = request.path;
      // The number rises even when the same file is played again, so equal paths can still be told
      // apart as two plays.
      video->generation = ++video_generation_;
    } else {
      video->path.reset();
      video->generation = video_generation_;
    }
  }
  // Built before the lock is taken: copying the packets is the slow part.
  std::optional<CdgPlayer> cdg = cdg_player_for(media);
  if (cdg) {
    *audio_->cdg_duration.lock() = cdg->duration();
    audio_->has_cdg = true;
    *audio_->cdg_player.lock() = std::move(cdg);
  } else {
    // A song without graphics has no known length: the last song's must not show for it.
    *audio_->cdg_duration.lock() = 0.0;
    audio_->has_cdg = false;
    *audio_->cdg_player.lock() = std::nullopt;
  }
  // Playing is said last, so no snapshot shows a playing song without its graphics or video.
  set_state(PlaybackState::Playing);
}

void PlaybackEngine::play(PlayRequest request) {
  // The old flag is kept because a failed crossfade may leave the old track playing, and then it
  // is put back.
  const bool previous_skip = audio_->skip_rotation.exchange(request.skip_rotation);
  const float pitch = limit(request.pitch, -6.0f, 6.0f, 0.0f);
  const float tempo = limit(request.tempo, 0.5f, 2.0f, 1.0f);
  player_.pitch = pitch;
  player_.tempo = tempo;
  *audio_->player.pitch->lock() = pitch;
  *audio_->player.tempo->lock() = tempo;

  // Both records are taken out before the load, so a song that fails to load cannot end up
  // credited with the previous song's data. std::exchange empties the members; a plain move would
  // leave the optionals engaged.
  std::optional<CompletedSongInfo> previous_record = std::exchange(pending_record_, std::nullopt);
  std::optional<CompletedSongInfo> previous_end = std::exchange(end_info_, std::nullopt);

  // A paused or stopped song is not faded out; it gets the plain load.
  const bool crossfade =
      request.crossfade_secs > 0.0 && published_state() == PlaybackState::Playing;
  auto loaded = crossfade ? crossfade_load(player_, request.path, request.crossfade_secs)
                          : player_load(player_, request.path);
  if (loaded) {
    pending_record_ = request.song_info;
    end_info_ = request.song_info;
    end_skips_rotation_ = request.skip_rotation;
    // The load came after the new key and tempo were set, so a rebuild still due for the previous
    // song has no purpose.
    rerender_due_.reset();
    publish_loaded(*loaded, request);
    return;
  }
  // A main sink still present after a failed crossfade means the old track survived it.
  if (crossfade && player_.main_sink) {
    // The old track plays on (without its stems): it keeps what it was.
    audio_->skip_rotation = previous_skip;
    pending_record_ = std::move(previous_record);
    end_info_ = std::move(previous_end);
    audio_->has_vocals = false;
    audio_->has_vocals2 = false;
  } else {
    // The load stopped the old track: nothing plays, so nothing may end by itself later.
    set_state(PlaybackState::Stopped);
    audio_->is_finished = true;
    audio_->skip_rotation = false;
    clear_loaded();
  }
  abandon_failed_play(request, loaded.error());
}

void PlaybackEngine::seek(double secs) {
  // A newer seek, a Stop or a device switch waiting behind this one would undo it: it stops on
  // its way to the position, so a burst's last seek waits for one decode, not two.
  const PlayerCommand taken = player::Seek{secs};
  auto seeked = player_seek(player_, secs, [&] { return audio_->commands->drops_taken(taken); });
  if (!seeked) {
    logf(kEngineLog, "Seek error: {}", display(seeked.error()));
    return;
  }
  const auto& loaded = *seeked;
  // Success without media means the seek was given up for a waiting command, which will publish
  // its own outcome.
  if (!loaded) return;
  const SongMedia& media = *loaded;
  set_state(PlaybackState::Playing);
  audio_->is_finished = false;
  audio_->song_completed = false;
  audio_->has_vocals = media.has_vocals;
  audio_->has_vocals2 = media.has_vocals2;
  if (std::optional<CdgPlayer> cdg = cdg_player_for(media)) {
    *audio_->cdg_duration.lock() = cdg->duration();
    // Moved to the position before it is shared, so no reader gets graphics from the start of the
    // song.
    cdg_player_seek(*cdg, secs);
    *audio_->cdg_player.lock() = std::move(cdg);
    audio_->has_cdg = true;
  }
}

// The song is stopped and unloaded before the new device is tried. If that fails, the old player
// stays in place, stopped, with the reason in last_error.
void PlaybackEngine::set_output_device(const std::optional<std::string>& name) {
  player_stop(player_);
  set_state(PlaybackState::Stopped);
  audio_->is_finished = true;
  clear_loaded();
  // The device is opened with no lock of the shared state held.
  auto opened = open_output_stream(*host_, name);
  if (!opened) {
    *audio_->last_error.lock() =
        fmt::format("Could not switch audio output: {}", display(opened.error()));
    return;
  }
  // The new player counts its silenced blocks from its own start, so the old count is banked
  // before the player is replaced: 3 on the old device and 2 on the new are published as 5.
  silenced_before_ += player_silenced_blocks(player_);
  player_ = std::move(*opened);
  *audio_->last_error.lock() = std::nullopt;
}

void PlaybackEngine::rerender() {
  // Cleared first, so a rebuild that fails is not tried again on every tick.
  rerender_due_.reset();
  if (published_state() != PlaybackState::Playing) return;
  ++rebuilds_;
  player_.crossfade_link.reset();
  double at = player_position(player_);
  if (!std::isfinite(at) || at < 0.0) at = 0.0;
  if (!player_.media) {
    logf(kEngineLog, "Pitch/tempo re-render failed: {}",
         display(AudioError::playback("No current file to seek")));
    return;
  }
  // A copy, because the call also receives the player that owns the media and a reference could be
  // left pointing at something replaced.
  const SongMedia media = *player_.media;
  if (auto built = player_start_sources(player_, media, at); !built)
    logf(kEngineLog, "Pitch/tempo re-render failed: {}", display(built.error()));
}

void PlaybackEngine::tick(Instant now) {
  // Runs first, so the position and levels below are read from the rebuilt sources.
  if (rerender_due_ && now >= *rerender_due_) rerender();

  const double position = player_position(player_);
  *audio_->player.position_secs->lock() = position;
  const MeterLevels levels = player_levels(player_);
  *audio_->levels.lock() = {levels.rms, levels.peak};
  *audio_->level_bands.lock() = levels.bands;
  audio_->silenced_blocks.store(silenced_before_ + player_silenced_blocks(player_));
  if (links_.elapsed_ms) links_.elapsed_ms->store(whole_milliseconds(position));

  const bool playing = published_state() == PlaybackState::Playing;
  if (links_.events) {
    if (playing) {
      links_.events->emit("meter-levels", meter_payload(levels));
    } else if (was_playing_) {
      // Sent once, on the first tick after playing ends, so meters do not freeze at the last
      // levels.
      links_.events->emit("meter-levels", meter_payload(MeterLevels{}));
    }
  }

  // Recorded once per play, when the position reaches the threshold; resetting the optional
  // prevents a second entry.
  if (pending_record_ && position >= kRecordAfterSecs &&
      published_state() == PlaybackState::Playing) {
    const CompletedSongInfo info = std::move(*pending_record_);
    pending_record_.reset();
    if (links_.recorder) links_.recorder->record_performed(info);
  }

  if (player_finished(player_) && published_state() == PlaybackState::Playing)
    complete_finished_track();

  // Stores the value read before the end-of-song check. A song that ends in this tick therefore
  // still counts as playing here, and the next tick sends the closing meter event.
  was_playing_ = playing;
}

// Without song info the event still goes out, with an empty object and no applause, as after a
// failed play.
void PlaybackEngine::emit_song_completed(const std::optional<CompletedSongInfo>& info,
                                         std::uint32_t applause) {
  if (!links_.events) return;
  ordered_json payload = ordered_json::object();
  if (info) {
    payload["applause"] = applause;
    payload["artist"] = info->artist;
    payload["singer_names"] = info->singer_names;
    payload["title"] = info->title;
    payload["was_band"] = info->was_band;
  }
  links_.events->emit("song-completed", payload);
}

void PlaybackEngine::complete_finished_track() {
  player_stop(player_);
  audio_->is_finished = true;
  audio_->skip_rotation = false;
  audio_->current_video.lock()->path.reset();
  set_state(PlaybackState::Stopped);

  std::optional<CompletedSongInfo> info = std::exchange(end_info_, std::nullopt);
  // A song played outside the rotation ends here: no turn is completed and no event is sent.
  if (end_skips_rotation_) return;

  // Without a turns link the result is the same error as having no turn in progress, so it passes
  // without a log line.
  auto completed = links_.turns ? links_.turns->complete_turn()
                                : std::expected<std::uint32_t, std::string>(
                                      std::unexpect, std::string(kNoTurnInProgressText));
  if (!completed) {
    // The operator's Stop completes the turn while the song fades out; a song that runs out
    // within the fade finds nothing left to complete, and that is no failure.
    if (completed.error() != kNoTurnInProgressText)
      logf(kEngineLog, "Auto-advance failed: {}", completed.error());
    return;
  }
  // Reached with a record still pending when the song was too short for the tick's threshold; its
  // completed turn counts as a performance.
  if (pending_record_) {
    const CompletedSongInfo record = std::move(*pending_record_);
    pending_record_.reset();
    if (links_.recorder) links_.recorder->record_performed(record);
  }
  audio_->song_completed = true;
  emit_song_completed(info, *completed);
  log_line(kEngineLog, "Track ended: song completed, rotation advanced");
}

void PlaybackEngine::abandon_failed_play(const PlayRequest& request, const AudioError& error) {
  const std::string why = display(error);
  *audio_->last_error.lock() = fmt::format("Could not play \"{}\": {}", request.path, why);
  logf(kEngineLog, "Play error: {}", why);
  if (request.skip_rotation) return;
  // Only a turn that was really given back is announced; otherwise the error text is all that
  // remains of the failed play.
  if (!links_.turns || !links_.turns->give_back_turn()) return;
  audio_->song_completed = true;
  emit_song_completed(std::nullopt, 0);
}

// --- The thread ------------------------------------------------------------------------------

namespace {

// Every seek and load builds a decoder and its buffers afresh and frees the old ones, some on the
// output's thread, and every command the console sends passes through its own threads; the C
// library keeps what was freed in the pools of the threads that used it, so a burst left the
// resident size about a megabyte up. Handing the free pages back once the commands have stopped
// for a second brings it most of the way back; at most once a second, as each return walks
// every pool.
class GiveBackAfterBurst {
 public:
  // The count is only compared for change. With commands last seen at the tick at 10.0 s, ticks
  // before 11.0 s wait, the first one from then on trims, and later ones do nothing until another
  // command is served.
  void after_tick(std::uint64_t served, std::chrono::steady_clock::time_point now) {
    if (served != served_) {
      served_ = served;
      last_command_ = now;
      owed_ = true;
    } else if (owed_ && now - last_command_ >= kQuiet) {
      owed_ = false;
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
    }
  }

 private:
  static constexpr std::chrono::seconds kQuiet{1};
  std::uint64_t served_ = 0;
  std::chrono::steady_clock::time_point last_command_{};
  bool owed_ = false;
};

}  // namespace

PlaybackThread::PlaybackThread(std::shared_ptr<output::AudioHost> host,
                               std::shared_ptr<AudioState> audio, PlaybackLinks links,
                               std::chrono::milliseconds tick)
    : thread_([this, host = std::move(host), audio = std::move(audio), links = std::move(links),
               tick](std::stop_token stop) mutable {
        // `audio` is copied, not moved, since the queue is still closed through it after the loop.
        auto engine = PlaybackEngine::open(std::move(host), audio, std::move(links));
        GiveBackAfterBurst give_back;
        auto due = std::chrono::steady_clock::now();
        while (engine && !stop.stop_requested()) {
          engine->serve_until(due, stop);
          // serve_until also returns on a stop request, and then no further tick is run.
          if (stop.stop_requested()) break;
          const auto now = std::chrono::steady_clock::now();
          engine->tick(now);
          ticks_.fetch_add(1);
          give_back.after_tick(engine->served(), now);
          // Counted from the start of the tick, so its own running time is part of the interval;
          // missed ticks are not made up.
          due = now + tick;
        }
        // Also reached when no device could be opened, so the queue is closed then as well.
        audio->commands->close();
        engine.reset();  // the player stops on its own thread
      }) {}

PlaybackThread::~PlaybackThread() {
  stop();
}

// Blocks until the command or tick in progress is done. A second call, such as the destructor's
// after an explicit stop, finds nothing to join. The playback thread must not call it, as a thread
// cannot join itself.
void PlaybackThread::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orv::playback
