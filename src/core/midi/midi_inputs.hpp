#pragma once
// The system's MIDI inputs as the interface sees them. A platform source reads the inputs on a
// thread of its own and reports each message and each change of the input list; `MidiInputs`
// turns them into the events "midi-message" {id, data} and "midi-inputs-changed" {inputs},
// and keeps the current list for the `midi_list_inputs` command. System-exclusive messages are
// never forwarded.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/events.hpp"

namespace orv::midi {

struct MidiPort {
  std::string id;    // stable while the port exists ("client:port" on ALSA)
  std::string name;  // what the host reads
  bool operator==(const MidiPort&) const = default;
};

class MidiInputListener {
 public:
  virtual ~MidiInputListener() = default;
  // One complete message (status byte first) from the input `port_id`.
  virtual void on_message(const std::string& port_id, std::span<const std::uint8_t> bytes) = 0;
  // The whole input list after a change.
  virtual void on_ports_changed(std::vector<MidiPort> ports) = 0;
};

class MidiInputSource {
 public:
  virtual ~MidiInputSource() = default;
  // Starts reading every input and reports the first list. The error is the system's text.
  virtual std::expected<std::vector<MidiPort>, std::string> start(MidiInputListener& listener) = 0;
  // Stops reading; nothing reaches the listener afterwards.
  virtual void stop() = 0;
};

nlohmann::ordered_json ports_json(const std::vector<MidiPort>& ports);

class MidiInputs final : private MidiInputListener {
 public:
  MidiInputs(std::unique_ptr<MidiInputSource> source, EventSink& events);
  ~MidiInputs() override;
  MidiInputs(const MidiInputs&) = delete;
  MidiInputs& operator=(const MidiInputs&) = delete;

  // Starts the source. Without MIDI on this machine the list stays empty.
  std::expected<void, std::string> start();
  void stop();
  std::vector<MidiPort> ports() const;

 private:
  void on_message(const std::string& port_id, std::span<const std::uint8_t> bytes) override;
  void on_ports_changed(std::vector<MidiPort> ports) override;

  std::unique_ptr<MidiInputSource> source_;
  EventSink& events_;
  mutable std::mutex mutex_;
  std::vector<MidiPort> ports_;
  bool started_ = false;
  bool changed_ = false;  // a change arrived since the source started
};

}  // namespace orv::midi
