#pragma once
// Diagnostics of background threads: one line per message on stderr, with a component prefix.
#include <fmt/format.h>

#include <string_view>

namespace orv {

// Writes "<component>: <message>\n" to stderr as one write, so lines of different threads never
// interleave.
void log_line(std::string_view component, std::string_view message);

template <typename... Args>
void logf(std::string_view component, fmt::format_string<Args...> format, Args&&... args) {
  log_line(component, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace orv
