/*
 * Decodes CD+G packets into a buffer of colour indices and turns that buffer into RGBA on request.
 * apply filters each packet and hands its data to the code for one instruction, which changes
 * pixels, palette, offsets or other state and marks the screen dirty. Pixels hold indices rather
 * than colours, so a palette load recolours what is already drawn. Tiles are written through the
 * offsets and render_rgba reads through the same ones, so both sides must wrap alike. Packets must
 * arrive in order, because XOR tiles and scrolls build on the present state.
 */
#include "playback/cdg_screen.hpp"

#include <algorithm>
#include <cstring>

namespace orv::playback {
namespace {

constexpr std::uint8_t kGraphicsMode = 9;
constexpr std::uint8_t kMemoryPreset = 1;
constexpr std::uint8_t kBorderPreset = 2;
constexpr std::uint8_t kTileNormal = 6;
constexpr std::uint8_t kScrollPreset = 20;
constexpr std::uint8_t kScrollCopy = 24;
constexpr std::uint8_t kDefineTransparent = 28;
constexpr std::uint8_t kLoadPaletteLow = 30;
constexpr std::uint8_t kLoadPaletteHigh = 31;
constexpr std::uint8_t kTileXor = 38;

constexpr std::size_t kTileWidth = 6;
constexpr std::size_t kTileHeight = 12;
constexpr std::size_t kTileCols = kCdgWidth / kTileWidth;    // 50
constexpr std::size_t kTileRows = kCdgHeight / kTileHeight;  // 18

// The 16 colours of the classic PC palette, so a disc that never loads a palette still shows.
constexpr std::array<std::uint16_t, 16> kInitialPalette = {0x000, 0x00A, 0x0A0, 0x0AA, 0xA00, 0xA0A,
                                                           0xA50, 0xAAA, 0x555, 0x55F, 0x5F5, 0x5FF,
                                                           0xF55, 0xF5F, 0xFF5, 0xFFF};

}  // namespace

const std::array<std::uint16_t, 16>& CdgScreen::initial_palette() {
  return kInitialPalette;
}

void CdgScreen::reset() {
  pixels_.fill(0);
  palette_ = kInitialPalette;
  h_offset_ = v_offset_ = h_fine_ = v_fine_ = 0;
  border_ = 0;
  transparent_.reset();
  dirty_ = true;
}

// The top two bits of a subcode byte belong to other channels, so command and instruction are
// compared on the low six. The data handed on starts at byte 4; the tile and palette handlers read
// furthest, up to byte 19, which the size check covers.
void CdgScreen::apply(std::span<const std::uint8_t> packet) {
  if (packet.size() < kCdgPacketSize) return;
  if ((packet[0] & 0x3F) != kGraphicsMode) return;
  const std::uint8_t* data = packet.data() + 4;
  switch (packet[1] & 0x3F) {
    case kMemoryPreset:
      memory_preset(data);
      break;
    case kBorderPreset:
      border_ = data[0] & 0x0F;
      dirty_ = true;
      break;
    case kTileNormal:
      tile_block(data, false);
      break;
    case kTileXor:
      tile_block(data, true);
      break;
    case kScrollPreset:
      scroll(data, false);
      break;
    case kScrollCopy:
      scroll(data, true);
      break;
    case kDefineTransparent:
      transparent_ = data[0] & 0x0F;
      dirty_ = true;
      break;
    case kLoadPaletteLow:
      load_palette(data, 0);
      break;
    case kLoadPaletteHigh:
      load_palette(data, 8);
      break;
    default:
      break;
  }
}

void CdgScreen::memory_preset(const std::uint8_t* data) {
  // Discs repeat the preset for robustness; only the first (repeat count 0) is acted on.
  if ((data[1] & 0x0F) != 0) return;
  pixels_.fill(data[0] & 0x0F);
  dirty_ = true;
}

void CdgScreen::tile_block(const std::uint8_t* data, bool xor_mode) {
  const std::uint8_t color0 = data[0] & 0x0F;
  const std::uint8_t color1 = data[1] & 0x0F;
  const std::size_t row = data[2] & 0x1F;
  const std::size_t col = data[3] & 0x3F;
  // Out-of-grid tiles come from damaged or hostile discs; wrapping them would paint a wrong tile.
  if (row >= kTileRows || col >= kTileCols) return;
  // Packet coordinates count from the visible corner, so the offset is added and wrapped: with
  // v_offset_ 17, row 3 lands in buffer row 2, at y0 24.
  const std::size_t y0 = ((v_offset_ + row) % kTileRows) * kTileHeight;
  const std::size_t x0 = ((h_offset_ + col) % kTileCols) * kTileWidth;
  for (std::size_t i = 0; i < kTileHeight; ++i) {
    const std::uint8_t bits = data[4 + i] & 0x3F;
    std::uint8_t* line = pixels_.data() + (y0 + i) * kCdgWidth + x0;
    for (std::size_t j = 0; j < kTileWidth; ++j) {
      // Bit 5 is the leftmost pixel.
      const std::uint8_t color = ((bits >> (5 - j)) & 1) != 0 ? color1 : color0;
      // XOR works on indices, so drawing the same tile twice restores the cell: 5 with 3 gives 6,
      // and 6 with 3 gives 5 again.
      line[j] = xor_mode ? static_cast<std::uint8_t>((line[j] ^ color) & 0x0F) : color;
    }
  }
  dirty_ = true;
}

// Takes a buffer column, not a visible one, and paints its full height, so the vertical offset
// does not matter.
void CdgScreen::fill_tile_column(std::size_t tile_col, std::uint8_t color) {
  for (std::size_t y = 0; y < kCdgHeight; ++y) {
    std::memset(pixels_.data() + y * kCdgWidth + tile_col * kTileWidth, color, kTileWidth);
  }
}

void CdgScreen::fill_tile_row(std::size_t tile_row, std::uint8_t color) {
  std::memset(pixels_.data() + tile_row * kTileHeight * kCdgWidth, color, kTileHeight * kCdgWidth);
}

// Command values 0 and 3 leave an axis where it is; both axes may move in one packet.
void CdgScreen::scroll(const std::uint8_t* data, bool copy) {
  const std::uint8_t color = data[0] & 0x0F;
  const std::uint8_t h_cmd = (data[1] >> 4) & 0x03;
  const std::uint8_t v_cmd = (data[2] >> 4) & 0x03;
  h_fine_ = static_cast<std::uint8_t>((data[1] & 0x07) % kTileWidth);
  v_fine_ = static_cast<std::uint8_t>((data[2] & 0x0F) % kTileHeight);

  // The offsets say where the visible screen starts in the circular buffer: content scrolled
  // off one side is what enters on the other, which is exactly a scroll copy. A preset paints
  // the entering tiles instead.
  if (h_cmd == 2) {  // left
    h_offset_ = static_cast<std::uint8_t>((h_offset_ + 1) % kTileCols);
    // The column that just left on the left is now the rightmost one: going from offset 49 to 0,
    // column 49 is painted.
    if (!copy) fill_tile_column((h_offset_ + kTileCols - 1) % kTileCols, color);
  } else if (h_cmd == 1) {  // right
    // Adding kTileCols before subtracting keeps the unsigned value from going below zero: 0
    // becomes 49.
    h_offset_ = static_cast<std::uint8_t>((h_offset_ + kTileCols - 1) % kTileCols);
    if (!copy) fill_tile_column(h_offset_, color);
  }
  if (v_cmd == 2) {  // up
    v_offset_ = static_cast<std::uint8_t>((v_offset_ + 1) % kTileRows);
    if (!copy) fill_tile_row((v_offset_ + kTileRows - 1) % kTileRows, color);
  } else if (v_cmd == 1) {  // down
    v_offset_ = static_cast<std::uint8_t>((v_offset_ + kTileRows - 1) % kTileRows);
    if (!copy) fill_tile_row(v_offset_, color);
  }
  dirty_ = true;
}

void CdgScreen::load_palette(const std::uint8_t* data, std::size_t first) {
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t hi = data[2 * i] & 0x3F;
    const std::uint8_t lo = data[2 * i + 1] & 0x3F;
    const std::uint16_t r = (hi >> 2) & 0x0F;
    // Green straddles the two bytes: 0x3D and 0x2A give red 15, green 4 | 2 = 6 and blue 10,
    // stored as 0xF6A.
    const std::uint16_t g = static_cast<std::uint16_t>(((hi & 0x03) << 2) | ((lo >> 4) & 0x03));
    const std::uint16_t b = lo & 0x0F;
    palette_[first + i] = static_cast<std::uint16_t>(r << 8 | g << 4 | b);
  }
  dirty_ = true;
}

