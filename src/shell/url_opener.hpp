#pragma once
// Opening a web address in the system's browser. Only "http://" and "https://" addresses are
// handed on (compared byte for byte); the handler program gets the address as one argument,
// never through a shell, so no character in it can start anything else.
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

// "Only http(s) URLs can be opened" unless `url` begins with "http://" or "https://".
bool is_openable_url(std::string_view url);

// Starts `program` (looked up on PATH; "xdg-open" by default) with the address as its one
// argument. The child is reaped in the background.
class SystemUrlOpener final : public UrlOpener {
 public:
  explicit SystemUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::expected<void, std::string> open(std::string_view url) override;

 private:
  std::string program_;
};

}  // namespace orv::shell
