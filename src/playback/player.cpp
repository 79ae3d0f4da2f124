/*
 * Plays one song on one output device by building its sinks, swapping them into the player and
 * steering them. Loading and seeking both go through player_start_sources, which decodes to the
 * wanted offset, builds the main sink and the stems, and then replaces the old ones together with
 * the fields the position is computed from. A running crossfade is held as a link and a thread,
 * and ending it means signalling first and joining second. The player's own fields have no lock,
 * so its calls belong on one thread.
 */
#include "playback/player.hpp"

#include <algorithm>
#include <cmath>

#include "playback/decode.hpp"
#include "playback/player_chain.hpp"

namespace orv::playback {

// --- Crossfade link ----------------------------------------------------------------------------

struct CrossfadeLink::Shared {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
};

// Cancels the link held so far before taking the other. A defaulted move would only let go of the
// shared state, leaving the worker unsignalled.
CrossfadeLink& CrossfadeLink::operator=(CrossfadeLink&& other) noexcept {
  if (this != &other) {
    cancel();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

CrossfadeLink::~CrossfadeLink() {
  cancel();
}

// The flag is set under the mutex, so a receiver that has just found it false cannot miss the
// notification before it sleeps. Letting go of the state makes a second call do nothing, and a
// moved-from link signals nobody.
void CrossfadeLink::cancel() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mu);
    shared_->cancelled = true;
  }
  shared_->cv.notify_all();
  shared_.reset();
}

bool CrossfadeReceiver::wait_cancelled(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(shared_->mu);
  // The predicate is rechecked after each wake-up, so a spurious one does not end the wait; on
  // timeout the flag's current value is returned.
  return shared_->cv.wait_for(lock, timeout, [&] { return shared_->cancelled; });
}

bool CrossfadeReceiver::cancelled() const {
  std::lock_guard lock(shared_->mu);
  return shared_->cancelled;
}

std::pair<CrossfadeLink, CrossfadeReceiver> make_crossfade_link() {
  auto shared = std::make_shared<CrossfadeLink::Shared>();
  return {CrossfadeLink(shared), CrossfadeReceiver(shared)};
}

CrossfadeRun::CrossfadeRun(CrossfadeLink link, std::thread worker)
    : link_(std::move(link)), worker_(std::move(worker)) {}

