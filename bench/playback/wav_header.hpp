#pragma once
// The header of the 16-bit PCM WAV files that the pitch and tempo bench and its render program
// write.
#include <cstdint>
#include <cstdio>

namespace orv::bench {

inline void put_le(std::FILE* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), out);
}

// The header of a 16-bit PCM WAV file of `data_bytes` bytes of samples.
inline void put_wav_header(std::FILE* out, int channels, int rate, std::uint32_t data_bytes) {
  std::fwrite("RIFF", 1, 4, out);
  put_le(out, 36 + data_bytes, 4);
  std::fwrite("WAVEfmt ", 1, 8, out);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(channels), 2);
  put_le(out, static_cast<std::uint32_t>(rate), 4);
  put_le(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
  put_le(out, static_cast<std::uint32_t>(channels * 2), 2);
  put_le(out, 16, 2);
  std::fwrite("data", 1, 4, out);
  put_le(out, data_bytes, 4);
}

}  // namespace orv::bench
