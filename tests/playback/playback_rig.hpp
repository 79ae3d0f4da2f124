#pragma once
// A bench for the karaoke playback thread's work: a manual null device (audio advances only when
// the test pulls it), the shared `AudioState`, a recording event sink, and fake links to the show
// and the catalog that write what they were asked into one ordered log. Songs are generated once
// per test program: an MP3 with its CD+G file, a short MP3, a 40-second MP3, a stem pair and a
// short MP4.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "playback/audio_state.hpp"
#include "playback/fixtures.hpp"
#include "playback/output/null_host.hpp"
#include "playback/playback_engine.hpp"

namespace orv::playback::rig {

// What the links were asked, in order: "complete", "give back", "record <title>", "event <name>".
class OrderLog {
 public:
  void add(std::string entry) {
    std::lock_guard g(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard g(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeTurns final : public TurnHandoff {
 public:
  explicit FakeTurns(std::shared_ptr<OrderLog> log) : log_(std::move(log)) {}
  std::expected<std::uint32_t, std::string> complete_turn() override {
    log_->add("complete");
    if (!turn_in_progress) return std::unexpected(std::string("no turn is in progress"));
    turn_in_progress = false;
    return applause;
  }
  bool give_back_turn() override {
    log_->add("give back");
    const bool had = turn_in_progress;
    turn_in_progress = false;
    return had;
  }
  bool turn_in_progress = true;
  std::uint32_t applause = 4;

 private:
  std::shared_ptr<OrderLog> log_;
};

class FakeRecorder final : public PerformanceRecorder {
 public:
  explicit FakeRecorder(std::shared_ptr<OrderLog> log) : log_(std::move(log)) {}
  void record_performed(const CompletedSongInfo& info) override {
    log_->add("record " + info.title);
  }

 private:
  std::shared_ptr<OrderLog> log_;
};

// Records events and notes their names in the order log too.
class LoggingSink final : public EventSink {
 public:
  explicit LoggingSink(std::shared_ptr<OrderLog> log) : log_(std::move(log)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "meter-levels") log_->add("event " + std::string(event));
    recorded.emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    recorded.emit_to(label, event, payload);
  }
  std::vector<RecordingEventSink::Event> named(std::string_view name) const {
    std::vector<RecordingEventSink::Event> out;
    for (auto& e : recorded.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  RecordingEventSink recorded;

 private:
  std::shared_ptr<OrderLog> log_;
};

struct Songs {
  fixtures::TempDir dir;
  std::string cdg_song;    // 3 s MP3 with a CD+G file beside it
  std::string short_song;  // 2 s MP3
  std::string long_song;   // 40 s MP3
  std::string stem_song;   // 3 s MP3 with a guide-vocal stem
  std::string video;       // 2 s MP4
  std::string missing;     // a path that does not exist
};

// The screens of the test CD+G stream: a preset at packet 0, a tile at 1 s, another at 2 s.
fixtures::Bytes test_cdg_stream(double seconds);
const Songs& songs();

inline constexpr std::size_t kDeviceRate = 48000;
inline CompletedSongInfo info_for(std::string title) {
  return CompletedSongInfo{"Band X", std::move(title), {"Ann"}, false};
}

class EngineRig {
 public:
  EngineRig();
  ~EngineRig();

  using Instant = PlaybackEngine::Instant;
  // Plays `seconds` of audio on the device, then runs one tick at the advanced instant.
  void play_for(double seconds);
  void tick() { engine->tick(now); }
  void apply(PlayerCommand command) { engine->apply(std::move(command), now); }
  void advance(std::chrono::milliseconds d) { now += d; }
  PlayRequest request(const std::string& path, std::optional<CompletedSongInfo> info = {},
                      double crossfade = 0.0, bool skip = false) const {
    return PlayRequest{path, std::move(info), crossfade, 0.0f, 1.0f, skip};
  }
  PlaybackState state() { return *audio->player.state->lock(); }
  double position() { return *audio->player.position_secs->lock(); }

  std::shared_ptr<OrderLog> log = std::make_shared<OrderLog>();
  std::shared_ptr<output::NullAudioHost> host;
  std::shared_ptr<AudioState> audio = std::make_shared<AudioState>();
  LoggingSink events{log};
  std::shared_ptr<FakeTurns> turns = std::make_shared<FakeTurns>(log);
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>(log);
  std::atomic<std::uint64_t> elapsed_ms{0};
  std::unique_ptr<PlaybackEngine> engine;
  Instant now{};
};

}  // namespace orv::playback::rig
