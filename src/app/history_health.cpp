/*
 * Words the two notes on saving the night's history; HistoryHealth passes both functions to
 * SaveHealth, which gets the path and, for a failure, the reason.
 */
#include "app/history_health.hpp"

#include <fmt/format.h>

namespace orv::app {

std::string history_failed_text(const std::string& path, const std::string& reason) {
  return fmt::format(
      "Tonight's history could not be saved to {}: {}. The show goes on, but what was not "
      "recorded is missing from the singers' histories and the reports.",
      path, reason);
}

std::string history_restored_text(const std::string& path) {
  return fmt::format("Tonight's history is saved again to {}.", path);
}

}  // namespace orv::app
