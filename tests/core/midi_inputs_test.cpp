/*
 * Drives MidiInputs through a hand-operated source and checks the events that come out. A
 * successful start hands the source its listener; the tests then push bytes or port lists into
 * that listener and drain the resulting events from the recording sink with take().
 */
#include "core/midi/midi_inputs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orv::midi {
namespace {

// A source the test drives by hand, standing in for the system's sequencer.
class FakeSource final : public MidiInputSource {
 public:
  std::vector<MidiPort> initial;
  MidiInputListener* listener = nullptr;
  bool fail = false;
  std::vector<MidiPort> change_while_starting;  // reported from the reader before start returns
  int stops = 0;

  std::expected<std::vector<MidiPort>, std::string> start(MidiInputListener& l) override {
    if (fail) return std::unexpected(std::string("no sequencer"));
    listener = &l;
    // Calls back before returning, so the list returned below reaches the caller after the newer
    // one.
    if (!change_while_starting.empty()) l.on_ports_changed(change_while_starting);
    return initial;
  }
  void stop() override {
    ++stops;
    listener = nullptr;
  }
  // Needs a successful start first, because listener is null until then and again after stop.
  void send(const std::string& id, std::vector<std::uint8_t> bytes) {
    listener->on_message(id, bytes);
  }
};

// The raw source pointer is for the test's use, while inputs owns the object. Member order
// matters: inputs is built from both events and source, so it is declared last and destroyed
// first.
struct Rig {
  RecordingEventSink events;
  FakeSource* source;
  MidiInputs inputs;
  explicit Rig(std::vector<MidiPort> initial = {}, bool fail = false)
      : source(new FakeSource), inputs(std::unique_ptr<MidiInputSource>(source), events) {
    source->initial = std::move(initial);
    source->fail = fail;
  }
};

// Of six messages two get through: 0xB0 (176) and 0x92 (146), whose status bytes are channel
// messages. SysEx, a lone 0xF7, data without a status byte and an empty message are dropped
// silently.
TEST(MidiInputs, ForwardsChannelMessagesButNeverSysEx) {
  Rig rig(std::vector<MidiPort>{{"20:0", "APC MINI MIDI 1"}});
  ASSERT_TRUE(rig.inputs.start());
  EXPECT_EQ(rig.inputs.ports(), (std::vector<MidiPort>{{"20:0", "APC MINI MIDI 1"}}));
  rig.source->send("20:0", {0xB0, 50, 127});
  rig.source->send("20:0", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
  rig.source->send("20:0", {0xF7});
  rig.source->send("20:0", {0x40, 0x01});  // a data byte without status
  rig.source->send("20:0", {});
  // A message with a single data byte is forwarded as it came.
  rig.source->send("20:0", {0x92, 60});
  auto events = rig.events.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "midi-message");
  EXPECT_FALSE(events[0].window.has_value());
  EXPECT_EQ(events[0].payload.dump(), R"({"id":"20:0","data":[176,50,127]})");
  EXPECT_EQ(events[1].payload.dump(), R"({"id":"20:0","data":[146,60]})");
}

TEST(MidiInputs, AnnouncesOnlyRealChangesOfTheInputList) {
  Rig rig(std::vector<MidiPort>{{"20:0", "A"}});
  ASSERT_TRUE(rig.inputs.start());
  // Repeats the list that start returned, so no event may follow.
  rig.source->listener->on_ports_changed({{"20:0", "A"}});
  EXPECT_TRUE(rig.events.take().empty());
  rig.source->listener->on_ports_changed({{"20:0", "A"}, {"24:0", "MPD218 Port A"}});
  auto events = rig.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "midi-inputs-changed");
  // The event carries the complete new list, not just the added port.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"inputs":[{"id":"20:0","name":"A"},{"id":"24:0","name":"MPD218 Port A"}]})");
  EXPECT_EQ(rig.inputs.ports().size(), 2u);
}

TEST(MidiInputs, AChangeReportedWhileStartingWinsOverTheFirstList) {
  Rig rig(std::vector<MidiPort>{{"20:0", "A"}});
  rig.source->change_while_starting = {{"20:0", "A"}, {"24:0", "B"}};
  ASSERT_TRUE(rig.inputs.start());
  // The callback reported two ports and start returned one; the stale return value must not
  // overwrite the newer list.
  EXPECT_EQ(rig.inputs.ports().size(), 2u);
}

TEST(MidiInputs, WithoutASequencerTheListStaysEmptyAndStopIsSafe) {
  Rig rig(std::vector<MidiPort>{{"20:0", "A"}}, /*fail=*/true);
  auto r = rig.inputs.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no sequencer");
  EXPECT_TRUE(rig.inputs.ports().empty());
  rig.inputs.stop();
  // The source never started, so stop must not reach it.
  EXPECT_EQ(rig.source->stops, 0);
}

TEST(MidiInputs, StopsTheSourceOnce) {
  Rig rig;
  ASSERT_TRUE(rig.inputs.start());
  ASSERT_TRUE(rig.inputs.start());  // a second start changes nothing
  rig.inputs.stop();
  rig.inputs.stop();
  // Reading the counter here relies on inputs keeping the source object alive after stop.
  EXPECT_EQ(rig.source->stops, 1);
}

}  // namespace
}  // namespace orv::midi
