/*
 * Turns the results of save cycles into news for the operator, told only when the state changes. A
 * failing flag under the mutex separates the first failure from its repeats: failure, failure,
 * success, success gives one failed event and one restored event. The recovery note changes under
 * the same lock, while events go out after it is released, so a sink may call failing() without
 * deadlock.
 */
#include "show/save_health.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/log.hpp"

namespace orv::show {

namespace {

// A standard exception from the sink is logged and goes no further, so it cannot break off the
// save cycle that reported.
void emit_guarded(EventSink* events, const char* event, const nlohmann::ordered_json& payload) {
  if (events == nullptr) return;
  try {
    events->emit(event, payload);
  } catch (const std::exception& e) {
    logf("session", "sending {} failed: {}", event, e.what());
  }
}

}  // namespace

std::string save_failed_text(const std::string& path, const std::string& reason) {
  return fmt::format(
      "The show could not be saved to {}: {}. Changes are kept while Orvella runs and are saved "
      "as soon as the file can be written again.",
      path, reason);
}

std::string save_restored_text(const std::string& path) {
  return fmt::format("The show is saved again to {}.", path);
}

SaveHealth::SaveHealth(EventSink* events, std::shared_ptr<SessionRecoveryNote> note,
                       std::string path, SaveTexts texts)
    : events_(events), note_(std::move(note)), path_(std::move(path)), texts_(texts) {}

void SaveHealth::failed(const std::string& reason) {
  std::string text;
  {
    std::lock_guard g(mutex_);
    if (failing_) return;
    failing_ = true;
    text = texts_.failed(path_, reason);
    // Kept word for word, because written() withdraws the note by this text.
    told_ = text;
    if (note_) note_->add(text);
  }
  emit_guarded(events_, kSaveFailedEvent,
               nlohmann::ordered_json{{"path", path_}, {"reason", reason}, {"message", text}});
}

void SaveHealth::written() {
  {
    std::lock_guard g(mutex_);
    if (!failing_) return;
    failing_ = false;
    // A note nobody has taken yet would tell of a failure that is over.
    if (note_) note_->withdraw(told_);
    told_.clear();
  }
  emit_guarded(events_, kSaveRestoredEvent,
               nlohmann::ordered_json{{"path", path_}, {"message", texts_.restored(path_)}});
}

bool SaveHealth::failing() const {
  std::lock_guard g(mutex_);
  return failing_;
}

}  // namespace orv::show
