#include "core/log.hpp"

#include <unistd.h>

#include <string>

namespace orv {

void log_line(std::string_view component, std::string_view message) {
  std::string line;
  line.reserve(component.size() + message.size() + 3);
  line.append(component).append(": ").append(message).push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) break;  // stderr gone: nothing better to do with a diagnostic
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace orv