CrossfadeRun& CrossfadeRun::operator=(CrossfadeRun&& other) noexcept {
  if (this != &other) {
    // The old worker must be joined before worker_ is overwritten: assigning to a std::thread that
    // is still joinable calls std::terminate.
    reset();
    link_ = std::move(other.link_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

CrossfadeRun::~CrossfadeRun() {
  reset();
}

void CrossfadeRun::reset() {
  // The link goes first because dropping it wakes the worker; joining first would block the caller
  // until the fade had run its full length.
  link_.reset();
  if (worker_.joinable()) worker_.join();
}

// --- Opening -----------------------------------------------------------------------------------

namespace {

AudioError host_failure(const output::HostError& error) {
  return AudioError::playback(output::display(error));
}

KaraokePlayer make_player(std::unique_ptr<output::OutputMixer> mixer) {
  KaraokePlayer player;
  // The handle is taken before the mixer moves into the player, as the local pointer is null
  // afterwards.
  player.stream_handle = mixer->handle();
  player.output = std::move(mixer);
  return player;
}

void stop_sink(std::optional<output::Sink>& sink) {
  if (sink) sink->stop();
  sink.reset();
}

}  // namespace

std::expected<KaraokePlayer, AudioError> open_output_stream(
    output::AudioHost& host, const std::optional<std::string>& name) {
  // A named device gets no fallback. The lookup has two layers: an error when the search fails, an
  // empty result when no device matches.
  if (name) {
    auto found = output::find_output_device(host, *name);
    if (!found) return std::unexpected(host_failure(found.error()));
    const auto& device = *found;
    if (!device) {
      return std::unexpected(AudioError::playback("Audio output device not found: " + *name));
    }
    auto mixer = output::OutputMixer::open(host, *device);
    if (!mixer) return std::unexpected(host_failure(mixer.error()));
    return make_player(std::move(*mixer));
  }

  auto device = host.default_output_device();
  if (!device) return std::unexpected(AudioError::playback("NoDevice"));
  auto mixer = output::OutputMixer::open(host, *device);
  if (mixer) return make_player(std::move(*mixer));
  // The default refused: any device that opens will do; failing that, the default's reason.
  const output::HostError default_error = mixer.error();
  if (auto devices = host.output_devices()) {
    for (const auto& other : *devices) {
      if (auto opened = output::OutputMixer::open(host, other)) {
        return make_player(std::move(*opened));
      }
    }
  }
  return std::unexpected(host_failure(default_error));
}

std::vector<std::string> list_karaoke_output_devices(output::AudioHost& host) {
  return output::output_device_names(host);
}

// --- Loading and sinks -------------------------------------------------------------------------

std::expected<bool, AudioError> player_start_sources(KaraokePlayer& player, const SongMedia& media,
                                                     double offset_seconds,
                                                     const SeekGivenUp& given_up) {
  // Every source is brought to the offset before any sink is made: decoding up to it is the slow
  // part, and a seek given up on the way leaves nothing behind.
  auto main_source = open_song_audio(media);
  if (!main_source) return std::unexpected(main_source.error());
  if (!advance_source(**main_source, offset_seconds, given_up)) return false;
  // A stem that cannot be decoded or given a sink is simply not heard.
  bool gave_up = false;
  // Gives null for a stem the song lacks or that fails to decode. Once the first stem is given up,
  // the flag spares decoding the second.
  auto open_stem = [&](const SharedBytes& bytes) -> std::unique_ptr<AudioSource> {
    if (!bytes || gave_up) return nullptr;
    auto source = decode_song_bytes(bytes);
    if (!source) return nullptr;
    if (!advance_source(**source, offset_seconds, given_up)) gave_up = true;
    return std::move(*source);
  };
  std::unique_ptr<AudioSource> vocals_source = open_stem(media.vocals);
  std::unique_ptr<AudioSource> vocals2_source = open_stem(media.vocals2);
  if (gave_up) return false;

  // The offset is 0.0 because the sources already stand at the wanted position; passing
  // offset_seconds would skip it twice. Only this sink is metered, so position and end of song
  // follow it.
  auto main = append_to_sinks(player.stream_handle, std::move(*main_source), player.volume,
                              player.pitch, player.tempo, 0.0, true);
  if (!main) return std::unexpected(main.error());
  auto build_stem = [&](std::unique_ptr<AudioSource> source,
                        float stem_volume) -> std::optional<output::Sink> {
    if (!source) return std::nullopt;
    auto stem =
        append_to_sinks(player.stream_handle, std::move(source), stem_volume * player.volume,
                        player.pitch, player.tempo, 0.0, false);
    if (!stem) return std::nullopt;
    return std::move(stem->sink);
  };
  std::optional<output::Sink> vocals = build_stem(std::move(vocals_source), player.vocals_volume);
  std::optional<output::Sink> vocals2 =
      build_stem(std::move(vocals2_source), player.vocals2_volume);

  // No error return follows, so the old sinks are given up only now. The main sink is stopped
  // explicitly because a crossfade worker may share it, and resetting the pointer would then not
  // destroy it.
  if (player.main_sink) player.main_sink->stop();
  player.main_sink.reset();
  stop_sink(player.vocals_sink);
  stop_sink(player.vocals2_sink);

  player.main_sink = std::make_shared<output::Sink>(std::move(main->sink));
  player.vocals_sink = std::move(vocals);
  player.vocals2_sink = std::move(vocals2);
  player.taps = std::move(main->taps);
  player.start_offset = offset_seconds;
  // Fixed at build time because pitch and tempo may change while these sinks play on, and
  // player_position needs the speed they were built with.
  player.build_tempo = player.tempo;
  player.build_speed = chain_speed(player.pitch, player.tempo);
  player.play_state = PlayState::Playing;
  return true;
}

std::expected<SongMedia, AudioError> player_load(KaraokePlayer& player, const std::string& path) {
  player.crossfade_link.reset();
  // Clearing everything first is what leaves the player idle if resolving or building fails below.
  player_stop(player);
  auto media = resolve_song_media(path);
  if (!media) return std::unexpected(media.error());
  if (auto started = player_start_sources(player, *media, 0.0); !started) {
    return std::unexpected(started.error());
  }
  player.current_path = path;
  player.media = *media;
  return std::move(*media);
}

std::expected<std::optional<SongMedia>, AudioError> player_seek(KaraokePlayer& player,
                                                                double position,
                                                                const SeekGivenUp& given_up) {
  if (!player.media) return std::unexpected(AudioError::playback("No current file to seek"));
  if (!std::isfinite(position) || position < 0.0) position = 0.0;
  SongMedia media = *player.media;
  auto started = player_start_sources(player, media, position, given_up);
  // A seek given up leaves everything as it was, a running crossfade too.
  if (started && !*started) return std::nullopt;
  // Reset only after the build, so that a seek given up can leave the fade running; a failed build
  // still ends it.
  player.crossfade_link.reset();
  if (!started) return std::unexpected(started.error());
  return media;
}

// Ends the fade and joins its worker before touching the sinks. Volumes, pitch, tempo and the
// output stream are kept for the next load.
void player_stop(KaraokePlayer& player) {
  player.crossfade_link.reset();
  if (player.main_sink) player.main_sink->stop();
  player.main_sink.reset();
  stop_sink(player.vocals_sink);
  stop_sink(player.vocals2_sink);
  player.play_state = PlayState::Idle;
  player.taps.reset();
  player.start_offset = 0.0;
  player.current_path.reset();
  player.media.reset();
}

// --- Controls ----------------------------------------------------------------------------------

std::expected<void, AudioError> player_pause(KaraokePlayer& player) {
  switch (player.play_state) {
    case PlayState::Idle:
      return std::unexpected(AudioError::playback("Cannot pause: nothing is playing"));
    case PlayState::Paused:
      return {};
    case PlayState::Playing:
      break;
  }
  // A running crossfade ends here; its worker stops the old track.
  player.crossfade_link.reset();
  if (player.main_sink) {
    // A cancelled fade can leave the new track part way up, so the full master volume is restored.
    // The reset above has joined the worker, which therefore cannot overwrite it.
    player.main_sink->set_volume(player.volume);
    player.main_sink->pause();
  }
  if (player.vocals_sink) player.vocals_sink->pause();
  if (player.vocals2_sink) player.vocals2_sink->pause();
  player.play_state = PlayState::Paused;
  return {};
}

std::expected<void, AudioError> player_resume(KaraokePlayer& player) {
  switch (player.play_state) {
    case PlayState::Idle:
      return std::unexpected(AudioError::playback("Cannot resume: nothing is paused"));
    case PlayState::Playing:
      return {};
    case PlayState::Paused:
      break;
  }
  if (player.main_sink) player.main_sink->play();
  if (player.vocals_sink) player.vocals_sink->play();
  if (player.vocals2_sink) player.vocals2_sink->play();
  player.play_state = PlayState::Playing;
  return {};
}

// Stem volumes are relative to the master: at master 0.5 and vocals 0.4 the vocals sink gets 0.2.
// The values are stored even without sinks, and the next build applies them.
void player_set_volume(KaraokePlayer& player, float v) {
  player.volume = v;
  if (player.main_sink) player.main_sink->set_volume(v);
  if (player.vocals_sink) player.vocals_sink->set_volume(v * player.vocals_volume);
  if (player.vocals2_sink) player.vocals2_sink->set_volume(v * player.vocals2_volume);
}

void player_set_vocals_volume(KaraokePlayer& player, float v) {
  player.vocals_volume = v;
  if (player.vocals_sink) player.vocals_sink->set_volume(v * player.volume);
}

void player_set_vocals2_volume(KaraokePlayer& player, float v) {
  player.vocals2_volume = v;
  if (player.vocals2_sink) player.vocals2_sink->set_volume(v * player.volume);
}

// --- Readings ----------------------------------------------------------------------------------

double player_position(const KaraokePlayer& player) {
  if (!player.taps) return 0.0;
  const double played = static_cast<double>(player.taps->samples_played.load());
  const double rate = std::max<std::uint32_t>(player.taps->sample_rate, 1);
  const double channels = std::max<std::uint16_t>(player.taps->channels, 1);
  // The meter counts interleaved samples after the tempo stage, hence the division by rate times
  // channels. With a start at 30 s, speed 1.25 and 882000 samples at 44100 Hz stereo, 10 s were
  // heard and the position is 30 + 12.5 = 42.5 s.
  return player.start_offset + player.build_speed * played / (rate * channels);
}

MeterLevels player_levels(const KaraokePlayer& player) {
  if (!player.taps || player.play_state != PlayState::Playing) return {};
  return player.taps->read();
}

std::uint64_t player_silenced_blocks(const KaraokePlayer& player) {
  return player.output ? player.output->silenced_blocks() : 0;
}

bool player_finished(const KaraokePlayer& player) {
  // A player with no song loaded counts as finished too; otherwise either an empty queue or the
  // meter's flag is enough.
  return !player.main_sink || player.main_sink->queued() == 0 ||
         (player.taps && player.taps->finished.load());
}

}  // namespace orv::playback
