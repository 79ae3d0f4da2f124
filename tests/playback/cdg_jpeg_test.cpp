/*
 * Checks the Base64 JPEG text that encode_cdg_frame makes from a rendered CDG screen, and the
 * Base64 encoder itself. One test decodes the text and walks the JPEG's marker segments to check
 * size, sampling and quantization tables. Another decompresses the same picture with TurboJPEG and
 * compares pixel colours. The decoder and segment reader here are written separately from the code
 * under test, so an error in the encoder is not mirrored in the check.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <map>

#include "playback/cdg_player.hpp"
#include "playback/fixtures.hpp"
#include "playback/jpeg.hpp"

namespace orv::playback {
namespace {

// The example tables of the JPEG standard (Annex K), in natural order.
constexpr std::array<int, 64> kLuma = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChroma = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps a position in the file's zigzag order to the natural index. Position 2 gives 8, the first
// entry of the second row, which is 12 in kLuma.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Collects six bits per character and emits a byte whenever eight are ready. For "Zg==", 25 and 38
// make 1638 in 12 bits; shifting off the low 4 leaves 102, which is 'f'. The leftover bits are
// padding and are dropped.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) ADD_FAILURE() << "not base64: " << c;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already emitted stay in the accumulator, but the cast to a byte cuts them off.
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

struct JpegInfo {
  std::map<int, std::array<int, 64>> tables;  // by table id, in zigzag order
  int sof = 0;                                // the frame marker (0xC0 baseline)
  int width = 0, height = 0;
  std::vector<std::array<int, 3>> components;  // id, sampling, table
};

// Walks the segments from just after the start marker up to the scan data, keeping only the tables
// and the frame header.
JpegInfo parse(const std::vector<std::uint8_t>& j) {
  JpegInfo info;
  EXPECT_TRUE(j.size() > 4 && j[0] == 0xFF && j[1] == 0xD8);
  std::size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const int marker = j[p + 1];
    const std::size_t len = static_cast<std::size_t>(j[p + 2] << 8 | j[p + 3]);
    const std::uint8_t* seg = j.data() + p + 4;
    if (marker == 0xDB) {
      // One segment may hold several tables, each an id byte and 64 entries. A length of 132
      // counts its own two bytes, leaving 130 for two tables.
      for (std::size_t q = 0; q + 65 <= len - 2; q += 65) {
        EXPECT_EQ(seg[q] >> 4, 0) << "8-bit tables";
        auto& t = info.tables[seg[q] & 15];
        for (int i = 0; i < 64; ++i) t[i] = seg[q + 1 + i];
      }
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) {
      info.sof = marker;
      // Byte 0 of the frame header is the sample precision, so the height starts at byte 1, high
      // byte first.
      info.height = seg[1] << 8 | seg[2];
      info.width = seg[3] << 8 | seg[4];
      for (int c = 0; c < seg[5]; ++c)
        info.components.push_back({seg[6 + 3 * c], seg[7 + 3 * c], seg[8 + 3 * c]});
    } else if (marker == 0xDA) {
      // Compressed data follows this marker, which can't be walked as segments.
      break;
    }
    // The stored length includes its own two bytes but not the two marker bytes.
    p += 2 + len;
  }
  return info;
}

// Fills the screen with colour 4, then draws one solid tile, as 63 sets all six pixels of each of
// its 12 rows. Colour 1 is then made transparent. The fill comes first because it would cover the
// tile. No palette is loaded, so the colours are the screen's initial ones.
std::vector<std::uint8_t> red_screen_with_transparent_blue_tile() {
  CdgScreen s;
  s.apply(fixtures::cdg_memory_preset(4));
  s.apply(fixtures::cdg_tile(8, 24, 1, 1, {63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}));
  s.apply(fixtures::cdg_transparent(1));
  return s.render_rgba();
}

TEST(CdgFrameImage, IsBaselineQuality75WithoutSubsampling) {
  auto text = encode_cdg_frame(red_screen_with_transparent_blue_tile());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text->size() % 4, 0u);
  const auto jpeg = base64_decode(*text);
  const JpegInfo info = parse(jpeg);

  EXPECT_EQ(info.sof, 0xC0);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 216);
  ASSERT_EQ(info.components.size(), 3u);
  // The byte holds the horizontal and vertical factors, so 0x11 on all three means colour is kept
  // at full resolution.
  for (const auto& c : info.components) EXPECT_EQ(c[1], 0x11) << "component " << c[0];
  ASSERT_EQ(info.tables.size(), 2u);
  // For example, position 1 holds 11 in kLuma, so the file must hold (11 + 1) / 2 = 6.
  for (int i = 0; i < 64; ++i) {
    // Quality 75 halves each entry, a half rounded up.
    EXPECT_EQ(info.tables.at(0)[i], (kLuma[kZigzag[i]] + 1) / 2) << i;
    EXPECT_EQ(info.tables.at(1)[i], (kChroma[kZigzag[i]] + 1) / 2) << i;
  }
}

TEST(CdgFrameImage, DecodesBackToTheScreenColoursIgnoringAlpha) {
  auto text = encode_cdg_frame(red_screen_with_transparent_blue_tile());
  ASSERT_TRUE(text.has_value());
  const auto jpeg = base64_decode(*text);
  tjhandle d = tjInitDecompress();
  std::vector<std::uint8_t> rgb(300 * 216 * 3);
  // A pitch of 0 means rows are packed without padding, which the index in at() relies on.
  ASSERT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), 300, 0, 216, TJPF_RGB, 0), 0);
  tjDestroy(d);
  auto at = [&](int row, int col) {
    const std::size_t i = (static_cast<std::size_t>(row) * 300 + col) * 3;
    return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  // JPEG is lossy, so each channel may differ by up to 12.
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(got[c] - want[c]) > 12) return false;
    }
    return true;
  };
  // This point lies outside the tile; the one below is row 102, column 147, in the tile's middle.
  EXPECT_TRUE(near(at(10, 10), {0xAA, 0, 0}));
  // The transparent tile keeps its own colour (blue 0x00A) in the picture.
  EXPECT_TRUE(near(at(8 * 12 + 6, 24 * 6 + 3), {0, 0, 0xAA}));
}

TEST(CdgFrameImage, ShortFramesGiveNothing) {
  // One byte short of a full frame must already be refused.
  EXPECT_FALSE(encode_cdg_frame(std::vector<std::uint8_t>(kCdgFrameBytes - 1, 0)).has_value());
  EXPECT_FALSE(encode_cdg_frame({}).has_value());
}

TEST(Base64, StandardAlphabetWithPadding) {
  // The inputs cover each padding length, and the last two reach values 62 and 63, written '+' and
  // '/'. The bytes FB EF split into 62, 62 and 60, giving "++8=".
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xff\xfe\xfd", "//79"},
                                                       {"\xfb\xef", "++8="}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())),
              out);
  }
}

}  // namespace
}  // namespace orv::playback
