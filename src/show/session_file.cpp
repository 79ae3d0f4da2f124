/*
 * Guards one path with a mutex that orders the autosave's write, the deletion and the two flags
 * that forbid both. A reset that raises the generation before calling remove is covered either
 * way: a save already under the lock finishes and its file is then deleted, while a later save
 * finds the new generation and writes nothing.
 */
#include "show/session_file.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"

namespace orv::show {

namespace fs = std::filesystem;

fs::path session_file_path(const fs::path& db_path) {
  return db_path.parent_path() / kSessionFileName;
}

fs::path session_temp_path(const fs::path& session_path) {
  fs::path tmp = session_path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

void SessionFile::hold_for_refused_file() {
  std::lock_guard g(mutex_);
  held_ = true;
}

bool SessionFile::held() const {
  std::lock_guard g(mutex_);
  return held_;
}

void SessionFile::suspend_writes() {
  std::lock_guard g(mutex_);
  suspended_ = true;
}

void SessionFile::resume_writes() {
  std::lock_guard g(mutex_);
  suspended_ = false;
}

bool SessionFile::writes_suspended() const {
  std::lock_guard g(mutex_);
  return suspended_;
}

// Only a path seen to be empty lifts the hold. A lookup that fails for another reason gives a type
// other than not_found, so the hold stays, and a dangling link still counts as present.
bool SessionFile::still_held() {
  if (!held_) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(path_, ec);
  if (status.type() == fs::file_type::not_found) held_ = false;
  return held_;
}

SaveOutcome SessionFile::save(std::string bytes, std::uint64_t generation_seen,
                              const SessionGeneration& generation, std::string& last_written,
                              std::string* reason) {
  std::lock_guard g(mutex_);
  if (generation.current() != generation_seen) {
    last_written.clear();
    return SaveOutcome::Superseded;
  }
  if (bytes == last_written) return SaveOutcome::Unchanged;
  if (suspended_) return SaveOutcome::Suspended;
  if (still_held()) {
    logf("session",
         "Session autosave failed: {} is a session file that could not be set aside; it is kept "
         "until it is moved away",
         path_.string());
    return SaveOutcome::Held;
  }
  // write_file_atomic goes through "<name>.tmp", which for this file is the "json.tmp" name.
  if (auto written = write_file_atomic(path_, bytes); !written) {
    logf("session", "Session autosave failed: {}", written.error());
    if (reason) *reason = written.error();
    return SaveOutcome::Failed;
  }
  // Recorded only after the write succeeded, so a failed cycle tries the same bytes again instead
  // of answering Unchanged.
  last_written = std::move(bytes);
  return SaveOutcome::Written;
}

void SessionFile::remove() {
  std::lock_guard g(mutex_);
  if (suspended_ || still_held()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace orv::show
