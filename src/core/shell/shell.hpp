#pragma once
// What the application sees of a shell (the desktop window or the browser bridge): it delivers
// command calls to one handler and carries events to the windows.
#include <functional>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "core/shell/call.hpp"

namespace orv::shell {

// Takes a call and returns true when it owns the name (it then answers, now or later). On false
// the call is left untouched and the shell answers it.
using InvokeHandler = std::function<bool(Call&&)>;

class Shell : public EventSink {
 public:
  // Set once, before the shell starts delivering calls.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
};

// "Command {} not found", the answer to a name that belongs to no command.
std::string command_not_found_text(std::string_view name);

// Hands `call` to `handler` and answers it when the handler does not: "Command {} not found"
// for an unknown name, an error text when the handler itself throws.
void deliver_call(const InvokeHandler& handler, Call&& call);

}  // namespace orv::shell
