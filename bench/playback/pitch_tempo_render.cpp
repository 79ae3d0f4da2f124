// pitch_tempo_render IN OUT PITCH TEMPO: what the player does to a song, from file to file, as
// one process for the pitch and tempo bench to time beside the command-line tools: the program's
// reader and decoder, the player's conversion to floating point, the stage, a 16-bit WAV file.
// It links the player's library and nothing else the bench needs (the tools' libraries, the
// benchmark's), so that its start costs what the player's code costs. With --start it returns at
// once: what starting and ending the process alone takes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "playback/decode.hpp"
#include "playback/media.hpp"
#include "playback/media_io.hpp"
#include "playback/pitch_tempo.hpp"
#include "playback/player_chain.hpp"
#include "wav_header.hpp"

namespace {

int render(const char* in_path, const char* out_path, float pitch, float tempo) {
  auto bytes = orv::playback::read_whole_file(in_path);
  if (!bytes) {
    std::fprintf(stderr, "render: %s\n", orv::playback::display(bytes.error()).c_str());
    return 1;
  }
  auto decoded = orv::playback::decode_song_bytes(orv::playback::share_bytes(std::move(*bytes)));
  if (!decoded) {
    std::fprintf(stderr, "render: %s\n", orv::playback::display(decoded.error()).c_str());
    return 1;
  }
  auto source = std::make_unique<orv::playback::Pcm16Source>(std::move(*decoded));
  orv::playback::PitchTempoStage stage(std::move(source), pitch, tempo);
  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) return 1;
  orv::bench::put_wav_header(out, stage.channels(), static_cast<int>(stage.sample_rate()), 0);
  constexpr std::size_t kBlock = 16384;
  std::vector<float> buffer(kBlock);
  std::vector<std::int16_t> pcm(kBlock);
  std::uint32_t data_bytes = 0;
  while (std::size_t n = stage.read(buffer.data(), kBlock)) {
    // Rounded half away from zero over the whole block (a loop of a fixed length, which the
    // compiler vectorises; no call to libm), of which the first n are written.
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float v = std::min(std::max(buffer[i], -1.0f), 1.0f) * 32767.0f;
      pcm[i] = static_cast<std::int16_t>(v + std::copysign(0.5f, v));
    }
    std::fwrite(pcm.data(), 2, n, out);
    data_bytes += static_cast<std::uint32_t>(n * 2);
  }
  std::fseek(out, 0, SEEK_SET);
  orv::bench::put_wav_header(out, stage.channels(), static_cast<int>(stage.sample_rate()),
                             data_bytes);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--start") == 0) return 0;
  if (argc != 5) {
    std::fprintf(stderr, "usage: pitch_tempo_render IN OUT PITCH TEMPO | --start\n");
    return 2;
  }
  return render(argv[1], argv[2], std::strtof(argv[3], nullptr), std::strtof(argv[4], nullptr));
}
