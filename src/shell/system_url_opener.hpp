#pragma once
// The system's URL handler on Linux: xdg-open, started without a shell.
#include <string>

#include "core/shell/url_opener.hpp"
#include "core/thread_group.hpp"

namespace orv::shell {

// Starts `program` (looked up on PATH; "xdg-open" by default) with the address as its one
// argument. The child is reaped in the background by a thread the opener owns; the opener's end
// stops those threads, and a handler still running then is left to the system.
class SystemUrlOpener final : public UrlOpener {
 public:
  explicit SystemUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::expected<void, std::string> open(std::string_view url) override;

 private:
  std::string program_;
  ThreadGroup reapers_;
};

}  // namespace orv::shell
