// Key lock's stretcher runs on the audio thread: once built and primed, its calls allocate
// nothing, at whatever rate and pitch a deck plays and however the FIFO's correction moves the
// ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "dj/engine/time_stretch.hpp"
#include "dj_test_audio.hpp"
#include "heap_probe.hpp"

namespace orv::dj {
namespace {

using testing::heap::allocations;
using testing::heap::counting;
using testing::heap::frees;

using testing::stereo_sine;

TEST(TimeStretch, PlayingAllocatesNothingAtAnyRateOrPitch) {
  if (!ORV_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  const auto input = stereo_sine(330, 0.4, 48000, 1.0);
  std::vector<float> out(2 * 256);
  std::vector<float> in(2 * 1024);
  for (const StretchEngine engine : {StretchEngine::Standard, StretchEngine::Finer}) {
    for (double j : {0.94, 1.06, 0.4, 2.1}) {
      SCOPED_TRACE(::testing::Message() << stretch_engine_name(engine) << " rate " << j);
      // Built and primed off the audio thread, as a deck's primed start is.
      TimeStretch st(48000, engine);
      std::vector<float> history(2 * st.input_latency(), 0.1f);
      st.seek(history.data(), st.input_latency(), j);
      allocations = frees = 0;
      counting = true;
      double frac = 0.0;
      std::size_t at = 0;
      for (int block = 0; block < 1500; ++block) {
        // A rate that drifts a little around the deck's, within what a deck asks for.
        const double jj = std::clamp(j * (1.0 + 0.03 * std::sin(block * 0.02)), 0.4, 2.1);
        if (block == 500) st.set_transpose(1.06);
        if (block == 1000) st.set_transpose(0.94);
        const double acc = 256 * jj + frac;
        const auto need = static_cast<std::size_t>(acc);
        frac = acc - static_cast<double>(need);
        for (std::size_t i = 0; i < need; ++i, ++at) {
          in[2 * i] = input[2 * (at % 48000)];
          in[2 * i + 1] = input[2 * (at % 48000) + 1];
        }
        st.process(in.data(), need, out.data(), 256);
      }
      counting = false;
      EXPECT_EQ(allocations, 0u);
      EXPECT_EQ(frees, 0u);
    }
  }
}

}  // namespace
}  // namespace orv::dj
