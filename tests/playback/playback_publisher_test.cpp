// The playback state publisher: the snapshot's exact form, its schedule, and CD+G frames.
#include "playback/playback_publisher.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <limits>

#include "playback/playback_rig.hpp"
#include "support/wait.hpp"

namespace orv::playback {
namespace {

using rig::EngineRig;
using rig::songs;

// Turns base64 text back into bytes by shifting six bits per character into an accumulator and
// taking a byte out as soon as eight bits are there. For "TWFu", T is 19 and W is 22, so after two
// characters acc is 19 * 64 + 22 = 1238 with 12 bits held; 1238 >> 4 is 77, the byte 'M', and 4
// bits stay for the next round. The text may hold only the standard alphabet and closing padding.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the data; the fewer than eight bits still held at that point are filler and are
    // dropped.
    if (c == '=') break;
    acc = acc << 6 | static_cast<std::uint32_t>(value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the low eight bits, so bytes already sent out may stay in the accumulator
      // and drift off its top.
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// Reads the width and height from the JPEG header without decoding pixels. A string that is no
// JPEG gives {0, 0}, so the caller's size comparison fails with readable numbers.
std::pair<int, int> jpeg_size(const std::string& base64) {
  const auto bytes = base64_decode(base64);
  tjhandle h = tjInitDecompress();
  int w = 0, height = 0, sub = 0, space = 0;
  const int rc = tjDecompressHeader3(h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w,
                                     &height, &sub, &space);
  tjDestroy(h);
  if (rc != 0) return {0, 0};
  return {w, height};
}

// Comparing the dumped text pins the order of the members and the form of the numbers (0.0, not
// 0), which a comparison of parsed JSON would let through.
TEST(PlaybackInfo, HasItsMembersInOrderAndNullsForWhatIsNotANumber) {
  AudioState audio;
  EXPECT_EQ(to_json(read_playback_info(audio)).dump(),
            R"({"state":"stopped","position":0.0,"level_rms":0.0,"level_peak":0.0,)"
            R"("level_bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"volume":1.0,)"
            R"("vocals_volume":0.0,"vocals2_volume":0.0,"pitch":0.0,"tempo":1.0,)"
            R"("is_finished":true,"has_cdg":false,"has_vocals":false,"has_vocals2":false,)"
            R"("cdg_duration":0.0,"auto_advance":false,"song_completed":false,)"
            R"("last_error":null,"video_url":null,"silenced_blocks":0})");
  *audio.player.position_secs->lock() = std::numeric_limits<double>::quiet_NaN();
  // JSON has no infinity or NaN. Only band 3 is spoilt, and the check on band 2 below shows that
  // its neighbours stay numbers.
  audio.level_bands.lock()->at(3) = std::numeric_limits<float>::infinity();
  *audio.last_error.lock() = "Could not play";
  *audio.current_video.lock() = CurrentVideo{"/v/clip.mp4", 7};
  *audio.player.state->lock() = PlaybackState::Paused;
  audio.silenced_blocks = 3;
  const auto j = to_json(read_playback_info(audio));
  EXPECT_EQ(j["silenced_blocks"], 3);
  EXPECT_TRUE(j["position"].is_null());
  EXPECT_TRUE(j["level_bands"][3].is_null());
  EXPECT_EQ(j["level_bands"][2], 0.0);
  EXPECT_EQ(j["state"], "paused");
  EXPECT_EQ(j["last_error"], "Could not play");
  // The URL carries the generation, 7, and not the file's path.
  EXPECT_EQ(j["video_url"], "kjvideo://localhost/current?gen=7");
}

// How many "playback-info" events each of `ticks` ticks sent.
std::vector<int> sent_per_tick(AudioState& audio, RecordingEventSink& events,
                               PublisherMemory& memory, int ticks) {
  std::vector<int> out;
  for (int i = 0; i < ticks; ++i) {
    // Empties the recorder before the tick, so that n counts what this one tick sent.
    events.take();
    publish_playback_tick(audio, events, memory);
    int n = 0;
    for (auto& e : events.events()) n += e.name == "playback-info";
    out.push_back(n);
  }
  return out;
}

TEST(PlaybackPublisher, SendsEveryTickWhilePlayingAndOnChangeThenEveryEighthTick) {
  AudioState audio;
  RecordingEventSink events;
  PublisherMemory memory;
  // The tick that sends a change counts as the first of eight: a send on tick 1 is followed by one
  // on tick 8, and from then on the distance is a full eight ticks, to tick 16.
  const std::vector<int> idle = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(sent_per_tick(audio, events, memory, 16), idle);
  *audio.player.state->lock() = PlaybackState::Playing;
  EXPECT_EQ(sent_per_tick(audio, events, memory, 3), (std::vector<int>{1, 1, 1}));
  *audio.player.state->lock() = PlaybackState::Paused;
  // The same memory runs through all three calls. Pausing is a change and sends at once, and the
  // count of eight starts again from that tick, which puts the next send at the eighth of these
  // nine.
  EXPECT_EQ(sent_per_tick(audio, events, memory, 9), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(PlaybackPublisher, SendsAFrameOnlyWhenTheScreenChanged) {
  EngineRig r;
  RecordingEventSink events;
  PublisherMemory memory;
  // Takes the events out while counting, so each call answers only for the ticks since the call
  // before.
  auto frames = [&] {
    int n = 0;
    for (auto& e : events.take()) n += e.name == "cdg-frame";
    return n;
  };
  r.apply(player::Play{r.request(songs().cdg_song)});
  r.play_for(0.2);
  publish_playback_tick(*r.audio, events, memory);
  ASSERT_EQ(frames(), 1);  // the preset at the start
  // A copy of the frame's text, kept so that the frame after the next tile can be compared with
  // it.
  const std::optional<std::string> first = *r.audio->last_cdg_frame.lock();
  ASSERT_TRUE(first);
  EXPECT_EQ(jpeg_size(*first), std::make_pair(300, 216));
  r.play_for(0.5);
  publish_playback_tick(*r.audio, events, memory);
  EXPECT_EQ(frames(), 0);  // nothing drawn between the preset and the 1 s tile
  // Brings the song from 0.7 s to 1.2 s, past the tile at 1 s.
  r.play_for(0.5);
  publish_playback_tick(*r.audio, events, memory);
  EXPECT_EQ(frames(), 1);
  EXPECT_NE(*r.audio->last_cdg_frame.lock(), first);
  // Backwards: the interpreter replays from the start and the screen counts as changed.
  r.apply(player::Seek{0.2});
  r.tick();
  publish_playback_tick(*r.audio, events, memory);
  EXPECT_EQ(frames(), 1);
  // Paused: snapshots, no frames.
  r.apply(player::Pause{});
  // 1.5 s lies past the tile at 1 s while the last frame sent belongs to 0.2 s, so it is the pause
  // that keeps the count at zero and not an unchanged place in the song. The pause is repeated
  // afterwards so that the tick meets a paused player whatever the seek did to the state.
  r.apply(player::Seek{1.5});
  r.apply(player::Pause{});
  publish_playback_tick(*r.audio, events, memory);
  EXPECT_EQ(frames(), 0);
}

TEST(PlaybackPublisher, TheThreadSendsItsFirstSnapshotAfterOneInterval) {
  auto audio = std::make_shared<AudioState>();
  RecordingEventSink events;
  {
    // The inner scope ends the publisher before the checks below and before the sink it was given
    // goes away.
    PlaybackPublisher publisher(audio, events, std::chrono::milliseconds(5));
    // Ten seconds is only the limit for a slow machine; the wait ends at the first event, which is
    // due after about 5 ms.
    orv::testing::wait_until([&] { return !events.events().empty(); }, std::chrono::seconds(10),
                             std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(events.events().empty());
  EXPECT_EQ(events.events().front().name, "playback-info");
  EXPECT_EQ(events.events().front().payload["state"], "stopped");
}

}  // namespace
}  // namespace orv::playback
