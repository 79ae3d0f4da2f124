#pragma once
// A bench for the DJ commands: the command fixture's states plus the DJ host's, on a null audio
// host whose devices render only when the test pulls them ("Speakers" 48 kHz, the default;
// "Phones" 44.1 kHz; "Karaoke" 48 kHz). Nothing depends on a sound card.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_fixture.hpp"
#include "app/dj/dj_host.hpp"
#include "app/player_channel.hpp"
#include "core/shell/call.hpp"
#include "dj/dj_test_audio.hpp"
#include "playback/output/null_host.hpp"
#include "support/wait.hpp"

namespace orv::testing {

inline constexpr std::size_t kSpeakers = 0;
inline constexpr std::size_t kPhones = 1;
inline constexpr std::size_t kKaraoke = 2;

class DjFixture : public CommandFixture {
 protected:
  explicit DjFixture(app::DjHostTimings timings = {});
  ~DjFixture() override;

  app::DjHostState& dj() { return *dj_; }
  std::shared_ptr<app::DjHostState> dj_ref() { return dj_; }
  playback::output::NullAudioHost& host() { return *host_; }
  std::shared_ptr<playback::output::NullAudioHost> host_handle() { return host_; }
  app::AudioState& audio() { return *test_app().made().audio; }

  // Renders `blocks` blocks of 256 frames on the DJ master device, so the engine applies what
  // was posted and publishes a fresh snapshot.
  void render(std::size_t blocks = 1) { host_->pull(kSpeakers, 256 * blocks); }
  // Commands posted and not yet taken by the engine.
  std::size_t pending_commands();
  dj::EngineSnapshot snapshot();
  // The snapshot after one more block.
  dj::EngineSnapshot rendered() {
    render();
    return snapshot();
  }
  app::DjEngineRef engine() { return dj_->engine.current(); }

  // Starts the engine through dj_start (fails the test when it does not start).
  void start_engine();
  // Stores a setting the way the settings commands do.
  void set_setting(std::string_view key, std::string_view value);

  // A call with a raw body and headers, as the interface's audio pushes arrive.
  shell::Answer call_raw(std::string_view name, std::string bytes, shell::Headers headers);

  // A WAV file in the data folder.
  std::string write_wav(const std::string& name, const std::vector<float>& stereo,
                        std::uint32_t rate = 44100);
  // Events of that name so far.
  std::vector<nlohmann::ordered_json> events_named(std::string_view name) const;

  // Waits until the analysis worker has nothing left to do.
  bool analyses_done() {
    return wait_until(
        [&] {
          return dj_->analysis_queue.lock()->empty() && !dj_->analysis_current.lock()->has_value();
        },
        std::chrono::seconds(20));
  }
  // The "dj-analysis-ready" events for that file.
  std::vector<nlohmann::ordered_json> ready_for(const std::string& path) const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : events_named("dj-analysis-ready"))
      if (e["filepath"] == path) out.push_back(e);
    return out;
  }

  // Threads the DJ host may not start (by purpose), for failure tests.
  void refuse_threads(std::string purpose) { refused_purpose_ = std::move(purpose); }
  // How many of the DJ host's threads of that purpose have run to their end.
  int finished_threads(std::string_view purpose);
  // How many were started (refused ones not counted).
  int started_threads(std::string_view purpose);

 private:
  std::shared_ptr<playback::output::NullAudioHost> host_;
  std::shared_ptr<app::DjHostState> dj_;
  std::string refused_purpose_;
  std::mutex finished_mutex_;
  std::map<std::string, int, std::less<>> finished_;
  std::map<std::string, int, std::less<>> started_;
  std::vector<app::DjThreadBody> refused_bodies_;
};

}  // namespace orv::testing
