#include "app/dj/dj_host.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "app/dj/dj_settings.hpp"
#include "app/dj/state_emitter.hpp"
#include "playback/output/audio_host.hpp"

namespace orv::app {

namespace {

std::optional<DjEmitterHandle> take_emitter(DjHostState& state) {
  auto slot = state.state_emitter.lock();
  return std::exchange(*slot, std::nullopt);
}

void stop_and_join(std::optional<DjEmitterHandle>& emitter) {
  if (!emitter) return;
  emitter->stop->store(true);
  join_thread(emitter->thread);
}

// Clears the start mark of a start that installs nothing (a failure, or an exception).
class StartMark {
 public:
  explicit StartMark(DjEngineSlot& slot) : slot_(slot) {}
  ~StartMark() {
    if (!done_) slot_.finish_start(nullptr);
  }
  void install(DjEngineRef engine) {
    slot_.finish_start(std::move(engine));
    done_ = true;
  }

 private:
  DjEngineSlot& slot_;
  bool done_ = false;
};

dj::EngineConfig configured_devices(DjHostState& state) {
  dj::EngineConfig config;
  config.output_device = read_device_setting(state.db(), kDjOutputDeviceKey);
  config.cue_device = read_device_setting(state.db(), kDjCueDeviceKey);
  if (config.cue_device) {
    const auto karaoke = read_device_setting(state.db(), kKaraokeOutputDeviceKey);
    if (cue_device_conflicts(*config.cue_device, karaoke, config.output_device)) {
      config.cue_device.reset();
    }
  }
  config.keylock_engine =
      keylock_engine_from_setting(read_device_setting(state.db(), kDjKeylockEngineKey));
  return config;
}

}  // namespace

DjEngineSlot::Locked DjEngineSlot::lock() {
  RankHold hold(lock_rank::kDjEngine);
  return Locked(std::move(hold), std::unique_lock<std::mutex>(mutex_), &contents_);
}

DjEngineSlot::Locked DjEngineSlot::lock_settled() {
  RankHold hold(lock_rank::kDjEngine);
  std::unique_lock<std::mutex> g(mutex_);
  settled_.wait(g, [&] { return !contents_.starting; });
  return Locked(std::move(hold), std::move(g), &contents_);
}

DjEngineRef DjEngineSlot::current() {
  RankHold hold(lock_rank::kDjEngine);
  std::lock_guard<std::mutex> g(mutex_);
  return contents_.engine;
}

void DjEngineSlot::finish_start(DjEngineRef engine) {
  {
    RankHold hold(lock_rank::kDjEngine);
    std::lock_guard<std::mutex> g(mutex_);
    if (engine) contents_.engine = std::move(engine);
    contents_.starting = false;
  }
  settled_.notify_all();
}

DjHostState::DjHostState(DjHostEnv env)
    : decks_(env.decks ? env.decks : std::make_shared<show::DeckPathSlots>()),
      loaded_paths(decks_->loaded),
      restored_deck_paths(decks_->restored),
      env_(std::move(env)) {}

DjHostState::~DjHostState() {
  // Whatever still runs (a start after the close, or an owner that never closed the host) is
  // stopped and joined before the fields it uses go.
  shutdown_dj_host(*this);
}

std::shared_ptr<playback::output::AudioHost> DjHostState::audio_host() {
  std::lock_guard<std::mutex> g(audio_host_mutex_);
  if (!env_.audio_host) env_.audio_host = playback::output::make_system_audio_host();
  return env_.audio_host;
}

std::thread DjHostState::start_thread(std::string_view purpose, DjThreadBody body) {
  if (env_.thread_gate) body = env_.thread_gate(purpose, std::move(body));
  return std::thread([body = std::move(body)]() mutable { body(std::stop_token()); });
}

void DjHostState::start_worker(std::string_view purpose, DjThreadBody body) {
  if (env_.thread_gate) body = env_.thread_gate(purpose, std::move(body));
  if (!workers_.start(std::move(body))) {
    throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                            "the DJ host is closing");
  }
}

bool engine_is_running(const dj::DjEngine& engine) {
  return engine.running->load() && !engine.stop->load();
}

