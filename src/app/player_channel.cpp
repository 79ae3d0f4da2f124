#include "app/player_channel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stop_token>
#include <system_error>
#include <utility>

#include "core/log.hpp"

namespace orv::app {

bool player_is_playing(AudioState& audio) {
  return *audio.player.state->lock() == playback::PlaybackState::Playing;
}

float player_volume(AudioState& audio) {
  return *audio.volume->lock();
}

namespace {

constexpr int kFadeSteps = 30;

// What one fade thread owns: nothing of the caller's but shared handles.
struct FadeJob {
  std::shared_ptr<PlayerChannel> commands;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_counter;
  std::uint64_t generation = 0;
  double secs = 0.0;
  float volume = 0.0f;  // the start level of a fade-out, the target of a fade-in
  std::optional<PlayRequest> then_play;

  bool superseded() const { return generation_counter->load() != generation; }
  void send(PlayerCommand command) const { (void)commands->send(std::move(command)); }
};

FadeJob start_job(AudioState& audio, double secs, float volume) {
  FadeJob job;
  job.commands = audio.commands;
  job.generation_counter = audio.fade_generation;
  job.secs = secs;
  job.volume = volume;
  job.generation = audio.fade_generation->fetch_add(1) + 1;
  return job;
}

std::chrono::duration<double> fade_step(double secs) {
  return std::chrono::duration<double>(std::max(secs / kFadeSteps, 0.001));
}

float fade_out_level(int i, float start) {
  const float angle = static_cast<float>(i) / kFadeSteps * std::numbers::pi_v<float>;
  return (std::cos(angle) + 1.0f) * 0.5f * start;
}

float fade_in_level(int i, float target) {
  const float angle = static_cast<float>(i) / kFadeSteps * std::numbers::pi_v<float>;
  return (1.0f - std::cos(angle)) * 0.5f * target;
}

// Sleeps one step; false when the fade is to end (the show closes or a newer fade began).
bool next_step(const FadeJob& job, const std::stop_token& stop) {
  if (!ThreadGroup::sleep_for(
          stop, std::chrono::duration_cast<std::chrono::nanoseconds>(fade_step(job.secs))))
    return false;
  return !job.superseded();
}

void fade_out_then_play(FadeJob job, std::stop_token stop) {
  for (int i = 1; i <= kFadeSteps; ++i) {
    if (!next_step(job, stop)) return;
    job.send(player::SetVolume{i == kFadeSteps ? 0.0f : fade_out_level(i, job.volume)});
  }
  if (job.superseded()) return;
  job.send(player::SetVolume{job.volume});
  if (job.then_play) job.send(player::Play{std::move(*job.then_play)});
}

void fade_out_then_stop(FadeJob job, std::stop_token stop) {
  for (int i = 1; i <= kFadeSteps; ++i) {
    if (!next_step(job, stop)) return;
    job.send(player::SetVolume{i == kFadeSteps ? 0.0f : fade_out_level(i, job.volume)});
  }
  if (job.superseded()) return;
  job.send(player::Stop{});
  job.send(player::SetVolume{job.volume});
}

void fade_in(FadeJob job, std::stop_token stop) {
  for (int i = 1; i <= kFadeSteps; ++i) {
    if (!next_step(job, stop)) return;
    job.send(player::SetVolume{i == kFadeSteps ? job.volume : fade_in_level(i, job.volume)});
  }
  if (!job.superseded()) job.send(player::SetVolume{job.volume});
}

// False when no thread could be started (or the show is closing); `job` is then left as it was.
template <typename Body>
bool run_fade(AudioState& audio, Body body, const FadeJob& job) {
  try {
    // A copy: `job` stays usable on failure. The thread holds no handle on its owner.
    return audio.sender_threads->start([body, job](std::stop_token stop) { body(job, stop); });
  } catch (const std::system_error& e) {
    logf("player", "could not start a volume fade: {}", e.what());
    return false;
  }
}

}  // namespace

void spawn_fade_out_then_play(AudioState& audio, std::string path,
                              std::optional<CompletedSongInfo> song_info, float pitch, float tempo,
                              double secs) {
  FadeJob job = start_job(audio, secs, player_volume(audio));
  job.then_play = PlayRequest{std::move(path), std::move(song_info), 0.0, pitch, tempo, false};
  // Without a fade the song must still start.
  if (!run_fade(audio, fade_out_then_play, job)) job.send(player::Play{std::move(*job.then_play)});
}

void spawn_fade_out_then_stop(AudioState& audio, double secs) {
  FadeJob job = start_job(audio, secs, player_volume(audio));
  // Without a fade the track must still stop.
  if (!run_fade(audio, fade_out_then_stop, job)) job.send(player::Stop{});
}

void start_with_fade_in(AudioState& audio, float target, double secs) {
  if (!(secs > 0.0)) {
    (void)send_player_command(audio, player::SetVolume{target});
    return;
  }
  FadeJob job = start_job(audio, secs, target);
  if (!run_fade(audio, fade_in, job)) job.send(player::SetVolume{target});
}

}  // namespace orv::app
