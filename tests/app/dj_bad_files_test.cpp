// Files that cannot be a track, given to the three commands that decode a break-music file: each
// answers at once with a text that says why, and none of them reads a large file whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app/dj_fixture.hpp"
#include "playback/fixtures.hpp"
#include "support/bytes_read.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
namespace fx = playback::fixtures;
using nlohmann::ordered_json;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Far more than any refusal needs, far less than the large file.
constexpr std::uint64_t kReadAtMost = std::uint64_t{256} << 20;

class DjBadFiles : public DjFixture {
 protected:
  ordered_json args(const fs::path& file) const { return {{"filepath", file.string()}}; }
  std::string load_error(const fs::path& file) {
    return error("dj_load_track", ordered_json{{"deck", 0}, {"filepath", file.string()}}.dump());
  }
  std::string waveform_error(const fs::path& file) {
    return error("dj_get_waveform", args(file).dump());
  }
  std::string analyse_error(const fs::path& file) {
    return error("dj_analyze_file", args(file).dump());
  }
};

TEST_F(DjBadFiles, RefusedAtOnceAndNeverReadWhole) {
  // Two GiB of nothing, as a broken or preallocated download leaves it (a sparse file).
  const fs::path zeros = data_dir() / "Zeros - Sparse.mp3";
  std::ofstream(zeros).close();
  fs::resize_file(zeros, 2 * kGiB);
  const fs::path noise = data_dir() / "Noise - Random.mp3";
  {
    std::mt19937 bits(20240302);
    std::ofstream out(noise, std::ios::binary);
    for (int i = 0; i < (1 << 20) / 4; ++i) {
      const std::uint32_t word = bits();
      out.write(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  const fs::path empty = data_dir() / "Empty - File.mp3";
  std::ofstream(empty).close();
  const fs::path text = data_dir() / "Notes - Text.mp3";
  std::ofstream(text) << "Set list for Friday:\n1. Opener\n2. Something slow\n";

  struct Case {
    const char* what;
    fs::path file;
    std::string error;
  };
  const std::string refused = "unsupported or unrecognized format: ";
  const Case cases[] = {
      {"two GiB of zeros", zeros, refused + "found no audio in 32 MiB of the file"},
      {"random bytes", noise, refused + "stream did not report a sample rate"},
      {"an empty file", empty, refused + "the file is empty"},
      {"a text file", text, refused + "the file holds no known audio format (Invalid argument)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_EQ(load_error(c.file), c.error);
    EXPECT_EQ(waveform_error(c.file), c.error);
    EXPECT_EQ(analyse_error(c.file), c.error);
    EXPECT_LT(bytes_read_so_far() - before, kReadAtMost);
  }
  EXPECT_FALSE((*dj().loaded_paths.lock())[0]) << "nothing was loaded";
}

// A real MP3 cut off half way (its header still states the whole length) is the half that is
// there; so is one whose audio is followed by a long run of nothing, which is read no further.
// Each command gets a copy of its own, so none answers from what another stored.
TEST_F(DjBadFiles, ATruncatedOrPaddedMp3IsTheAudioItHolds) {
  const fx::Bytes whole = fx::sine_mp3(fx::Sine{440.0, 0.5, 44100, 2, 20.0});
  const auto cut = [&](const std::string& name) {
    const fs::path p = data_dir() / (name + " - Half.mp3");
    fx::write_file(p, fx::Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    return p;
  };
  const auto padded = [&](const std::string& name) {
    const fs::path p = data_dir() / (name + " - Padded.mp3");
    fx::write_file(p, whole);
    fs::resize_file(p, 2 * kGiB);
    return p;
  };
  struct Case {
    const char* what;
    std::function<fs::path(const std::string&)> make;
    double seconds;
  };
  const Case cases[] = {{"cut half way", cut, 10.0}, {"padded with 2 GiB of zeros", padded, 20.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = bytes_read_so_far();
    const ordered_json loaded = ok(
        "dj_load_track", ordered_json{{"deck", 0}, {"filepath", c.make("Load").string()}}.dump());
    EXPECT_NEAR(loaded["duration_secs"].get<double>(), c.seconds, 0.3);
    const ordered_json view = ok("dj_get_waveform", args(c.make("Waveform")).dump());
    EXPECT_EQ(view["pending"], false);
    EXPECT_NEAR(view["duration_secs"].get<double>(), c.seconds, 0.3);
    const ordered_json analysed = ok("dj_analyze_file", args(c.make("Analyse")).dump());
    EXPECT_NEAR(analysed["duration_secs"].get<double>(), c.seconds, 0.3);
    EXPECT_LT(bytes_read_so_far() - before, kReadAtMost);
  }
}

}  // namespace
}  // namespace orv::testing
