#pragma once
// Events from the core to the interface windows. Domain code emits through an EventSink it is
// handed; the shell decides how the event reaches the windows.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // To the windows with this label only ("main", "lyrics", ...).
  virtual void emit_to(std::string_view window_label, std::string_view event,
                       const nlohmann::ordered_json& payload) = 0;
};

// Drops every event; for code paths that have no interface attached.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

// Keeps every event in order so tests can look at what was sent. Thread-safe.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::optional<std::string> window;  // none: sent to every window
    std::string name;
    nlohmann::ordered_json payload;
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(Event{std::nullopt, std::string(event), payload});
  }
  void emit_to(std::string_view window_label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(Event{std::string(window_label), std::string(event), payload});
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  // Returns what was recorded and forgets it.
  std::vector<Event> take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(events_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace orv
