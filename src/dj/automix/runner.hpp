#pragma once
// The automix runner: plays a planned set on the two decks without an operator. About ten times a
// second it reads the engine's latest snapshot and the shared runner state, decides what has to
// happen next and hands the host a list of actions (engine commands, track loads, state events).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/guarded.hpp"
#include "dj/automix/automix_track.hpp"
#include "dj/engine/commands.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::dj {

enum class AutomixPhase : std::uint8_t { LoadingNext, Cued, Transitioning, EndOfSet };

// "loading_next", "cued", "transitioning", "end_of_set".
std::string_view automix_phase_name(AutomixPhase phase);

struct RateGlide {
  std::uint8_t deck = 0;
  float current = 1.0f;
  float target = 1.0f;
  float step = 0.0005f;
};

// The shared runner state; one per host, guarded by one mutex.
struct AutomixRunner {
  std::vector<AutomixTrack> queue;
  std::size_t index = 0;
  std::uint8_t current_deck = 0;
  std::optional<AutomixTransition> transition;  // from queue[index] to queue[index + 1]
  AutomixPhase phase = AutomixPhase::LoadingNext;
  std::optional<std::string> pending_load;
  double progress = 0.0;
  float crossfader_at_start = 0.0f;
  float last_rate = 1.0f;
  std::optional<RateGlide> rate_glide;
  bool running = false;
  bool halted = false;
  // The first track is still to be heard: the set has begun only once a snapshot shows its deck
  // playing it, whatever paused, replaced or reloaded that deck meanwhile.
  bool starting = false;
  bool start_load_requested = false;
  bool transition_now = false;
  bool synced = false;
  bool rate_sent = false;
  bool ended = false;
  bool publish_pending = false;
  std::uint8_t drift_strikes = 0;
  std::uint8_t resync_cooldown = 0;
};

namespace automix {

struct LoadTrack {
  std::string path;
  std::uint8_t deck = 0;
  friend bool operator==(const LoadTrack&, const LoadTrack&) = default;
};
struct Play {
  std::uint8_t deck = 0;
  friend bool operator==(const Play&, const Play&) = default;
};
struct Pause {
  std::uint8_t deck = 0;
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Seek {
  std::uint8_t deck = 0;
  double secs = 0.0;
  friend bool operator==(const Seek&, const Seek&) = default;
};
struct SetRate {
  std::uint8_t deck = 0;
  float rate = 1.0f;
  friend bool operator==(const SetRate&, const SetRate&) = default;
};
struct SyncToMaster {
  std::uint8_t deck = 0;
  friend bool operator==(const SyncToMaster&, const SyncToMaster&) = default;
};
struct SetCrossfader {
  float position = 0.0f;
  friend bool operator==(const SetCrossfader&, const SetCrossfader&) = default;
};
struct SetCrossfaderCurve {
  CrossfaderCurve curve = CrossfaderCurve::ConstantPower;
  friend bool operator==(const SetCrossfaderCurve&, const SetCrossfaderCurve&) = default;
};
struct SetFader {
  std::uint8_t deck = 0;
  float level = 1.0f;
  friend bool operator==(const SetFader&, const SetFader&) = default;
};
struct SetLowEq {
  std::uint8_t deck = 0;
  float gain_db = 0.0f;
  friend bool operator==(const SetLowEq&, const SetLowEq&) = default;
};
struct PublishState {
  friend bool operator==(const PublishState&, const PublishState&) = default;
};

}  // namespace automix

using AutomixAction =
    std::variant<automix::LoadTrack, automix::Play, automix::Pause, automix::Seek, automix::SetRate,
                 automix::SyncToMaster, automix::SetCrossfader, automix::SetCrossfaderCurve,
                 automix::SetFader, automix::SetLowEq, automix::PublishState>;

// Where the set stands, for the host's state events.
struct AutomixStatus {
  std::optional<std::string> current_filepath;
  std::optional<std::string> next_filepath;
  std::vector<std::string> upcoming;
  std::optional<double> transition_start_secs;
  std::optional<double> transition_duration_secs;
  std::optional<TransitionStyle> transition_style;
  std::uint8_t current_deck = 0;
  AutomixPhase phase = AutomixPhase::LoadingNext;
};

// Per deck: a track load is under way (decoding, or not yet posted), whoever asked for it. Such
// a deck will soon hold another track, stopped at its start.
using DeckLoads = std::array<bool, 2>;

// What the runner needs of the host: the engine, the action executor, deck loading and events.
class AutomixHost {
 public:
  virtual ~AutomixHost() = default;
  // The engine handle's running flag is set and its stop flag is not.
  virtual bool engine_running() = 0;
  virtual EngineSnapshot read_snapshot() = 0;
  virtual DeckLoads decks_loading() { return {false, false}; }
  // Carries out one pass's actions in order, after the runner lock has been released.
  virtual void execute(std::vector<AutomixAction> actions) = 0;
  // One "automix-state" event saying the engine has stopped ("DJ engine stopped").
  virtual void publish_engine_stopped() = 0;
  // Loads the file on the deck (decode, analysis lookup, Load command); the error text otherwise.
  virtual std::expected<void, std::string> load_with_analysis(std::uint8_t deck,
                                                              const std::string& path) = 0;
  // One "automix-state" event, with an error text when one is given.
  virtual void publish_state(std::optional<std::string> error) = 0;
};

// One decision pass over the runner state (the caller holds its lock) and a fresh snapshot.
std::vector<AutomixAction> automix_pass(AutomixRunner& runner, const EngineSnapshot& snapshot,
                                        const DeckLoads& loading = {false, false});

// The runner thread's body: a pass every `interval` until `stop` is set or the engine is found
// stopped (after telling the interface, unless the runner is being stopped anyway).
void automix_tick(const std::atomic<bool>& stop, AutomixHost& host, Guarded<AutomixRunner>& runner,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// The body of a "dj-automix-load" thread: loads the track and, when that fails, takes it out of
// the set and tells the interface.
void automix_load_next(AutomixHost& host, Guarded<AutomixRunner>& runner, std::uint8_t deck,
                       const std::string& path);

// The caller holds the runner lock.
AutomixStatus automix_status(const AutomixRunner& runner);

}  // namespace orv::dj