void join_thread(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

std::expected<DjEngineRef, std::string> dj_engine_setup(DjHostState& state) {
  DjEngineRef old_engine;
  std::optional<DjEmitterHandle> old_emitter;
  {
    auto slot = state.engine.lock_settled();
    if (slot->engine && engine_is_running(*slot->engine)) return slot->engine;
    old_engine = std::move(slot->engine);
    slot->engine = nullptr;
    old_emitter = take_emitter(state);
    slot->starting = true;
  }
  StartMark mark(state.engine);

  // The old emitter may be waiting for the slot to release an idle engine; it finds its stop
  // flag set and ends, so it is joined only now that nothing is held.
  if (old_emitter) old_emitter->stop->store(true);
  if (old_engine) dj::engine_stop(*old_engine);
  old_engine.reset();
  stop_and_join(old_emitter);

  auto started = dj::start_dj_engine(state.audio_host(), configured_devices(state));
  if (!started) return std::unexpected(dj::display(started.error()));
  DjEngineRef engine(std::move(*started));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = state.start_thread("dj-state", [&state, engine, stop](std::stop_token) mutable {
      run_dj_state_emitter(state, std::move(engine), std::move(stop));
    });
  } catch (...) {
    // No engine may run with its devices open and nobody to release them.
    dj::engine_stop(*engine);
    throw;
  }
  std::optional<DjEmitterHandle> stray;
  {
    auto slot = state.state_emitter.lock();
    stray = std::exchange(*slot, DjEmitterHandle{stop, std::move(thread)});
  }
  // Only a start installs an emitter and starts wait for one another, so the slot was emptied
  // above; anything found there all the same is stopped, with nothing held.
  stop_and_join(stray);
  mark.install(engine);
  return engine;
}

void stop_dj_engine(DjHostState& state) {
  DjEngineRef engine;
  std::optional<DjEmitterHandle> emitter;
  {
    auto slot = state.engine.lock_settled();
    emitter = take_emitter(state);
    engine = std::move(slot->engine);
    slot->engine = nullptr;
  }
  if (emitter) emitter->stop->store(true);
  if (engine) dj::engine_stop(*engine);
  stop_and_join(emitter);
}

std::expected<DjEngineRef, std::string> dj_engine_handle(DjHostState& state) {
  if (auto engine = state.engine.current()) return engine;
  return std::unexpected(std::string(kNoEngineText));
}

std::expected<void, std::string> dj_send_command(DjHostState& state, dj::EngineCommand command) {
  auto engine = dj_engine_handle(state);
  if (!engine) return std::unexpected(engine.error());
  if (auto posted = dj::engine_push_command(**engine, std::move(command)); !posted) {
    return std::unexpected(dj::display(posted.error()));
  }
  return {};
}

std::string invalid_deck_text(unsigned deck) {
  return fmt::format("invalid deck index: {} (must be 0 or 1)", deck);
}

std::expected<void, std::string> dj_send_deck_command(DjHostState& state, std::uint8_t deck,
                                                      dj::DeckCommand command) {
  if (deck > 1) return std::unexpected(invalid_deck_text(deck));
  return dj_send_command(state, dj::cmd::ToDeck{deck, std::move(command)});
}

bool dj_release_if_idle(DjHostState& state) {
  state.engine_wanted.store(false);
  if (automix_runner_live(*state.automix_runner.lock())) return false;
  DjEngineRef engine;
  std::optional<DjEmitterHandle> emitter;
  {
    auto slot = state.engine.lock_settled();
    if (slot->engine && engine_is_running(*slot->engine)) {
      const dj::EngineSnapshot snapshot = dj::engine_read_snapshot(*slot->engine);
      for (const auto& deck : snapshot.decks) {
        if (deck.state == dj::DeckSnapshotState::Playing) return false;
      }
    }
    emitter = take_emitter(state);
    engine = std::move(slot->engine);
    slot->engine = nullptr;
  }
  if (emitter) emitter->stop->store(true);
  if (engine) dj::engine_stop(*engine);
  stop_and_join(emitter);
  return true;
}

void shutdown_dj_host(DjHostState& state) {
  state.closing.store(true);
  {
    // The set ends first, so it does not report the engine's stop and starts no further load.
    std::optional<AutomixRunnerHandle> runner =
        std::exchange(*state.automix_runner.lock(), std::nullopt);
  }
  // Then the fades and the loads, so no load starts the engine again once it is stopped.
  state.stop_workers();
  stop_dj_engine(state);
  std::optional<AnalysisWorkerHandle> worker;
  {
    auto slot = state.analysis_worker.lock();
    worker = std::exchange(*slot, std::nullopt);
  }
  if (worker) join_thread(worker->thread);
}

}  // namespace orv::app
