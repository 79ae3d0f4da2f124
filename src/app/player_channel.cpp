#include "app/player_channel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <utility>

#include "core/log.hpp"

namespace orv::app {

std::expected<void, std::string> PlayerChannel::send(PlayerCommand command) {
  std::unique_lock g(mutex_);
  not_full_.wait(g, [&] { return closed_ || queue_.size() < capacity_; });
  if (closed_) return std::unexpected(std::string(kClosedChannelText));
  queue_.push_back(std::move(command));
  not_empty_.notify_one();
  return {};
}

std::optional<PlayerCommand> PlayerChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock g(mutex_);
  if (!not_empty_.wait_for(g, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  PlayerCommand out = std::move(queue_.front());
  queue_.pop_front();
  not_full_.notify_one();
  return out;
}

std::vector<PlayerCommand> PlayerChannel::drain() {
  std::lock_guard g(mutex_);
  std::vector<PlayerCommand> out(std::make_move_iterator(queue_.begin()),
                                 std::make_move_iterator(queue_.end()));
  queue_.clear();
  not_full_.notify_all();
  return out;
}

void PlayerChannel::close() {
  std::lock_guard g(mutex_);
  closed_ = true;
  queue_.clear();
  not_full_.notify_all();
}

bool PlayerChannel::closed() const {
  std::lock_guard g(mutex_);
  return closed_;
}

std::size_t PlayerChannel::size() const {
  std::lock_guard g(mutex_);
  return queue_.size();
}

std::expected<void, std::string> send_player_command(AudioState& audio, PlayerCommand command) {
  return audio.commands->send(std::move(command));
}

bool player_is_playing(AudioState& audio) {
  return *audio.player.state->lock() == show::PlaybackState::Playing;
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

void fade_out_then_play(FadeJob job) {
  for (int i = 1; i <= kFadeSteps; ++i) {
    std::this_thread::sleep_for(fade_step(job.secs));
    if (job.superseded()) return;
    job.send(player::SetVolume{i == kFadeSteps ? 0.0f : fade_out_level(i, job.volume)});
  }
  if (job.superseded()) return;
  job.send(player::SetVolume{job.volume});
  job.send(player::Play{std::move(*job.then_play)});
}

void fade_in(FadeJob job) {
  for (int i = 1; i <= kFadeSteps; ++i) {
    std::this_thread::sleep_for(fade_step(job.secs));
    if (job.superseded()) return;
    job.send(player::SetVolume{i == kFadeSteps ? job.volume : fade_in_level(i, job.volume)});
  }
  if (!job.superseded()) job.send(player::SetVolume{job.volume});
}

// False when no thread could be started; `job` is then left as it was.
template <typename Body>
bool run_detached(Body body, const FadeJob& job) {
  try {
    std::thread(std::move(body), job).detach();  // a copy: `job` stays usable on failure
    return true;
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
  if (!run_detached(fade_out_then_play, job)) job.send(player::Play{std::move(*job.then_play)});
}

void start_with_fade_in(AudioState& audio, float target, double secs) {
  if (!(secs > 0.0)) {
    (void)send_player_command(audio, player::SetVolume{target});
    return;
  }
  FadeJob job = start_job(audio, secs, target);
  if (!run_detached(fade_in, job)) job.send(player::SetVolume{target});
}

}  // namespace orv::app
