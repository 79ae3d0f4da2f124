#pragma once
// The system's MIDI inputs on Linux: the ALSA sequencer. One client with one writable port is
// connected from every readable port of other clients; the system announce port tells it when
// ports come and go. Messages are read on a thread of its own.
#include <atomic>
#include <memory>
#include <thread>

#include "core/midi/midi_inputs.hpp"

namespace orv::shell {

class AlsaMidiSource final : public midi::MidiInputSource {
 public:
  AlsaMidiSource();
  ~AlsaMidiSource() override;
  std::expected<std::vector<midi::MidiPort>, std::string> start(
      midi::MidiInputListener& listener) override;
  void stop() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::thread reader_;
  std::atomic<bool> running_{false};
};

}  // namespace orv::shell
