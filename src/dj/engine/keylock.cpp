#include "dj/engine/keylock.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "dj/engine/resample.hpp"

namespace orv::dj {

namespace {

// Gathers `m` input frames at the output rate into the input scratch: the remaining pre-roll as
// silence first, then the track at normal speed. Returns the frames actually gathered.
std::size_t gather(Deck& d, std::size_t m, double n_step) {
  const std::size_t silence = static_cast<std::size_t>(std::min<std::uint64_t>(m, d.pre_roll));
  std::fill_n(d.input_scratch.data(), 2 * silence, 0.0f);
  d.pre_roll -= silence;
  std::size_t got = silence;
  if (m > silence && d.track) {
    got += resample_cubic(d.read_position, d.track->samples, n_step,
                          std::span<float>(d.input_scratch).subspan(2 * silence), m - silence);
  }
  return got;
}

std::size_t frames_for(double frames, double j) {
  const double v = std::floor(frames / j);
  return v > 0.0 ? static_cast<std::size_t>(v) : 0;
}

}  // namespace

void engage_keylock_path(Deck& d, double n_step) {
  d.path_engaged = true;
  d.keylock_position = d.read_position;
  const double old = d.read_position;
  const double back = static_cast<double>(d.input_latency) * n_step;
  double pos = std::max(old - back, 0.0);
  if (pos == INFINITY) pos = 0.0;
  d.read_position = pos;
  const double missing = std::max(back - old, 0.0);
  const double pre = n_step > 0.0 ? std::round(missing / n_step) : 0.0;
  d.pre_roll = std::isfinite(pre) && pre > 0.0 ? static_cast<std::uint64_t>(pre) : 0;
  d.stretcher->reset();
  d.input_fraction = 0.0;
  d.primed = false;
  d.input_ended = false;
  if (d.state == DeckState::Playing) {
    d.play_gain = 0.0f;
    d.play_gain_target = 1.0f;
  } else if (d.state == DeckState::Pausing) {
    d.play_gain = 0.0f;
    d.play_gain_target = 0.0f;
  }
}

std::size_t keylock_read(Deck& d, float* out, std::size_t count, float speed, double n_step) {
  if (count == 0 || d.input_ended) return 0;
  const double j = std::isfinite(speed) ? std::clamp(static_cast<double>(speed), 0.05, 2.1) : 1.0;
  const double frames_total = d.track ? static_cast<double>(d.track->frames()) : 0.0;
  std::size_t e = 0;
  TimeStretch& st = *d.stretcher;

  auto finish = [&](std::size_t produced) {
    d.keylock_position =
        std::min(d.keylock_position + static_cast<double>(produced) * speed * n_step, frames_total);
    return produced;
  };

  if (j == 1.0 && !d.primed && d.transpose == 1.0) {
    // Nothing to stretch or shift: read straight through, pre-roll first.
    const std::size_t silence =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, d.pre_roll));
    std::fill_n(out, 2 * silence, 0.0f);
    d.pre_roll -= silence;
    e = silence;
    if (d.track) {
      e += resample_cubic(d.read_position, d.track->samples, n_step,
                          std::span<float>(out + 2 * silence, 2 * (count - silence)),
                          count - silence);
    }
    return finish(e);
  }

  if (!d.primed) {
    d.primed = true;
    const std::size_t got = gather(d, d.input_latency, n_step);
    st.seek(d.input_scratch.data(), got, j);
    if (got == d.input_latency) {
      const double lead = std::round(static_cast<double>(d.input_latency) / j);
      std::size_t remaining = d.output_latency + static_cast<std::size_t>(lead);
      while (remaining > 0) {
        const std::size_t piece =
            std::min({std::max<std::size_t>(d.output_latency, 1), remaining, std::size_t{4096}});
        const double acc = d.input_fraction + static_cast<double>(piece) * j;
        const double m = std::floor(acc);
        d.input_fraction = acc - m;
        const auto want = static_cast<std::size_t>(m);
        const std::size_t have = gather(d, want, n_step);
        if (have < want) {
          // The track ends during start-up: play out what the stretcher still holds.
          if (have > 0) {
            st.process(d.input_scratch.data(), have, d.output_scratch.data(),
                       std::min(piece, frames_for(static_cast<double>(have), j)));
          }
          st.flush(d.output_scratch.data(), d.output_latency);
          d.input_ended = true;
          return finish(0);
        }
        st.process(d.input_scratch.data(), want, d.output_scratch.data(), piece);
        remaining -= piece;
      }
    }
  }

  const double acc = static_cast<double>(count) * j + d.input_fraction;
  const double need_f = std::floor(acc);
  d.input_fraction = acc - need_f;
  const auto need = static_cast<std::size_t>(need_f);
  const std::size_t got = gather(d, need, n_step);
  if (got == need) {
    st.process(d.input_scratch.data(), need, out, count);
    e = count;
  } else {
    d.input_ended = true;
    e = std::min(count, frames_for(static_cast<double>(got), j));
    st.process(d.input_scratch.data(), got, out, e);
    st.flush(d.output_scratch.data(), d.output_latency);
    const std::size_t tail = std::min(d.output_latency, count - e);
    std::copy_n(d.output_scratch.data(), 2 * tail, out + 2 * e);
    e += tail;
  }
  return finish(e);
}

}  // namespace orv::dj
