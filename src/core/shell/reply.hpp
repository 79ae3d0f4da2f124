#pragma once
// The means to answer one command call. A call is answered exactly once: the first answer goes
// out, any later one is ignored and logged, and a reply dropped without an answer still tells
// the caller, so no page waits forever.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace orv::shell {

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;  // the result, or (when !ok) the error text as a JSON string
};

class Reply {
 public:
  using Sink = std::move_only_function<void(Answer)>;

  Reply() = default;  // answers nowhere
  Reply(std::string command, Sink sink);
  ~Reply();
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;

  // Each returns true when it was the call's answer, false when the call had been answered.
  bool ok(nlohmann::ordered_json value);
  bool error(std::string text);
  bool answered() const;

 private:
  bool send(Answer answer);

  struct State {
    std::string command;
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::unique_ptr<State> state_;
};

}  // namespace orv::shell
