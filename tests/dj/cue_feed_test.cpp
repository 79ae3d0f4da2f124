#include "dj/engine/cue_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace orv::dj {
namespace {

// Frames numbered 1, 2, 3 ... (left = n, right = -n), so every output sample says where it came
// from.
std::vector<float> numbered(std::size_t frames, std::size_t first = 1) {
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<float>(first + i);
    s[2 * i + 1] = -static_cast<float>(first + i);
  }
  return s;
}

TEST(CueFeed, EqualRatesCopyWhatIsThereAndFillSilence) {
  auto [prod, cons] = make_spsc_ring<float>(16384);
  CueFeed feed = make_cue_feed(std::move(cons), 48000, 48000);
  EXPECT_TRUE(feed.scratch.empty());
  std::vector<float> buf(512, 9.0f);
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.0f; }));

  const auto in = numbered(100);
  prod.push_slice(in.data(), in.size());
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_TRUE(std::equal(in.begin(), in.end(), buf.begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + 200, buf.end(), [](float v) { return v == 0.0f; }));

  // An odd buffer: the last sample is silence and whole frames are handled.
  std::vector<float> odd(513, 9.0f);
  const auto more = numbered(300);
  prod.push_slice(more.data(), more.size());
  device_output_callback(feed, odd.data(), odd.size());
  EXPECT_EQ(odd[512], 0.0f);
  EXPECT_EQ(odd[510], 256.0f);
  EXPECT_EQ(feed.ring.readable(), 2u * 44);
}

TEST(CueFeed, AWrappedRegionIsCopiedInOrder) {
  auto [prod, cons] = make_spsc_ring<float>(1024);
  CueFeed feed = make_cue_feed(std::move(cons), 48000, 48000);
  const auto first = numbered(400);
  prod.push_slice(first.data(), first.size());
  std::vector<float> buf(800);
  device_output_callback(feed, buf.data(), buf.size());
  const auto second = numbered(300, 401);  // wraps around the end of the storage
  prod.push_slice(second.data(), second.size());
  std::vector<float> out(600);
  device_output_callback(feed, out.data(), out.size());
  EXPECT_EQ(out, second);
}

TEST(CueFeed, ConvertingFortyEightToFortyFourOne) {
  auto [prod, cons] = make_spsc_ring<float>(16384);
  CueFeed feed = make_cue_feed(std::move(cons), 48000, 44100);
  ASSERT_EQ(feed.scratch.size(), kCueScratchSamples);

  // 278 frames are not enough for a 256-frame buffer: silence, nothing consumed.
  auto in = numbered(278);
  prod.push_slice(in.data(), in.size());
  std::vector<float> buf(512, 9.0f);
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(feed.ring.readable(), 556u);

  // One more frame and the whole buffer is interpolated, consuming 279 frames.
  const float f279[2] = {279.0f, -279.0f};
  prod.push_slice(f279, 2);
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_EQ(feed.ring.readable(), 0u);
  EXPECT_EQ(feed.carried, 2u);
  EXPECT_NEAR(feed.phase, 1.6394557823129503, 1e-9);
  const double ratio = 48000.0 / 44100.0;
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_NEAR(buf[2 * i], 1.0 + i * ratio, 1e-3) << i;  // linear between numbered frames
    EXPECT_NEAR(buf[2 * i + 1], -(1.0 + i * ratio), 1e-3) << i;
  }

  // The next buffer continues seamlessly from the carried frames and needs 279 new ones.
  in = numbered(279, 280);
  prod.push_slice(in.data(), in.size());
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_NEAR(buf[0], 1.0 + 256 * ratio, 1e-3);
  EXPECT_EQ(feed.ring.readable(), 0u);

  // An underrun restarts at the first carried frame.
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_EQ(buf[0], 0.0f);
  EXPECT_EQ(feed.phase, 0.0);
  const float carried_left = feed.carry[0];
  in = numbered(400, 559);
  prod.push_slice(in.data(), in.size());
  device_output_callback(feed, buf.data(), buf.size());
  EXPECT_EQ(buf[0], carried_left);
  EXPECT_NEAR(buf[2], carried_left + ratio, 1e-3);
}

TEST(CueFeed, ChunkSizesFollowTheRatio) {
  for (auto [engine, cue, frames] :
       {std::tuple{48000u, 44100u, 7526u}, std::tuple{44100u, 48000u, 8916u}}) {
    auto [prod, cons] = make_spsc_ring<float>(16384);
    CueFeed feed = make_cue_feed(std::move(cons), engine, cue);
    EXPECT_EQ(static_cast<std::size_t>(std::floor(8192.0 / feed.ratio)), frames);
  }
  // A ratio above 8192 still makes progress one frame at a time.
  auto [prod, cons] = make_spsc_ring<float>(65536);
  CueFeed feed = make_cue_feed(std::move(cons), 9000000, 1000);
  std::vector<float> buf(4, 1.0f);
  device_output_callback(feed, buf.data(), buf.size());  // ring empty: silence, no crash
  EXPECT_EQ(buf[0], 0.0f);
}

}  // namespace
}  // namespace orv::dj
