/*
 * Takes a consistent snapshot of the live show under its locks, then hands the bytes to the
 * session file with the locks released. The loop repeats that cycle after each wait, and the
 * thread class owns both the cycle's state and the loop. The show's lock also ties the generation
 * number to the show it describes, both when a cycle reads them and when a reset changes them.
 */
#include "show/autosave.hpp"

#include <exception>

#include "core/log.hpp"
#include "show/session_document.hpp"

namespace orv::show {

std::optional<ResumableTurn> build_resumable_turn(const rotation::Line& line,
                                                  const SongFiles& song_files,
                                                  const PlayerHandles& player) {
  if (!line.in_progress) return std::nullopt;
  // The state's lock is a temporary, released at the end of this condition, so it is not held
  // while the other cells are locked.
  if (*player.state->lock() == PlaybackState::Stopped) return std::nullopt;

  const rotation::Turn& turn = *line.in_progress;
  ResumableTurn resumable;
  // Performers without an entry in the line are left out, so there can be fewer names than
  // performers.
  for (const Uuid& id : turn.performers)
    if (const auto* entry = rotation::find_singer_entry(line, id))
      resumable.singer_names.push_back(entry->name);

  // Without a song file the turn is still resumable, but carries only the label as its title and
  // leaves has_file unset.
  auto file = song_files.find(turn.song.song_id.str());
  if (file != song_files.end()) {
    resumable.song_title = file->second.title;
    resumable.song_artist = file->second.artist;
    resumable.has_file = true;
  } else {
    resumable.song_title = turn.song.label;
  }

  auto position = player.position_secs->lock();
  auto pitch = player.pitch->lock();
  auto tempo = player.tempo->lock();
  resumable.position_secs = *position;
  resumable.pitch = *pitch;
  resumable.tempo = *tempo;
  return resumable;  // the locks go tempo, pitch, position
}

SaveOutcome SessionAutosave::run_cycle() {
  const AutosaveSources& s = sources_;
  // Declared outside the try block because the locks taken inside end with it, while the bytes and
  // generation are needed for the write afterwards.
  std::string bytes;
  std::uint64_t generation = 0;
  try {
    auto show = s.show->lock();
    // Read under the show's lock: a reset raises it and replaces the show in one hold.
    generation = s.generation->current();
    auto song_files = s.song_files->lock();
    const auto resumable = build_resumable_turn(show->line, *song_files, *s.player);
    auto pending = s.pending_requests->lock();
    // Copied out, so the decks' lock is already free while serialising; the show, song files and
    // pending requests stay locked until the bytes exist.
    const DeckPaths decks = *s.decks->loaded.lock();
    bytes = serialize_session(SessionParts{*show, *song_files, *pending, decks, resumable},
                              last_written_.size());
  } catch (const std::exception& e) {
    logf("session", "Session autosave serialization failed: {}", e.what());
    last_failure_ = e.what();
    if (s.health) s.health->failed(e.what());
    return SaveOutcome::SerializationFailed;
  }
  std::string reason;
  const SaveOutcome outcome =
      s.file->save(std::move(bytes), generation, *s.generation, last_written_, &reason);
  if (outcome == SaveOutcome::Failed) last_failure_ = reason;
  // Outcomes other than Failed and Written are not reported to the health object here.
  if (s.health) {
    if (outcome == SaveOutcome::Failed) s.health->failed(reason);
    if (outcome == SaveOutcome::Written) s.health->written();
  }
  return outcome;
}

void autosave_session_loop(SessionAutosave& autosave, std::stop_token stop,
                           std::chrono::milliseconds interval) {
  std::mutex m;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock l(m);
      // The predicate stays false, so a spurious wake-up resumes waiting; only the timeout or a
      // stop request gets past this.
      wake.wait_for(l, stop, interval, [] { return false; });
      if (stop.stop_requested()) return;
    }
    autosave.run_cycle();
  }
}

// The thread uses autosave_ as soon as it starts, which relies on that member being declared, and
// so constructed, before thread_.
AutosaveThread::AutosaveThread(AutosaveSources sources, std::chrono::milliseconds interval)
    : autosave_(std::move(sources)), thread_([this, interval](std::stop_token stop) {
        autosave_session_loop(autosave_, stop, interval);
      }) {}

AutosaveThread::~AutosaveThread() {
  stop();
}

void AutosaveThread::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void reset_live_show(LineShowState& show, SessionGeneration& generation) {
  auto locked = show.lock();
  generation.raise();
  *locked = reset_line_show(*locked);
}

}  // namespace orv::show