// Leaves the dirty flag as it is, and leaves a buffer that is too short unwritten.
void CdgScreen::render_rgba(std::span<std::uint8_t> out) const {
  if (out.size() < kCdgFrameBytes) return;
  std::array<std::array<std::uint8_t, 4>, 16> rgba;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint16_t c = palette_[i];
    // The factor 17 spreads 0-15 over 0-255 exactly: 10 becomes 170 and 15 becomes 255.
    rgba[i] = {static_cast<std::uint8_t>(((c >> 8) & 0x0F) * 17),
               static_cast<std::uint8_t>(((c >> 4) & 0x0F) * 17),
               static_cast<std::uint8_t>((c & 0x0F) * 17),
               static_cast<std::uint8_t>(transparent_ && *transparent_ == i ? 0 : 255)};
  }
  const std::size_t y_start = static_cast<std::size_t>(v_offset_) * kTileHeight;
  const std::size_t x_start = static_cast<std::size_t>(h_offset_) * kTileWidth;
  std::uint8_t* dst = out.data();
  for (std::size_t r = 0; r < kCdgHeight; ++r) {
    const std::uint8_t* line = pixels_.data() + ((y_start + r) % kCdgHeight) * kCdgWidth;
    for (std::size_t c = 0, x = x_start; c < kCdgWidth; ++c) {
      // Every writer of pixels_ masks its colour to four bits, so the index stays inside the
      // 16-entry table.
      std::memcpy(dst, rgba[line[x]].data(), 4);
      dst += 4;
      if (++x == kCdgWidth) x = 0;
    }
  }
}

std::vector<std::uint8_t> CdgScreen::render_rgba() const {
  std::vector<std::uint8_t> out(kCdgFrameBytes);
  render_rgba(out);
  return out;
}

}  // namespace orv::playback
