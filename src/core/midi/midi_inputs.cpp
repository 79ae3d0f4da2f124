/*
 * Forwards what a MIDI source reports as events and keeps the latest port list under a mutex. The
 * source may report from its own thread, so the mutex is never held while calling the source or
 * the event sink.
 */
#include "core/midi/midi_inputs.hpp"

#include <utility>

namespace orv::midi {

nlohmann::ordered_json ports_json(const std::vector<MidiPort>& ports) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : ports) list.push_back({{"id", p.id}, {"name", p.name}});
  return list;
}

MidiInputs::MidiInputs(std::unique_ptr<MidiInputSource> source, EventSink& events)
    : source_(std::move(source)), events_(events) {}

MidiInputs::~MidiInputs() {
  stop();
}

std::expected<void, std::string> MidiInputs::start() {
  {
    std::lock_guard g(mutex_);
    if (started_) return {};
  }
  // Called without the mutex, since on_ports_changed takes it and may run before this returns.
  auto first = source_->start(*this);
  if (!first) return std::unexpected(first.error());
  std::lock_guard g(mutex_);
  // Set only on success, so after an error stop() does nothing and start() can be tried again.
  started_ = true;
  // A change reported while the source started is newer than its first list.
  if (!changed_) ports_ = std::move(*first);
  return {};
}

void MidiInputs::stop() {
  {
    std::lock_guard g(mutex_);
    if (!started_) return;
    // Cleared before the source is stopped, so a second stop() returns early.
    started_ = false;
  }
  source_->stop();
}

std::vector<MidiPort> MidiInputs::ports() const {
  std::lock_guard g(mutex_);
  return ports_;
}

void MidiInputs::on_message(const std::string& port_id, std::span<const std::uint8_t> bytes) {
  // Only channel messages drive controls; SysEx may carry anything a device stores.
  if (bytes.empty() || bytes[0] < 0x80 || bytes[0] == 0xF0 || bytes[0] == 0xF7) return;
  auto data = nlohmann::ordered_json::array();
  for (auto b : bytes) data.push_back(b);
  events_.emit("midi-message", {{"id", port_id}, {"data", std::move(data)}});
}

void MidiInputs::on_ports_changed(std::vector<MidiPort> ports) {
  nlohmann::ordered_json payload;
  {
    std::lock_guard g(mutex_);
    changed_ = true;
    // An equal list, order included, emits nothing.
    if (ports == ports_) return;
    ports_ = std::move(ports);
    payload = {{"inputs", ports_json(ports_)}};
  }
  events_.emit("midi-inputs-changed", payload);
}

}  // namespace orv::midi
