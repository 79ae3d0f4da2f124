/*
 * Plays a deck's track through a time stretcher, block by block. Entering the path moves the read
 * position back by the input latency and clears the start-up state; the first block that needs
 * stretching then primes the stretcher or swaps in one primed in advance, and later blocks feed it
 * input in step with the output. The read position therefore differs from what is heard, so the
 * audible position is kept apart in keylock_position. Counts of input frames are whole numbers,
 * and the fraction left over is carried in input_fraction from block to block.
 */
#include "dj/engine/keylock.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "dj/engine/primed_start.hpp"
#include "dj/engine/resample.hpp"

namespace orv::dj {

namespace {

// Gathers `m` input frames at the output rate into the input scratch: the remaining pre-roll as
// silence first, then the track at normal speed. Returns the frames actually gathered.
std::size_t gather(const DecodedTrack* track, double& read_position, std::uint64_t& pre_roll,
                   std::span<float> scratch, std::size_t m, double n_step) {
  // With m = 512 and a pre-roll of 700, this call gives 512 frames of silence and leaves 188; the
  // next gives those 188 and then 324 frames of the track.
  const std::size_t silence = static_cast<std::size_t>(std::min<std::uint64_t>(m, pre_roll));
  std::fill_n(scratch.data(), 2 * silence, 0.0f);
  pre_roll -= silence;
  std::size_t got = silence;
  if (m > silence && track) {
    got += resample_cubic(read_position, track->samples, n_step, scratch.subspan(2 * silence),
                          m - silence);
  }
  return got;
}

std::size_t gather(Deck& d, std::size_t m, double n_step) {
  return gather(d.track.get(), d.read_position, d.pre_roll, d.input_scratch, m, n_step);
}

std::size_t frames_for(double frames, double j) {
  const double v = std::floor(frames / j);
  return v > 0.0 ? static_cast<std::size_t>(v) : 0;
}

// Swaps in the stretcher the host primed for this start when it was primed for exactly this
// start (the same track, read position, pre-roll, rate and pitch); `running` then tells whether
// the track outlasted the start-up. A start belongs to one seek: it is let go either way.
bool take_primed_start(Deck& d, double j, double n_step, bool& running) {
  if (!d.primed_start) return false;
  PrimedStart& s = *d.primed_start;
  // The comparisons of doubles are exact on purpose: a stretcher primed for even a slightly
  // different start holds other audio than this deck needs. The latencies must match too, because
  // they set how far back reading starts and how much output is thrown away.
  const bool fits = s.stretcher && s.stretcher->engine() == d.stretcher->engine() &&
                    s.track == d.track && s.n_step == n_step && s.rate == j &&
                    s.transpose == d.transpose && s.read_position == d.read_position &&
                    s.pre_roll == d.pre_roll && d.input_fraction == 0.0 &&
                    s.stretcher->input_latency() == d.input_latency &&
                    s.stretcher->output_latency() == d.output_latency;
  if (fits) {
    // The swap leaves the deck's former stretcher inside the start, which moves to spent_start
    // below and is dealt with after the block has been rendered. The read position, pre-roll and
    // fraction must come along, since the new stretcher has already consumed that input.
    std::swap(d.stretcher, s.stretcher);
    d.read_position = s.primed_read_position;
    d.pre_roll = s.primed_pre_roll;
    d.input_fraction = s.primed_input_fraction;
    running = s.running;
  }
  d.spent_start = std::move(d.primed_start);
  return fits;
}

}  // namespace

double deck_transpose(float rate, float nudge, bool keylock, float master_pitch) {
  // Twelve semitones double the factor. With key lock off, a rate of 1.05 and no nudge or master
  // pitch give 1.05; with it on they give 1.
  double t = std::pow(2.0, static_cast<double>(master_pitch) / 12.0);
  if (!keylock) t *= static_cast<double>(rate + nudge);
  return std::isfinite(t) ? std::clamp(t, 0.2, 5.0) : 1.0;
}

double stretch_rate(float speed) {
  return std::isfinite(speed) ? std::clamp(static_cast<double>(speed), 0.05, 2.1) : 1.0;
}

KeylockEntry keylock_entry(double position, std::size_t input_latency, double n_step) {
  KeylockEntry entry;
  // n_step is track frames per output frame. At position 1000 with a latency of 2048 and a step of
  // 0.5, back is 1024, so reading starts at 0 and 24 track frames are missing; dividing by the
  // step makes that 48 output frames of pre-roll.
  const double back = static_cast<double>(input_latency) * n_step;
  double pos = std::max(position - back, 0.0);
  if (pos == INFINITY) pos = 0.0;
  entry.read_position = pos;
  const double missing = std::max(back - position, 0.0);
  const double pre = n_step > 0.0 ? std::round(missing / n_step) : 0.0;
  entry.pre_roll = std::isfinite(pre) && pre > 0.0 ? static_cast<std::uint64_t>(pre) : 0;
  return entry;
}

// The feed is passed by value but holds references to the read position, pre-roll and fraction, so
// the caller's reader state advances with the input taken here.
bool prime_stretcher(TimeStretch& st, StartupFeed f, double j, double n_step) {
  auto take = [&](std::size_t m) {
    return gather(f.track, f.read_position, f.pre_roll, f.input_scratch, m, n_step);
  };
  const std::size_t got = take(f.input_latency);
  st.seek(f.input_scratch.data(), got, j);
  if (got < f.input_latency) return true;
  // The input latency is counted in input frames and has to be turned into output frames: with
  // 2000 in, 1000 out and j = 2, the loop discards 1000 + 1000 = 2000 output frames.
  const double lead = std::round(static_cast<double>(f.input_latency) / j);
  std::size_t remaining = f.output_latency + static_cast<std::size_t>(lead);
  while (remaining > 0) {
    // Pieces are held to the output latency, which is also the length flush writes to the same
    // scratch; the floor of 1 keeps the loop moving when that latency is 0.
    const std::size_t piece =
        std::min({std::max<std::size_t>(f.output_latency, 1), remaining, std::size_t{4096}});
    const double acc = f.input_fraction + static_cast<double>(piece) * j;
    const double m = std::floor(acc);
    f.input_fraction = acc - m;
    const auto want = static_cast<std::size_t>(m);
    const std::size_t have = take(want);
    if (have < want) {
      // The track ends during start-up: play out what the stretcher still holds.
      if (have > 0) {
        st.process(f.input_scratch.data(), have, f.output_scratch.data(),
                   std::min(piece, frames_for(static_cast<double>(have), j)));
      }
      st.flush(f.output_scratch.data(), f.output_latency);
      return false;
    }
    st.process(f.input_scratch.data(), want, f.output_scratch.data(), piece);
    remaining -= piece;
  }
  return true;
}

void engage_keylock_path(Deck& d, double n_step) {
  d.path_engaged = true;
  // This has to be saved before the read position moves back, or the audible position would jump
  // back with it.
  d.keylock_position = d.read_position;
  const KeylockEntry entry = keylock_entry(d.read_position, d.input_latency, n_step);
  d.read_position = entry.read_position;
  d.pre_roll = entry.pre_roll;
  d.stretcher->reset();
  d.input_fraction = 0.0;
  d.primed = false;
  d.input_ended = false;
  // The path restarts with an empty stretcher, so a playing deck fades in from silence, while a
  // pausing one goes straight to silence with nothing left to fade.
  if (d.state == DeckState::Playing) {
    d.play_gain = 0.0f;
    d.play_gain_target = 1.0f;
  } else if (d.state == DeckState::Pausing) {
    d.play_gain = 0.0f;
    d.play_gain_target = 0.0f;
  }
}

std::size_t keylock_read(Deck& d, float* out, std::size_t count, float speed, double n_step,
                         StretchTurns* turns) {
  if (count == 0 || d.input_ended) return 0;
  const double j = stretch_rate(speed);
  const double frames_total = d.track ? static_cast<double>(d.track->frames()) : 0.0;
  std::size_t e = 0;

  auto finish = [&](std::size_t produced) {
    // Advances by the frames really produced: 512 frames at speed 1.1 and step 1 move the position
    // by 563.2, and the track's end caps it.
    d.keylock_position = keylock_advance(d.keylock_position, produced, speed, n_step, frames_total);
    return produced;
  };

  // This shortcut is open only before priming. Afterwards the stretcher holds input that the read
  // position has already passed, and leaving it would lose that audio.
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
    bool running = false;
    if (!take_primed_start(d, j, n_step, running)) {
      running = prime_stretcher(
          *d.stretcher,
          StartupFeed{d.track.get(), d.read_position, d.pre_roll, d.input_fraction, d.input_scratch,
                      d.output_scratch, d.input_latency, d.output_latency},
          j, n_step);
    }
    if (!running) {
      d.input_ended = true;
      return finish(0);
    }
  }

  TimeStretch& st = *d.stretcher;
  // For 512 frames at j = 1.1 this is 563.2: 563 frames are read now and 0.2 is carried over.
  // Without the carry, the input would fall behind the tempo a little with each block.
  const double acc = static_cast<double>(count) * j + d.input_fraction;
  const double need_f = std::floor(acc);
  d.input_fraction = acc - need_f;
  const auto need = static_cast<std::size_t>(need_f);
  const std::size_t got = gather(d, need, n_step);
  if (got == need) {
    st.process(d.input_scratch.data(), need, out, count, turns);
    e = count;
  } else {
    d.input_ended = true;
    // Output is limited to what the remaining input covers, and the rest comes from the flush.
    // With 300 of 768 frames left at j = 1.5 and count 512, e is 200, and an output latency of 400
    // then fills the other 312. The flush goes through the scratch because it may be longer than
    // the room left in out.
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
