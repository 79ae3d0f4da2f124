// Loading a song over the playing one: the new main track fades in while the old one fades out
// on a worker thread; the old stems stop at once.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "playback/decode.hpp"
#include "playback/player.hpp"
#include "playback/player_chain.hpp"

namespace orv::playback {

namespace {

constexpr int kCrossfadeSteps = 50;
constexpr double kLongestCrossfade = 30.0;

void stop_stem(std::optional<output::Sink>& sink) {
  if (sink) sink->stop();
  sink.reset();
}

}  // namespace

// Raises the new track along a sine and lowers the old one along a cosine, so the squares of the
// two gains add up to 1; at step 25 of 50 both are about 0.71. It takes the job by value and so
// holds its own handles on both sinks.
void run_track_crossfade(TrackCrossfadeJob job) {
  // A 10 s fade waits 200 ms before each step.
  const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(job.seconds / kCrossfadeSteps));
  for (int i = 1; i <= kCrossfadeSteps; ++i) {
    // A cancel skips the remaining steps, so the new track keeps the volume last set; the old one
    // is still stopped below.
    if (job.cancel.wait_cancelled(step)) break;
    const double theta =
        std::min(static_cast<double>(i) / kCrossfadeSteps, 1.0) * std::numbers::pi / 2.0;
    job.new_main->set_volume(static_cast<float>(std::sin(theta)) * job.target_volume);
    if (job.old_main)
      job.old_main->set_volume(static_cast<float>(std::cos(theta)) * job.old_volume);
    if (i == kCrossfadeSteps) job.new_main->set_volume(job.target_volume);
  }
  // The last handle on the old track: releasing it stops it.
  if (job.old_main) job.old_main->stop();
  job.old_main.reset();
  job.new_main.reset();
}

// Whatever can fail for the main track comes before player.main_sink is replaced, so an error
// returns with the old main track still in place, though its stems are already gone.
std::expected<SongMedia, AudioError> crossfade_load(KaraokePlayer& player, const std::string& path,
                                                    double crossfade_secs) {
  const double length = std::min(crossfade_secs, kLongestCrossfade);
  player.crossfade_link.reset();
  stop_stem(player.vocals_sink);
  stop_stem(player.vocals2_sink);

  auto media = resolve_song_media(path);
  if (!media) return std::unexpected(media.error());
  auto main_source = open_song_audio(*media);
  if (!main_source) return std::unexpected(main_source.error());
  // A stem that is absent or fails to decode becomes null, and the song then loads without it.
  auto decode_stem = [](const SharedBytes& bytes) -> std::unique_ptr<AudioSource> {
    if (!bytes) return nullptr;
    auto source = decode_song_bytes(bytes);
    return source ? std::move(*source) : nullptr;
  };
  std::unique_ptr<AudioSource> vocals = decode_stem(media->vocals);
  std::unique_ptr<AudioSource> vocals2 = decode_stem(media->vocals2);

  // Starts silent; the fade or the immediate takeover below raises it.
  auto main = append_to_sinks(player.stream_handle, std::move(*main_source), 0.0f, player.pitch,
                              player.tempo, 0.0, true);
  if (!main) return std::unexpected(main.error());
  auto stem_sink = [&](std::unique_ptr<AudioSource> source,
                       float volume) -> std::optional<output::Sink> {
    if (!source) return std::nullopt;
    // Stems are not faded in: at stem volume 0.5 and player volume 0.8 they start at 0.4.
    auto sink = append_to_sinks(player.stream_handle, std::move(source), volume * player.volume,
                                player.pitch, player.tempo, 0.0, false);
    if (!sink) return std::nullopt;
    return std::move(sink->sink);
  };
  player.vocals_sink = stem_sink(std::move(vocals), player.vocals_volume);
  player.vocals2_sink = stem_sink(std::move(vocals2), player.vocals2_volume);

  std::shared_ptr<output::Sink> old_main = std::move(player.main_sink);
  auto new_main = std::make_shared<output::Sink>(std::move(main->sink));
  player.main_sink = new_main;
  player.taps = std::move(main->taps);
  // Copied, because the same media is moved out to the caller at the end.
  player.media = *media;
  player.current_path = path;
  player.start_offset = 0.0;
  player.build_tempo = player.tempo;
  player.build_speed = chain_speed(player.pitch, player.tempo);
  player.play_state = PlayState::Playing;

  // Tests the argument rather than length, which is already capped at 30; an infinite value thus
  // means no fade.
  if (!old_main || std::isinf(crossfade_secs)) {
    if (old_main) old_main->stop();
    new_main->set_volume(player.volume);
    return std::move(*media);
  }
  auto [link, receiver] = make_crossfade_link();
  // Both sinks are moved into the job, so from here on player.main_sink is this function's way to
  // reach the new one.
  TrackCrossfadeJob job{std::move(receiver), std::move(new_main), length,
                        std::move(old_main), player.volume,       player.volume};
  try {
    std::thread worker(run_track_crossfade, std::move(job));
    player.crossfade_link = CrossfadeRun(std::move(link), std::move(worker));
  } catch (const std::system_error&) {
    // No worker: the new song simply takes over at full volume.
    player.main_sink->set_volume(player.volume);
    if (job.old_main) job.old_main->stop();
  }
  return std::move(*media);
}

}  // namespace orv::playback
