#pragma once
// The CD+G graphics interpreter: a 300 x 216 screen of 4-bit colour indices with a 16-entry
// 12-bit palette, driven by 24-byte subcode packets (command 9, the graphics mode).
//
// The screen is a circular buffer: scrolling moves the two tile offsets rather than the pixels,
// and a rendered frame reads the buffer from the offsets on. Tile blocks are placed relative to
// those offsets. Tile blocks whose row or column lies outside the 18 x 50 tile grid are ignored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv::playback {

inline constexpr std::size_t kCdgWidth = 300;
inline constexpr std::size_t kCdgHeight = 216;
inline constexpr std::size_t kCdgPacketSize = 24;
inline constexpr std::size_t kCdgFrameBytes = kCdgWidth * kCdgHeight * 4;  // RGBA

class CdgScreen {
 public:
  CdgScreen() { reset(); }

  // Back to the initial state: screen index 0, offsets 0, border 0, no transparent colour, the
  // initial palette, dirty.
  void reset();
  // Interprets one 24-byte packet (extra bytes are ignored, shorter input does nothing).
  void apply(std::span<const std::uint8_t> packet);

  // Set after every instruction handled and in the initial state; the renderer clears it.
  bool dirty() const { return dirty_; }
  // Returns the flag and clears it.
  bool take_dirty() {
    bool d = dirty_;
    dirty_ = false;
    return d;
  }

  // The frame as the singer sees it: 300 x 216 pixels row by row, 4 bytes each (R, G, B, A),
  // each 4-bit channel value v as 17 x v, alpha 0 for the transparent index and 255 elsewhere.
  // `out` must hold kCdgFrameBytes bytes; nothing is allocated.
  void render_rgba(std::span<std::uint8_t> out) const;
  std::vector<std::uint8_t> render_rgba() const;

  // The buffer cell (not offset-adjusted) and state, for tests and diagnostics.
  std::uint8_t cell(std::size_t row, std::size_t col) const {
    return pixels_[row * kCdgWidth + col];
  }
  std::uint16_t palette(std::size_t index) const { return palette_[index]; }
  std::uint8_t h_offset() const { return h_offset_; }  // tiles, 0-49
  std::uint8_t v_offset() const { return v_offset_; }  // tiles, 0-17
  std::uint8_t h_fine() const { return h_fine_; }      // pixels, 0-5 (recorded, not shown)
  std::uint8_t v_fine() const { return v_fine_; }      // pixels, 0-11 (recorded, not shown)
  std::uint8_t border() const { return border_; }
  std::optional<std::uint8_t> transparent() const { return transparent_; }

  static const std::array<std::uint16_t, 16>& initial_palette();

 private:
  void memory_preset(const std::uint8_t* data);
  void tile_block(const std::uint8_t* data, bool xor_mode);
  void scroll(const std::uint8_t* data, bool copy);
  void load_palette(const std::uint8_t* data, std::size_t first);
  void fill_tile_column(std::size_t tile_col, std::uint8_t color);
  void fill_tile_row(std::size_t tile_row, std::uint8_t color);

  std::array<std::uint8_t, kCdgWidth * kCdgHeight> pixels_{};
  std::array<std::uint16_t, 16> palette_{};  // 0xRGB
  std::uint8_t h_offset_ = 0;
  std::uint8_t v_offset_ = 0;
  std::uint8_t h_fine_ = 0;
  std::uint8_t v_fine_ = 0;
  std::uint8_t border_ = 0;
  std::optional<std::uint8_t> transparent_;
  bool dirty_ = true;
};

}  // namespace orv::playback
