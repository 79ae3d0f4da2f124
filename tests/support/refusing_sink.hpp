#pragma once
// An interface that refuses every event, as a closed window does: tests of code that must go on
// (and say so) when its events cannot be delivered.
#include <stdexcept>
#include <string_view>

#include "core/events.hpp"

namespace orv::testing {

struct RefusingSink final : EventSink {
  void emit(std::string_view, const nlohmann::ordered_json&) override {
    throw std::runtime_error("window gone");
  }
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {
    throw std::runtime_error("window gone");
  }
};

}  // namespace orv::testing
