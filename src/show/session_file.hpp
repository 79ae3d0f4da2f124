#pragma once
// The session file on disk while the application runs: the autosave replaces it whole, a show
// reset deletes it. One mutex orders the two, so a reset's deletion can never be followed by a
// write of the show it replaced.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "show/session_states.hpp"

namespace orv::show {

inline constexpr const char* kSessionFileName = "session_state.json";

// The session file beside the database file.
std::filesystem::path session_file_path(const std::filesystem::path& db_path);
// Where each write goes first: the same name with the extension "json.tmp".
std::filesystem::path session_temp_path(const std::filesystem::path& session_path);

enum class SaveOutcome {
  Written,
  Unchanged,   // the same bytes as the last write
  Superseded,  // a show reset came between the copy and the write
  Held,        // a refused file that could not be set aside still sits at the path
  Suspended,   // a restore waits for the next start to replace the file
  Failed,      // creating, writing, flushing or renaming failed
  SerializationFailed,
};

class SessionFile {
 public:
  explicit SessionFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // A refused file that could be neither moved nor copied aside is at the path: nothing may
  // replace or delete it until it is gone.
  void hold_for_refused_file();
  bool held() const;

  // From the moment a restore starts, nothing may write or delete the file: the next start
  // puts the backup's file in its place. Resumed only when the restore fails before staging.
  void suspend_writes();
  void resume_writes();
  bool writes_suspended() const;

  // Writes `bytes` unless the generation moved past `generation_seen` (then `last_written` is
  // forgotten, so the next cycle writes even the same bytes), unless they equal
  // `last_written`, or while the path is held. A successful write becomes `last_written`. On a
  // failed write, `reason` (when given) receives the system's text.
  SaveOutcome save(std::string bytes, std::uint64_t generation_seen,
                   const SessionGeneration& generation, std::string& last_written,
                   std::string* reason = nullptr);

  // The show reset's deletion; a failure is ignored.
  void remove();

 private:
  bool still_held();  // with mutex_ held

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  bool held_ = false;
  bool suspended_ = false;
};

}  // namespace orv::show
