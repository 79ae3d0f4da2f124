#pragma once
// The session autosave: every 3 seconds the live show, the song files, the pending phone
// requests, the decks' tracks and the turn being sung are serialised under their locks and, when
// the bytes changed, written to the session file after the locks are released.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/guarded.hpp"
#include "rotation/line.hpp"
#include "show/player_handles.hpp"
#include "show/save_health.hpp"
#include "show/session_file.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::show {

inline constexpr std::chrono::milliseconds kAutosaveInterval{3000};

// What the autosave reads, handed over once at start-up and kept for its whole life.
struct AutosaveSources {
  std::shared_ptr<SessionFile> file;
  std::shared_ptr<SessionGeneration> generation;
  std::shared_ptr<LineShowState> show;
  std::shared_ptr<Guarded<SongFiles>> song_files;
  std::shared_ptr<Guarded<PendingRequests>> pending_requests;
  std::shared_ptr<PlayerHandles> player;
  std::shared_ptr<DeckPathSlots> decks;
  // Told of each cycle's success or failure; none: failures go to stderr only.
  std::shared_ptr<SaveHealth> health = nullptr;
};

// The turn being sung, as a restart would resume it: none between turns or while the player is
// stopped. Reads the player's state, then its position, pitch and tempo.
std::optional<ResumableTurn> build_resumable_turn(const rotation::Line& line,
                                                  const SongFiles& song_files,
                                                  const PlayerHandles& player);

class SessionAutosave {
 public:
  explicit SessionAutosave(AutosaveSources sources) : sources_(std::move(sources)) {}

  // One cycle without the wait before it.
  SaveOutcome run_cycle();

  const std::string& last_written() const { return last_written_; }
  // Why the last cycle that failed (Failed or SerializationFailed) could not save.
  const std::string& last_failure() const { return last_failure_; }

 private:
  AutosaveSources sources_;
  std::string last_written_;  // empty at start, so the first cycle always writes
  std::string last_failure_;
};

// The thread's body: waits `interval` (from the end of the previous cycle), runs a cycle, and
// repeats until `stop` is requested.
void autosave_session_loop(SessionAutosave& autosave, std::stop_token stop,
                           std::chrono::milliseconds interval = kAutosaveInterval);

// The autosave on a thread of its own; stopping (or destroying) it ends the loop at its next
// wait. No write is cut short.
class AutosaveThread {
 public:
  explicit AutosaveThread(AutosaveSources sources,
                          std::chrono::milliseconds interval = kAutosaveInterval);
  ~AutosaveThread();
  AutosaveThread(const AutosaveThread&) = delete;
  AutosaveThread& operator=(const AutosaveThread&) = delete;

  void stop();

 private:
  SessionAutosave autosave_;
  std::jthread thread_;
};

// The show reset's part of the live show: under one hold of the show's lock the generation is
// raised and the show replaced by its reset form. The caller then clears the song files, the
// pending requests and the resumable turn, sends its snapshot and event, and calls
// `file.remove()`.
void reset_live_show(LineShowState& show, SessionGeneration& generation);

}  // namespace orv::show
