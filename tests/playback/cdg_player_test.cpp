#include "playback/cdg_player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "playback/fixtures.hpp"

namespace orv::playback {
namespace {

using namespace fixtures;

constexpr std::array<std::uint8_t, 12> kSolid = {63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
constexpr std::array<std::uint8_t, 12> kLeftColumn = {32, 32, 32, 32, 32, 32,
                                                      32, 32, 32, 32, 32, 32};

CdgScreen screen_after(const std::vector<CdgPacket>& packets) {
  CdgScreen s;
  for (const CdgPacket& p : packets) s.apply(p);
  return s;
}

// The colour index shown at a rendered pixel, read back through the palette.
std::array<std::uint8_t, 4> pixel(const CdgScreen& s, std::size_t row, std::size_t col) {
  auto frame = s.render_rgba();
  const std::size_t i = (row * kCdgWidth + col) * 4;
  return {frame[i], frame[i + 1], frame[i + 2], frame[i + 3]};
}

std::array<std::uint8_t, 4> rgba_of(std::uint16_t rgb, std::uint8_t alpha = 255) {
  return {static_cast<std::uint8_t>(((rgb >> 8) & 15) * 17),
          static_cast<std::uint8_t>(((rgb >> 4) & 15) * 17),
          static_cast<std::uint8_t>((rgb & 15) * 17), alpha};
}

TEST(CdgPlayerNew, NeedsAtLeastOnePacket) {
  auto none = cdg_player_new(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  for (std::size_t size : {0u, 23u}) {
    auto r = cdg_player_new(share_bytes(Bytes(size, 0)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()), "CDG error: No CDG data found");
  }
  struct Case {
    std::size_t bytes, packets;
  };
  for (Case c : {Case{24, 1}, Case{50, 2}, Case{24 * 600, 600}}) {
    auto r = cdg_player_new(share_bytes(Bytes(c.bytes, 0)));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->packet_count(), c.packets);
    EXPECT_EQ((*r)->cursor(), 0u);
    EXPECT_TRUE((*r)->screen().dirty());
  }
  EXPECT_DOUBLE_EQ(CdgPlayer(Bytes(24 * 600, 0)).duration(), 2.0);
}

class CdgSeek : public ::testing::Test {
 protected:
  // 900 packets (3 s) of filler; a memory preset to colour 5 at packet 450 (1.5 s).
  CdgSeek() {
    std::vector<CdgPacket> packets(900, cdg_nop());
    packets[450] = cdg_memory_preset(5);
    player.emplace(cdg_stream(packets));
  }
  std::optional<CdgPlayer> player;
};

TEST_F(CdgSeek, ForwardIsIncrementalAndBackwardReplays) {
  player->seek(2.0);
  EXPECT_EQ(player->cursor(), 600u);
  EXPECT_EQ(player->screen().cell(100, 100), 5);
  EXPECT_TRUE(player->screen().take_dirty());

  player->seek(1.0);  // behind: reset, replay 0-299, which do not reach the preset
  EXPECT_EQ(player->cursor(), 300u);
  EXPECT_EQ(player->screen().cell(100, 100), 0);
  EXPECT_TRUE(player->screen().take_dirty());

  player->seek(1.0);  // same target: nothing at all
  EXPECT_FALSE(player->screen().dirty());
  player->seek(1.4999);  // only filler packets fed, no reset
  EXPECT_EQ(player->cursor(), 449u);
  EXPECT_FALSE(player->screen().dirty());
  player->seek(1.5034);
  EXPECT_EQ(player->cursor(), 451u);
  EXPECT_EQ(player->screen().cell(0, 0), 5);
}

TEST_F(CdgSeek, TimesOutsideTheSongAreLimited) {
  player->seek(2.0);
  for (double t : {-3.0, std::nan(""), 0.0}) {
    player->seek(2.0);
    player->seek(t);
    EXPECT_EQ(player->cursor(), 0u) << t;
    EXPECT_EQ(player->screen().cell(0, 0), 0);
  }
  for (double t : {10.0, 1e300, std::numeric_limits<double>::infinity()}) {
    player->seek(t);
    EXPECT_EQ(player->cursor(), 900u) << t;
  }
}

TEST(CdgScreen, PresetsPaletteAndTransparency) {
  CdgScreen s = screen_after({cdg_memory_preset(3), cdg_border_preset(7)});
  EXPECT_EQ(s.cell(0, 0), 3);
  EXPECT_EQ(s.cell(215, 299), 3);
  EXPECT_EQ(s.border(), 7);
  EXPECT_EQ(pixel(s, 0, 0), rgba_of(CdgScreen::initial_palette()[3]));  // border not drawn

  s.take_dirty();
  s.apply(cdg_memory_preset(9, 1));  // a repeat of the preset changes nothing
  EXPECT_EQ(s.cell(10, 10), 3);
  EXPECT_FALSE(s.dirty());

  const std::array<std::uint16_t, 8> low = {0x000, 0xF00, 0x0F0, 0x00F, 0x123, 0x456, 0x789, 0xABC};
  const std::array<std::uint16_t, 8> high = {0xFFF, 0xEDC, 0xBA9, 0x876,
                                             0x543, 0x210, 0x3C5, 0xA5F};
  s.apply(cdg_load_palette(false, low));
  s.apply(cdg_load_palette(true, high));
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(s.palette(i), low[i]);
    EXPECT_EQ(s.palette(8 + i), high[i]);
  }
  EXPECT_EQ(pixel(s, 5, 5), rgba_of(0x00F));
  s.apply(cdg_transparent(3));
  EXPECT_EQ(pixel(s, 5, 5), rgba_of(0x00F, 0));

  s.take_dirty();
  s.apply(cdg_packet(1, {12}, 8));  // not the graphics mode
  s.apply(cdg_packet(13, {12}));    // not an instruction we act on
  EXPECT_EQ(s.cell(0, 0), 3);
  EXPECT_FALSE(s.dirty());
}

TEST(CdgScreen, TilesDrawNormallyAndByXor) {
  CdgScreen s = screen_after({cdg_tile(2, 3, 1, 4, kLeftColumn)});
  // Tile row 2 col 3 covers pixel rows 24-35, columns 18-23; bit 5 is the leftmost pixel.
  EXPECT_EQ(s.cell(24, 18), 4);
  EXPECT_EQ(s.cell(35, 18), 4);
  EXPECT_EQ(s.cell(24, 19), 1);
  EXPECT_EQ(s.cell(35, 23), 1);
  EXPECT_EQ(s.cell(23, 18), 0);
  EXPECT_EQ(s.cell(24, 24), 0);

  s.apply(cdg_tile(2, 3, 2, 7, kLeftColumn, true));
  EXPECT_EQ(s.cell(24, 18), 4 ^ 7);
  EXPECT_EQ(s.cell(24, 19), 1 ^ 2);
  s.apply(cdg_tile(2, 3, 2, 7, kLeftColumn, true));
  EXPECT_EQ(s.cell(24, 18), 4);
  EXPECT_EQ(s.cell(24, 19), 1);

  s.apply(cdg_tile(17, 49, 0, 9, kSolid));  // the last tile on the grid
  EXPECT_EQ(s.cell(215, 299), 9);
  EXPECT_EQ(s.cell(204, 294), 9);
}

// Tiles beyond the 18 x 50 grid are ignored rather than wrapped onto another tile.
TEST(CdgScreen, TilesOutsideTheGridAreIgnored) {
  CdgScreen clean = screen_after({cdg_memory_preset(1)});
  for (auto [row, col] : {std::pair{18, 0}, {31, 0}, {0, 50}, {0, 63}, {31, 63}}) {
    CdgScreen s = clean;
    s.take_dirty();
    s.apply(cdg_tile(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col), 6, 6, kSolid));
    EXPECT_EQ(s.render_rgba(), clean.render_rgba()) << row << "," << col;
    EXPECT_FALSE(s.dirty());
  }
}

TEST(CdgScreen, ScrollPresetFillsWhatEntersAndScrollCopyWraps) {
  // Tile column 0 and tile row 0 painted 4; everything else 1.
  std::vector<CdgPacket> base = {cdg_memory_preset(1)};
  for (std::uint8_t r = 0; r < 18; ++r) base.push_back(cdg_tile(r, 0, 4, 4, kSolid));
  for (std::uint8_t c = 0; c < 50; ++c) base.push_back(cdg_tile(0, c, 4, 4, kSolid));
  const auto shown = [](const CdgScreen& s, std::size_t row, std::size_t col) {
    return pixel(s, row, col)[0] /
           17;  // the red channel of the initial palette tells 1, 4, 9 apart
  };
  ASSERT_NE(CdgScreen::initial_palette()[1] >> 8, CdgScreen::initial_palette()[4] >> 8);

  auto left_copy = base;
  left_copy.push_back(cdg_scroll(true, 9, 2, 0, 3, 0));
  CdgScreen copy = screen_after(left_copy);
  EXPECT_EQ(copy.h_offset(), 1);
  EXPECT_EQ(copy.h_fine(), 3);
  EXPECT_EQ(shown(copy, 100, 294), CdgScreen::initial_palette()[4] >> 8);  // column 0 wrapped right
  EXPECT_EQ(shown(copy, 100, 0), CdgScreen::initial_palette()[1] >> 8);

  auto left_preset = base;
  left_preset.push_back(cdg_scroll(false, 9, 2, 0));
  CdgScreen preset = screen_after(left_preset);
  EXPECT_EQ(shown(preset, 100, 294), CdgScreen::initial_palette()[9] >> 8);
  EXPECT_EQ(shown(preset, 100, 299), CdgScreen::initial_palette()[9] >> 8);
  // A tile placed now lands relative to the new offset.
  preset.apply(cdg_tile(5, 0, 12, 12, kSolid));
  EXPECT_EQ(shown(preset, 60, 0), CdgScreen::initial_palette()[12] >> 8);

  auto down_preset = base;
  down_preset.push_back(cdg_scroll(false, 9, 0, 1, 0, 7));
  CdgScreen down = screen_after(down_preset);
  EXPECT_EQ(down.v_offset(), 17);
  EXPECT_EQ(down.v_fine(), 7);
  EXPECT_EQ(shown(down, 0, 100), CdgScreen::initial_palette()[9] >> 8);   // the entering top row
  EXPECT_EQ(shown(down, 12, 100), CdgScreen::initial_palette()[4] >> 8);  // old row 0 moved down

  auto up_copy = base;
  up_copy.push_back(cdg_scroll(true, 9, 0, 2));
  CdgScreen up = screen_after(up_copy);
  EXPECT_EQ(up.v_offset(), 1);
  EXPECT_EQ(shown(up, 215, 100),
            CdgScreen::initial_palette()[4] >> 8);  // row 0 wrapped to the bottom

  // Scrolling right 50 times returns to the start.
  CdgScreen round = screen_after(base);
  const auto before = round.render_rgba();
  for (int i = 0; i < 50; ++i) round.apply(cdg_scroll(true, 0, 1, 0));
  EXPECT_EQ(round.h_offset(), 0);
  EXPECT_EQ(round.render_rgba(), before);
}

}  // namespace
}  // namespace orv::playback
