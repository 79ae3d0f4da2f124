#pragma once
// Tells the operator when the session file stops being written, and when it is written again:
// once per failure, with the reason, as an event for the windows open now and as a note that a
// window opened later takes with the session recovery note. The show itself stays in memory and
// every later cycle tries again.
#include <memory>
#include <mutex>
#include <string>

#include "core/events.hpp"
#include "show/session_states.hpp"

namespace orv::show {

inline constexpr const char* kSaveFailedEvent = "session-save-failed";
inline constexpr const char* kSaveRestoredEvent = "session-save-restored";

// The operator's text for a session file that could not be written.
std::string save_failed_text(const std::string& path, const std::string& reason);
// The operator's text once it is written again.
std::string save_restored_text(const std::string& path);

class SaveHealth {
 public:
  // `events` may be null (nothing attached); `note` may be null (no note kept).
  SaveHealth(EventSink* events, std::shared_ptr<SessionRecoveryNote> note, std::string path);

  // A cycle could not write. Only the first failure after a success is told.
  void failed(const std::string& reason);
  // A cycle wrote the file. Told only when it follows a failure.
  void written();

  bool failing() const;

 private:
  mutable std::mutex mutex_;
  EventSink* events_;
  std::shared_ptr<SessionRecoveryNote> note_;
  std::string path_;
  bool failing_ = false;
  std::string told_;  // the note text added for the current failure
};

}  // namespace orv::show
