#pragma once
// The DJ side's shared state, `DjHostState`, and the road every engine command takes.
//
// The engine is started lazily on the devices named in the settings (`dj_engine_setup`: by
// `dj_start`, a track load, an automix start, a device change) and stopped by `dj_stop`,
// `dj_release_if_idle` and the state emitter's idle release. Commands reach it through
// `dj_send_command`, which posts to the engine's lock-free command ring and never waits for the
// audio thread.
//
// Every field has a lock of its own; no lock covers the whole record. Lock order: `engine`
// before `state_emitter`; `automix_runner` is never held while `engine` is taken, and is taken
// before `master_fade_restore`, under which no other lock of the host is taken;
// `analysis_worker`, then `analysis_queue`, then `analysis_current` (ranked in core/lock_rank.hpp,
// checked in builds with ORV_LOCK_RANKS). No lock is held while a
// device is opened or closed, a file decoded or a database opened: a start in progress is a
// mark in the engine slot that later starts and stops wait on, not a held mutex.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_states.hpp"
#include "app/dj/automix_handle.hpp"
#include "app/dj/aux_audio.hpp"
#include "core/events.hpp"
#include "core/guarded.hpp"
#include "core/thread_group.hpp"
#include "dj/engine/engine.hpp"
#include "show/player_handles.hpp"

namespace orv::playback::output {
class AudioHost;
}

namespace orv::app {

using DjEngineRef = std::shared_ptr<dj::DjEngine>;

// The body of one background thread of the DJ host. Threads that may wait long (the fades)
// end early once their stop token is raised; the others have stop flags of their own.
using DjThreadBody = std::move_only_function<void(std::stop_token)>;

// Sees every background thread of the DJ host before it starts: it answers the body to run
// (the given one, or one wrapped around it) or refuses the thread by throwing
// std::system_error. The purpose ("dj-state", "dj-analysis", "dj-fade", ...) lets a test refuse
// or count one kind.
using DjThreadGate = std::function<DjThreadBody(std::string_view purpose, DjThreadBody body)>;

struct DjHostTimings {
  std::chrono::milliseconds emitter_interval{33};
  std::chrono::milliseconds idle_emit_interval{500};  // "dj-state" while no deck plays
  std::chrono::milliseconds idle_release_after{30000};
};

// What the DJ host works with besides its own fields.
struct DjHostEnv {
  EventSink* events = nullptr;  // null: events are dropped
  // Null: the system's, made when the DJ side first needs a device.
  std::shared_ptr<playback::output::AudioHost> audio_host;
  std::shared_ptr<DbStateCell> db;
  // The decks' tracks, shared with the session autosave; null: a pair of its own.
  std::shared_ptr<show::DeckPathSlots> decks;
  DjHostTimings timings;
  DjThreadGate thread_gate;  // empty: every thread starts as it is
};

// The running engine, and whether a start is under way. A start marks the slot, opens the
// devices without holding the mutex and installs what it started; whoever must see the outcome
// of a start (another start, a stop) waits for the mark to clear.
class DjEngineSlot {
 public:
  struct Contents {
    DjEngineRef engine;
    bool starting = false;
  };
  class Locked {
   public:
    Contents* operator->() const { return contents_; }
    Contents& operator*() const { return *contents_; }

   private:
    friend class DjEngineSlot;
    Locked(RankHold hold, std::unique_lock<std::mutex> lock, Contents* contents)
        : hold_(std::move(hold)), lock_(std::move(lock)), contents_(contents) {}
    RankHold hold_;
    std::unique_lock<std::mutex> lock_;
    Contents* contents_;
  };

  // The slot as it is now, a start in progress or not.
  Locked lock();
  // The slot once no start is in progress.
  Locked lock_settled();
  // A copy of the installed handle (running or not), or null.
  DjEngineRef current();
  // Ends a start: installs `engine` (when not null) and wakes the waiters.
  void finish_start(DjEngineRef engine);

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  Contents contents_;
};

struct DjEmitterHandle {
  dj::AtomicFlag stop;
  std::thread thread;
};

// The taps of one deck's current series (newest 16) and a count of every tap since start-up.
struct DeckTapState {
  std::string filepath;
  std::vector<double> positions;
  std::optional<std::chrono::steady_clock::time_point> last_tap;
  std::uint64_t seq = 0;
};

struct AnalysisWorkerHandle {
  std::thread thread;
  dj::AtomicFlag finished = std::make_shared<std::atomic<bool>>(false);
};

// Every thread the host starts is owned here: the state emitter, the analysis worker and the
// automix runner by their slots, the short-lived fades and automix loads by the host's worker
// group. No thread holds the host itself, so the host always ends on a thread of its owner,
// and its end (or `shutdown_dj_host` before it) stops and joins every one of them.
class DjHostState {
 public:
  explicit DjHostState(DjHostEnv env);
  ~DjHostState();  // shutdown_dj_host
  DjHostState(const DjHostState&) = delete;
  DjHostState& operator=(const DjHostState&) = delete;

  DjEngineSlot engine;

 private:
  std::shared_ptr<show::DeckPathSlots> decks_;

