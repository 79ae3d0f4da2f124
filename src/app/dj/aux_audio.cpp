/*
 * Decodes a pushed audio block and its headers and converts the samples to the engine's rate.
 * parse_aux_rate yields the source rate, floats_from_bytes the samples, and resample_aux_block
 * appends converted frames while carrying its AuxResampler to the next call. Nothing here locks
 * that state, so blocks sharing one must come one at a time and in stream order.
 */
#include "app/dj/aux_audio.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace orv::app {

namespace {

// Header values that can be read as text: visible ASCII, blanks and tabs.
bool is_header_text(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c < 0x7f);
  });
}

}  // namespace

void resample_aux_block(AuxResampler& r, std::uint32_t source_rate, std::uint32_t destination_rate,
                        std::span<const float> input, std::size_t max_frames,
                        std::vector<float>& out) {
  const std::size_t c = input.size() / 2;
  if (source_rate == 0 || destination_rate == 0 || source_rate == destination_rate) {
    const std::size_t kept = std::min(c, max_frames);
    out.insert(out.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(2 * kept));
    r.position = 0.0;
    r.has_previous = false;
    return;
  }
  // The carried position counts frames of the old source rate, so a change of either rate starts
  // afresh.
  if (source_rate != r.source_rate || destination_rate != r.destination_rate) {
    r.position = 0.0;
    r.has_previous = false;
    r.source_rate = source_rate;
    r.destination_rate = destination_rate;
  }
  if (c == 0) return;

  const std::size_t e = c + (r.has_previous ? 1 : 0);
  // Input frames per output frame: 44100 to 48000 gives 0.91875.
  const double step = static_cast<double>(source_rate) / destination_rate;
  // E[i]: the held-back frame first, then the block's frames.
  auto frame = [&](std::size_t i, std::size_t channel) -> float {
    if (r.has_previous) {
      if (i == 0) return r.previous[channel];
      return input[2 * (i - 1) + channel];
    }
    return input[2 * i + channel];
  };
  const double expected = static_cast<double>(e) / step * 2.0 + 4.0;
  out.reserve(out.size() +
              std::min<std::size_t>(static_cast<std::size_t>(expected), 2 * max_frames + 4));
  std::size_t written = 0;
  double position = r.position;
  // Interpolation reads frames k and k + 1, so the position must stay below the last frame, e - 1.
  while (position + 1.0 < static_cast<double>(e)) {
    if (written < max_frames) {
      const auto k = static_cast<std::size_t>(position);
      const auto f = static_cast<float>(position - static_cast<double>(k));
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const float a = frame(k, ch);
        const float b = frame(k + 1, ch);
        out.push_back(a + (b - a) * f);
      }
      ++written;
    }
    position += step;
  }
  // The last frame becomes index 0 of the next block, so the position moves back by e - 1. At step
  // 2, a first block of 4 frames ends at position 4 and carries 1, the next block's first new
  // frame.
  r.position = position - static_cast<double>(e - 1);
  r.previous[0] = input[2 * (c - 1)];
  r.previous[1] = input[2 * (c - 1) + 1];
  r.has_previous = true;
}

std::optional<std::uint32_t> parse_aux_rate(const std::string* header) {
  if (header == nullptr || !is_header_text(*header)) return std::nullopt;
  std::string_view v = *header;
  // from_chars accepts no plus sign, so one is taken off; "++48000" still fails.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint32_t rate = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), rate);
  // The end check turns away "48000.0", and ec catches numbers too large for 32 bits.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  // Anything outside the range no interface produces would only make the conversion huge.
  if (rate < kMinAuxRate || rate > kMaxAuxRate) return std::nullopt;
  return rate;
}

bool is_cue_route(const std::string* header) {
  return header != nullptr && *header == "cue";
}

std::vector<float> floats_from_bytes(std::string_view bytes) {
  std::vector<float> out(bytes.size() / sizeof(float));
  // Copying avoids reading floats from bytes that may not be aligned for them.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace orv::app
