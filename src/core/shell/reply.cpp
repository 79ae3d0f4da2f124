/*
 * Carries one answer from a command to its caller: ok() and error() both go through send(), whose
 * flag lets just the first one reach the sink. The destructor and move assignment use the same
 * path, so an unanswered call being dropped still gets an error text. A moved-from reply holds no
 * state and stays silent.
 */
#include "core/shell/reply.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace orv::shell {

Reply::Reply(std::string command, Sink sink) : state_(std::make_unique<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Reply::~Reply() {
  if (state_ && !state_->done.load()) {
    orv::logf("shell", "command {} ended without answering", state_->command);
    send(Answer{false, fmt::format("Command {} ended without answering", state_->command)});
  }
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    Reply old(std::move(*this));  // an unanswered reply being replaced still answers
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Reply::ok(nlohmann::ordered_json value) {
  return send(Answer{true, std::move(value)});
}

bool Reply::error(std::string text) {
  return send(Answer{false, std::move(text)});
}

bool Reply::answered() const {
  return !state_ || state_->done.load();
}

bool Reply::send(Answer answer) {
  if (!state_) return false;
  // exchange() sets the flag and reads its old value in one step, so of two threads answering
  // together one wins.
  if (state_->done.exchange(true)) {
    orv::logf("shell", "command {} answered twice; the later answer is dropped", state_->command);
    return false;
  }
  if (!state_->sink) return true;
  try {
    state_->sink(std::move(answer));
  } catch (const std::exception& e) {
    orv::logf("shell", "answering command {} failed: {}", state_->command, e.what());
  }
  return true;
}

}  // namespace orv::shell