 public:
  // The file each deck holds (absolute path), written by loads and unloads.
  Guarded<show::DeckPaths>& loaded_paths;
  // Per deck: track loads under way, from the start of the decode until the Load is posted or
  // the load fails. An automix start keeps its first track off a deck such a load would replace.
  std::array<std::atomic<int>, 2> loads_under_way{};
  // The decks of the restored session, until the interface takes them.
  Guarded<std::optional<show::DeckPaths>>& restored_deck_paths;
  Guarded<std::optional<DjEmitterHandle>> state_emitter{ranked(lock_rank::kDjStateEmitter)};
  Guarded<std::deque<std::string>> analysis_queue{ranked(lock_rank::kDjAnalysisQueue)};
  Guarded<std::optional<std::string>> analysis_current{ranked(lock_rank::kDjAnalysisCurrent)};
  Guarded<std::optional<AnalysisWorkerHandle>> analysis_worker{
      ranked(lock_rank::kDjAnalysisWorker)};
  Guarded<std::optional<AutomixRunnerHandle>> automix_runner{
      ranked(lock_rank::kDjAutomixRunnerSlot)};
  // The break playlist's order before the last plan wrote it back (one level of undo).
  Guarded<std::optional<std::vector<std::string>>> automix_undo_order;
  // Where a stopped set would go on; present means it can be resumed.
  Guarded<std::optional<std::vector<std::string>>> resume_queue;
  // The tracks of the last stopped set that came before its current one.
  Guarded<std::vector<std::string>> played_break_paths;
  // Per deck: the tap series of the manual beat grid, and the newest tap applied (or cleared).
  Guarded<std::array<DeckTapState, 2>> deck_taps;
  std::array<Guarded<std::uint64_t>, 2> applied_tap_seq;
  std::atomic<std::uint64_t> master_fade_generation{0};
  // While a master fade-out runs: the gain to put back when it ends, so a fade that replaces
  // another restores the operator's gain and not an already lowered one.
  Guarded<std::optional<float>> master_fade_restore{ranked(lock_rank::kDjMasterFadeRestore)};
  std::atomic<std::uint64_t> crossfader_fade_generation{0};
  Guarded<AuxResampler> aux_main;
  Guarded<AuxResampler> aux_cue;
  // Something has asked for the engine since the last explicit stop.
  std::atomic<bool> engine_wanted{false};
  // The application is ending: the analysis worker takes no further job, and decoding for the
  // decks (loads, analyses, waveforms) stops.
  std::atomic<bool> closing{false};

  EventSink& events() { return env_.events ? *env_.events : no_events_; }
  std::shared_ptr<playback::output::AudioHost> audio_host();
  DbStateCell& db() { return *env_.db; }
  const DjHostTimings& timings() const { return env_.timings; }
  // A thread whose handle the caller keeps and joins (its token never stops). Throws
  // std::system_error when the thread cannot be created.
  std::thread start_thread(std::string_view purpose, DjThreadBody body);
  // A thread owned by the host's worker group, which `shutdown_dj_host` stops and joins. Throws
  // std::system_error when the thread cannot be created or the host is closing.
  void start_worker(std::string_view purpose, DjThreadBody body);
  // Asks the workers to stop, waits for them, and refuses later ones. Not from a worker.
  void stop_workers() { workers_.stop_and_join(); }

 private:
  DjHostEnv env_;
  std::mutex audio_host_mutex_;
  NullEventSink no_events_;
  ThreadGroup workers_;
};

inline constexpr std::string_view kNoEngineText = "DJ engine is not running";

// Running: its running flag is set and no stop has been requested.
bool engine_is_running(const dj::DjEngine& engine);

// The running engine, or a new one started on the configured devices and installed. Blocks
// while devices open; call it off the interface thread. Callers other than the device setters
// set `engine_wanted` first. The error is the start's text; when the state emitter's thread
// cannot be created the new engine is stopped again and std::system_error is thrown.
std::expected<DjEngineRef, std::string> dj_engine_setup(DjHostState& state);

// Stops and removes the engine and its state emitter, if any.
void stop_dj_engine(DjHostState& state);

// The installed engine (running or not), or "DJ engine is not running".
std::expected<DjEngineRef, std::string> dj_engine_handle(DjHostState& state);

// Posts one command; the engine's texts ("engine is not running", "command ring full ...") or
// "DJ engine is not running" on failure. Anything the command carries is released either way.
std::expected<void, std::string> dj_send_command(DjHostState& state, dj::EngineCommand command);

// The same for one deck; a deck other than 0 or 1 is refused without posting.
std::expected<void, std::string> dj_send_deck_command(DjHostState& state, std::uint8_t deck,
                                                      dj::DeckCommand command);

// "invalid deck index: {} (must be 0 or 1)"
std::string invalid_deck_text(unsigned deck);

// The engine is released unless an automix runner is live or a deck plays; answers whether it
// was (also when there was none). Clears `engine_wanted` either way.
bool dj_release_if_idle(DjHostState& state);

// For the end of the application: ends the automix set, stops and joins the fades and the
// automix loads, stops the engine and its emitter, and waits for the analysis worker to finish
// its current file. Idempotent; the host's destructor runs it too.
void shutdown_dj_host(DjHostState& state);

// Joins the thread when it is joinable. No thread of the host holds the host, so none of them
// ever joins itself.
void join_thread(std::thread& thread);

}  // namespace orv::app
