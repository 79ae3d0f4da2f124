#pragma once
// The night's history writes into the catalog (singer visits, performances, play counts). They
// run beside the show, and a failed one used to reach only stderr: now it reaches the operator
// the way a failed session save does, with the same event and note, and its own words.
#include <filesystem>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "show/save_health.hpp"
#include "show/session_states.hpp"

namespace orv::app {

std::string history_failed_text(const std::string& path, const std::string& reason);
std::string history_restored_text(const std::string& path);

// Registered as a state of its own; `failed` with the reason, `written` after a write that
// worked.
class HistoryHealth final : public show::SaveHealth {
 public:
  HistoryHealth(EventSink* events, std::shared_ptr<show::SessionRecoveryNote> note,
                const std::filesystem::path& db_path)
      : SaveHealth(events, std::move(note), db_path.string(),
                   show::SaveTexts{history_failed_text, history_restored_text}) {}
};

}  // namespace orv::app
