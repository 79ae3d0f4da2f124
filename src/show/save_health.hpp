#pragma once
// Tells the operator when the session file stops being written, and when it is written again:
// once per failure, with the reason, as an event for the windows open now and as a note that a
// window opened later takes with the session recovery note. The show itself stays in memory and
// every later cycle tries again. Other saves of the night (its history) report the same way,
// with texts of their own.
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

// The operator's texts for one kind of save; the session file's by default.
struct SaveTexts {
  std::string (*failed)(const std::string& path, const std::string& reason) = save_failed_text;
  std::string (*restored)(const std::string& path) = save_restored_text;
};

class SaveHealth {
 public:
  // `events` may be null (nothing attached); `note` may be null (no note kept).
  SaveHealth(EventSink* events, std::shared_ptr<SessionRecoveryNote> note, std::string path,
             SaveTexts texts = {});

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
  SaveTexts texts_;
  bool failing_ = false;
  std::string told_;  // the note text added for the current failure
};

}  // namespace orv::show
