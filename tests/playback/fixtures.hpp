#pragma once
// Test media made on the fly: sines encoded to MP3 and muxed into MP4 / MKV / AVI with FFmpeg's
// libraries, WAV files, CD+G packet streams, and zip archives of every compression method
// (including damaged and lying ones). Nothing here depends on GoogleTest, so benchmarks use it too.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::playback::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A folder under the system temp folder, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes to_bytes(std::string_view text);

// --- Audio -----------------------------------------------------------------------------------

struct Sine {
  double frequency = 440.0;
  double amplitude = 0.5;  // of full scale
  int sample_rate = 44100;
  int channels = 2;
  double seconds = 1.0;
};

// Interleaved 16-bit samples, the same sine on every channel.
std::vector<std::int16_t> sine_pcm(const Sine& sine);
// A 16-bit PCM WAV file of the samples.
Bytes wav_file(const std::vector<std::int16_t>& samples, int channels, int sample_rate);
Bytes sine_wav(const Sine& sine);
// An MP3 file (LAME through libavcodec, with its Xing/LAME header) of the sine.
Bytes sine_mp3(const Sine& sine, int bit_rate = 128000);

struct VideoFixture {
  std::string container = "mp4";       // "mp4", "matroska" (.mkv) or "avi"
  std::optional<Sine> audio = Sine{};  // the audio track (MP3), or none
  bool video_track = true;             // a tiny MPEG-4 picture track
  bool video_first = true;             // the picture track comes before the audio track
  // The audio track is stored under a codec tag no decoder knows (AVI only).
  bool unknown_audio_codec = false;
  // Audio packets (by index) whose payload is replaced with zeros (damaged data).
  std::vector<int> damaged_audio_packets{};
};

Bytes make_video(const VideoFixture& video);

// --- CD+G ------------------------------------------------------------------------------------

using CdgPacket = std::array<std::uint8_t, 24>;

CdgPacket cdg_packet(std::uint8_t instruction, const std::array<std::uint8_t, 16>& data,
                     std::uint8_t command = 9);
CdgPacket cdg_memory_preset(std::uint8_t color, std::uint8_t repeat = 0);
CdgPacket cdg_border_preset(std::uint8_t color);
// rows[i] holds the 6 pixels of pixel row i, bit 5 the leftmost.
CdgPacket cdg_tile(std::uint8_t row, std::uint8_t col, std::uint8_t color0, std::uint8_t color1,
                   const std::array<std::uint8_t, 12>& rows, bool xor_mode = false);
// h_cmd: 0 none, 1 right, 2 left; v_cmd: 0 none, 1 down, 2 up.
CdgPacket cdg_scroll(bool copy, std::uint8_t color, std::uint8_t h_cmd, std::uint8_t v_cmd,
                     std::uint8_t h_fine = 0, std::uint8_t v_fine = 0);
CdgPacket cdg_transparent(std::uint8_t color);
// Eight 12-bit colours (0xRGB) for entries 0-7 (low) or 8-15 (high).
CdgPacket cdg_load_palette(bool high, const std::array<std::uint16_t, 8>& colors);
CdgPacket cdg_nop();  // a packet of command 0 (not graphics)

Bytes cdg_stream(const std::vector<CdgPacket>& packets);

// --- Zip -------------------------------------------------------------------------------------

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93 };

struct ZipFixtureEntry {
  std::string name{};
  Bytes data{};
  ZipMethod method = ZipMethod::Deflate;
  std::optional<std::uint64_t> declared_size{};  // a lie about the uncompressed size
  bool bad_crc = false;                          // store a wrong CRC-32
  bool encrypted = false;                        // set the encryption flag (data unchanged)
  bool utf8_flag = false;                        // mark the name as UTF-8
  std::optional<std::uint16_t> method_id{};      // store another method number than `method`
  bool damage_local_header = false;              // break the local header's signature
};

struct ZipFixtureOptions {
  bool zip64 = false;     // Zip64 extra fields and end records for every member
  Bytes prefix{};         // bytes in front of the archive (as self-extractors have)
  std::string comment{};  // archive comment
};

Bytes build_zip(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureOptions& options = {});

// A member whose headers declare `declared` bytes while its data inflates to `actual`.
ZipFixtureEntry lying_entry(const std::string& name, std::size_t actual, std::uint64_t declared);

}  // namespace orv::playback::fixtures
