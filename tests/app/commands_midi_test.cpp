// The MIDI inputs command: the list the core's MIDI layer holds, and a clear refusal when the
// program registered no MIDI layer.
#include "app/commands/midi.hpp"
#include "app/request_fixture.hpp"
#include "core/events.hpp"
#include "core/midi/midi_inputs.hpp"

namespace orv::reqtest {
namespace {

class ListedPorts final : public midi::MidiInputSource {
 public:
  std::expected<std::vector<midi::MidiPort>, std::string> start(midi::MidiInputListener&) override {
    return std::vector<midi::MidiPort>{{"20:0", "APC MINI MIDI 1"}, {"24:0", "MPD218 Port A"}};
  }
  void stop() override {}
};

class MidiCommands : public RequestFixture {
 protected:
  MidiCommands() { app::register_midi_commands(registry()); }
  NullEventSink events;
};

TEST_F(MidiCommands, ListsTheInputsOfTheRegisteredLayer) {
  EXPECT_FALSE(call("midi_list_inputs").ok);
  auto inputs = std::make_shared<midi::MidiInputs>(std::make_unique<ListedPorts>(), events);
  ASSERT_TRUE(inputs->start());
  states().manage<midi::MidiInputs>(inputs);
  EXPECT_EQ(ok("midi_list_inputs").dump(),
            R"([{"id":"20:0","name":"APC MINI MIDI 1"},{"id":"24:0","name":"MPD218 Port A"}])");
}

}  // namespace
}  // namespace orv::reqtest
