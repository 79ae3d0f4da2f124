#include "shell/alsa_midi.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace orv::shell {
namespace {

class Collect final : public midi::MidiInputListener {
 public:
  void on_message(const std::string& id, std::span<const std::uint8_t> bytes) override {
    std::lock_guard g(mutex);
    messages.emplace_back(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    cv.notify_all();
  }
  void on_ports_changed(std::vector<midi::MidiPort> p) override {
    std::lock_guard g(mutex);
    ports = std::move(p);
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> messages;
  std::vector<midi::MidiPort> ports;
};

// A virtual controller on the machine's sequencer: a client with one readable port.
TEST(AlsaMidiSource, ReadsAVirtualControllersMessages) {
  if (!std::filesystem::exists("/dev/snd/seq")) {
    GTEST_SKIP() << "this machine has no ALSA sequencer (/dev/snd/seq)";
  }
  snd_seq_t* out = nullptr;
  ASSERT_GE(snd_seq_open(&out, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
  snd_seq_set_client_name(out, "Virtual Knobs");
  const int port = snd_seq_create_simple_port(
      out, "Virtual Knobs Out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);
  const std::string id = std::to_string(snd_seq_client_id(out)) + ":" + std::to_string(port);

  Collect got;
  AlsaMidiSource source;
  auto first = source.start(got);
  ASSERT_TRUE(first) << first.error();
  bool listed = false;
  for (const auto& p : *first) listed |= p.id == id && p.name == "Virtual Knobs Out";
  EXPECT_TRUE(listed);

  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_source(&ev, port);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  snd_seq_ev_set_controller(&ev, 0, 50, 127);
  snd_seq_event_output_direct(out, &ev);

  std::unique_lock lock(got.mutex);
  ASSERT_TRUE(
      got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.messages.empty(); }));
  EXPECT_EQ(got.messages[0].first, id);
  EXPECT_EQ(got.messages[0].second, (std::vector<std::uint8_t>{0xB0, 50, 127}));
  lock.unlock();
  source.stop();
  snd_seq_close(out);
}

// The failure is ours alone to tell: the library's own line about the missing device, which says
// the same, does not reach stderr as well.
TEST(AlsaMidiSource, WithoutASequencerStartFailsWithTheSystemsText) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
  Collect got;
  AlsaMidiSource source;
  ::testing::internal::CaptureStderr();
  auto r = source.start(got);
  std::fflush(stderr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot open the ALSA sequencer: No such file or directory");
  source.stop();
}

// Once the MIDI layer has started, whatever the library reports outside its calls is one line
// with our prefix instead of the library's own format.
TEST(AlsaMidiSource, OtherLibraryMessagesAreOnePrefixedLine) {
  Collect got;
  AlsaMidiSource source;
  (void)source.start(got);
  source.stop();
  ::testing::internal::CaptureStderr();
  snd_lib_error("conf.c", 1, "probe", ENOENT, "cannot open %s", "/x/asound.conf");
  snd_lib_error("pcm.c", 2, "probe", 0, "unknown PCM %s", "front");
  std::fflush(stderr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "alsa: cannot open /x/asound.conf: No such file or directory\n"
            "alsa: unknown PCM front\n");
}

}  // namespace
}  // namespace orv::shell
