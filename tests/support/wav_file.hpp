#pragma once
// WAV files for the tests and benchmarks that hand the program audio: the 44-byte header, and
// long files of silence that cost no disk (sparse: the header, then a hole).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace orv::testing {

struct WavFormat {
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  bool floating = false;  // IEEE float samples instead of integer PCM
};

// The header of a WAV file holding `data_bytes` bytes of samples; without them, both sizes are
// 0xFFFFFFFF, as a streaming recorder that never finished leaves them.
inline std::string wav_header(const WavFormat& f, std::optional<std::uint32_t> data_bytes) {
  std::string out;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const std::uint16_t align = static_cast<std::uint16_t>(f.channels * (f.bits / 8));
  out += "RIFF";
  u32(data_bytes ? 36 + *data_bytes : 0xFFFFFFFFu);
  out += "WAVEfmt ";
  u32(16);
  u16(f.floating ? 3 : 1);
  u16(f.channels);
  u32(f.rate);
  u32(f.rate * align);
  u16(align);
  u16(f.bits);
  out += "data";
  u32(data_bytes.value_or(0xFFFFFFFFu));
  return out;
}

// `data_bytes` of silence after the header, which states their length unless `stated` is false.
inline void write_silent_wav(const std::filesystem::path& file, const WavFormat& f,
                             std::uint32_t data_bytes, bool stated = true) {
  const std::string header = wav_header(f, stated ? std::optional(data_bytes) : std::nullopt);
  std::ofstream(file, std::ios::binary)
      .write(header.data(), static_cast<std::streamsize>(header.size()));
  std::filesystem::resize_file(file, header.size() + std::uint64_t{data_bytes});
}

}  // namespace orv::testing
