// The interface's own audio: reading a pad's file, and pushing mixed audio into the engine
// (resampled to the engine's rate, seamless across blocks, and never beyond what the ring holds).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "app/dj/aux_audio.hpp"
#include "app/dj_fixture.hpp"

namespace orv::testing {

// The largest single allocation made while tracking is on (by any thread of this test program).
// Sanitizers bring their own allocation functions, so the count is kept only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_COUNTS_ALLOCATIONS 0
#else
// The value is used twice: by the preprocessor, to decide whether operator new is replaced, and as
// an ordinary condition in the allocation test, which skips itself when it is 0.
#define ORV_COUNTS_ALLOCATIONS 1
#endif
// Off by default, so outside the one measured call the replaced operator new costs a single
// relaxed load more than plain malloc.
std::atomic<bool> track_allocations{false};
// A running maximum that only rises while tracking is on, so a test has to store 0 here before it
// measures.
std::atomic<std::size_t> largest_allocation{0};

}  // namespace orv::testing

#if ORV_COUNTS_ALLOCATIONS
// Replaces the allocator of the whole test program, so it must sit in the global namespace, which
// is why orv::testing is closed above and reopened below. It must not allocate itself, or it would
// call itself again.
void* operator new(std::size_t size) {
  if (orv::testing::track_allocations.load(std::memory_order_relaxed)) {
    std::size_t seen = orv::testing::largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the value now stored. The loop therefore ends when this
    // size is stored or when another thread has recorded one at least as large; a bigger maximum
    // is never overwritten by a smaller one.
    while (size > seen && !orv::testing::largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#endif

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Interleaved stereo whose value depends on the absolute frame number, offset + i. Blocks made
// with consecutive offsets therefore continue one wave, and a lost or repeated frame shows at the
// seam. The right channel is the negated left, so swapped channels would show too.
std::vector<float> ramp_block(std::size_t frames, std::size_t offset) {
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = std::sin(0.01f * static_cast<float>(offset + i));
    s[2 * i + 1] = -s[2 * i];
  }
  return s;
}

std::string as_bytes(const std::vector<float>& samples) {
  std::string b(samples.size() * sizeof(float), '\0');
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

// The state starts with leftovers of an earlier conversion, to show that equal rates clear them as
// well as copying the samples.
TEST(AuxResampler, EqualRatesPassTheBlockThrough) {
  app::AuxResampler r;
  r.position = 0.3;
  r.has_previous = true;
  const auto in = ramp_block(64, 0);
  std::vector<float> out;
  app::resample_aux_block(r, 48000, 48000, in, 1u << 20, out);
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.position, 0.0);
  EXPECT_FALSE(r.has_previous);
}

// The same 8192 frames are converted once in one call and once in eight, with the state carried
// from block to block.
TEST(AuxResampler, BlocksJoinAsIfConvertedInOnePiece) {
  constexpr std::size_t kBlocks = 8, kFrames = 1024;
  app::AuxResampler whole_state, block_state;
  std::vector<float> whole, blocks;
  app::resample_aux_block(whole_state, 44100, 48000, ramp_block(kBlocks * kFrames, 0), 1u << 20,
                          whole);
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::size_t before = blocks.size() / 2;
    app::resample_aux_block(block_state, 44100, 48000, ramp_block(kFrames, b * kFrames), 1u << 20,
                            blocks);
    const std::size_t made = blocks.size() / 2 - before;
    // 1024 frames from 44100 to 48000 Hz make 1024 * 48000 / 44100 = 1114.56 frames, so the
    // fraction carried over decides whether a block yields 1114 or 1115.
    EXPECT_TRUE(made == 1114 || made == 1115) << made;
  }
  ASSERT_EQ(blocks.size(), whole.size()) << "no frame lost or repeated at the edges";
  for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(blocks[i], whole[i], 1e-5f) << i;
}

TEST(AuxResampler, TheCapDropsFramesButNotTheSeam) {
  app::AuxResampler capped, free_running;
  std::vector<float> a, b;
  app::resample_aux_block(capped, 8000, 48000, ramp_block(1024, 0), 100, a);
  app::resample_aux_block(free_running, 8000, 48000, ramp_block(1024, 0), 1u << 20, b);
  // The cap counts frames and the vector holds samples: 100 stereo frames are 200 floats.
  // Uncapped, the same block makes about 1024 * 6 = 6144 frames.
  EXPECT_EQ(a.size(), 200u);
  EXPECT_GT(b.size() / 2, 6000u);
  // The position moves on as if every frame had been written. If it stopped at the cap, the next
  // block would start at the wrong place.
  EXPECT_EQ(capped.position, free_running.position);
  a.clear();
  b.clear();
  app::resample_aux_block(capped, 8000, 48000, ramp_block(1024, 1024), 1u << 20, a);
  app::resample_aux_block(free_running, 8000, 48000, ramp_block(1024, 1024), 1u << 20, b);
  // Exact equality is right here, because both states must be identical before the second block
  // and then run the same arithmetic.
  EXPECT_EQ(a, b);
}

TEST(AuxResampler, ARateChangeStartsAfresh) {
  app::AuxResampler r;
  std::vector<float> out;
  app::resample_aux_block(r, 44100, 48000, ramp_block(100, 0), 1u << 20, out);
  EXPECT_TRUE(r.has_previous);
  out.clear();
  app::resample_aux_block(r, 32000, 48000, ramp_block(100, 0), 1u << 20, out);
  EXPECT_EQ(r.source_rate, 32000u);
  // The first output frame is the new block's own first frame, sin(0) = 0. Interpolating from the
  // last frame of the 44100 Hz block, sin(0.99), would give another value.
  EXPECT_EQ(out[0], ramp_block(1, 0)[0]) << "no held-back frame of the other rate";
}

TEST(AuxHeaders, RateAndRoute) {
  // Accepted are plain digits with an optional plus sign, from 8000 to 384000 with both ends
  // included. 4294967296 is 2^32, which would wrap to 0 in 32 bits, so overflow has to be refused
  // and not truncated.
  const std::pair<const char*, std::optional<std::uint32_t>> rates[] = {
      {"48000", 48000}, {"+44100", 44100}, {"8000", 8000},    {"384000", 384000}, {"48000.0", {}},
      {" 48000", {}},   {"7999", {}},      {"384001", {}},    {"4294967296", {}}, {"", {}},
      {"+", {}},        {"-48000", {}},    {"48000\x01", {}}, {"1000000000", {}},
  };
  for (const auto& [text, want] : rates) {
    const std::string h = text;
    EXPECT_EQ(app::parse_aux_rate(&h), want) << text;
  }
  EXPECT_EQ(app::parse_aux_rate(nullptr), std::nullopt);
  const std::string cue = "cue", upper = "Cue", main = "main";
  EXPECT_TRUE(app::is_cue_route(&cue));
  EXPECT_FALSE(app::is_cue_route(&upper));
  EXPECT_FALSE(app::is_cue_route(&main));
  EXPECT_FALSE(app::is_cue_route(nullptr));
}

class DjInterfaceAudio : public DjFixture {
 protected:
  shell::Answer push(std::string bytes, shell::Headers headers) {
    return call_raw("dj_aux_push", std::move(bytes), std::move(headers));
  }
  // Filled samples, not frames, as capacity minus free slots. It needs a running engine, and for
  // the cue ring a configured cue output. The tests here never render between a push and the
  // count.
  std::size_t ring_samples(bool cue) {
    auto e = engine();
    auto ring = cue ? e->aux_cue.lock() : e->aux_main.lock();
    return dj::kAuxRingSamples - ring->free_slots();
  }
};

TEST_F(DjInterfaceAudio, TheEmptyProbeSaysWhetherTheHostTakesAudio) {
  EXPECT_EQ(push("", {}).value, "DJ engine is not running");
  start_engine();
  EXPECT_EQ(push("", {}).value, nullptr);
  EXPECT_EQ(ok("dj_aux_push", "{}"), nullptr) << "a JSON body is a probe too";
  const shell::Answer cue = push("", {{"x-aux-route", "cue"}});
  EXPECT_FALSE(cue.ok);
  EXPECT_EQ(cue.value, "Headphone output is unavailable");
  EXPECT_EQ(push("", {{"x-aux-route", "Cue"}}).value, nullptr) << "that is the master route";
}

TEST_F(DjInterfaceAudio, ABlockNeedsAPlausibleRate) {
  start_engine();
  const std::string block = as_bytes(ramp_block(1024, 0));
  for (const char* rate : {"48000.0", "1000000", "0"}) {
    const shell::Answer a = push(block, {{"x-aux-rate", rate}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "dj_aux_push: missing x-aux-rate header") << rate;
  }
  EXPECT_EQ(push(block, {}).value, "dj_aux_push: missing x-aux-rate header");
  // A refused block must leave nothing behind in the ring.
  EXPECT_EQ(ring_samples(false), 0u);
}

TEST_F(DjInterfaceAudio, BlocksReachTheEngineAtItsRate) {
  start_engine();
  std::string odd = as_bytes(ramp_block(512, 0));
  odd.push_back('\x7f');  // 4097 bytes: 1024 floats, the last byte ignored
  EXPECT_EQ(push(odd, {{"x-aux-rate", "48000"}}).value, nullptr);
  EXPECT_EQ(ring_samples(false), 1024u);

  EXPECT_EQ(push(as_bytes(ramp_block(1024, 0)), {{"x-aux-rate", "44100"}}).value, nullptr);
  // The first push left 1024 samples, so they are taken off before the rest is halved into frames.
  const std::size_t converted = (ring_samples(false) - 1024) / 2;
  EXPECT_TRUE(converted == 1114 || converted == 1115) << converted;

  // Far more than the ring holds: what fits is kept, the push still succeeds.
  EXPECT_EQ(push(as_bytes(ramp_block(16384, 0)), {{"x-aux-rate", "8000"}}).value, nullptr);
  // 16384 frames at 8 kHz would become 98304 frames, or 196608 samples.
  EXPECT_EQ(ring_samples(false), dj::kAuxRingSamples);
}

TEST_F(DjInterfaceAudio, APushConvertsNoMoreThanTheRingCanTake) {
  if (!ORV_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  start_engine();
  // 8 kHz to the engine's 48 kHz: six times the frames, 3 MB uncapped, where the ring holds 256 kB.
  const std::string block = as_bytes(ramp_block(65536, 0));
  // The engine is started and the block built before tracking begins, so their allocations do not
  // count. The copy of the block made for push() does, and the limit below leaves room for it.
  largest_allocation.store(0);
  track_allocations.store(true);
  const shell::Answer a = push(block, {{"x-aux-rate", "8000"}});
  track_allocations.store(false);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(ring_samples(false), dj::kAuxRingSamples);
  EXPECT_LE(largest_allocation.load(), block.size() + dj::kAuxRingSamples * sizeof(float))
      << "nothing bigger than the block's own samples or the ring's room";
}

TEST_F(DjInterfaceAudio, TheCueRouteFeedsTheCueRing) {
  // The cue device has to be set before the engine starts, since the cue output is opened from
  // that setting.
  set_setting("dj_cue_device", "Phones");
  start_engine();
  EXPECT_EQ(
      push(as_bytes(ramp_block(256, 0)), {{"x-aux-route", "cue"}, {"x-aux-rate", "48000"}}).value,
      nullptr);
  EXPECT_EQ(ring_samples(true), 512u);
  EXPECT_EQ(ring_samples(false), 0u);
}

TEST_F(DjInterfaceAudio, ReadingAPadsFile) {
  const auto small = data_dir() / "pad.wav";
  // The explicit length keeps the zero byte, which would otherwise end the literal. 0xff must come
  // back as 255, not as a negative number.
  std::ofstream(small, std::ios::binary) << std::string("RI\xff\0", 4);
  EXPECT_EQ(ok("dj_read_audio_file", ordered_json{{"path", small.string()}}.dump()).dump(),
            "[82,73,255,0]");

  EXPECT_EQ(error("dj_read_audio_file", ordered_json{{"path", data_dir().string()}}.dump()),
            "not a file: " + data_dir().string());
  const auto missing = (data_dir() / "gone.wav").string();
  EXPECT_EQ(error("dj_read_audio_file", ordered_json{{"path", missing}}.dump()),
            "cannot read " + missing + ": No such file or directory");

  const auto big = data_dir() / "loop.wav";
  // One byte over 50 MB is already refused, although the message shows the size in whole megabytes
  // and so reads 50.
  for (const auto& [size, text] :
       {std::pair<std::uintmax_t, const char*>{60ull << 20, "60"}, {(50ull << 20) + 1, "50"}}) {
    { std::ofstream(big, std::ios::binary); }
    std::filesystem::resize_file(big, size);  // sparse: nothing is written
    EXPECT_EQ(error("dj_read_audio_file", ordered_json{{"path", big.string()}}.dump()),
              big.string() + " is " + text + " MB — soundboard/looper files are capped at 50 MB");
  }
}

}  // namespace
}  // namespace orv::testing
