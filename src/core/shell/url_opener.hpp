#pragma once
// Opening a web address in the system's browser. Only "http://" and "https://" addresses are
// handed on (compared byte for byte); the handler gets the address as one argument, never
// through a shell, so no character in it can start anything else.
#include <expected>
#include <string>
#include <string_view>

namespace orv::shell {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Starts the handler and does not wait for it. The error is the system's text for a handler
  // that could not be started.
  virtual std::expected<void, std::string> open(std::string_view url) = 0;
};

// False unless `url` begins with "http://" or "https://".
inline bool is_openable_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace orv::shell
