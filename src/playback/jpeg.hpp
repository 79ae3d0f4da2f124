#pragma once
// CD+G frames as the interface shows them: baseline JPEG, quality 75 (the standard quantisation
// tables scaled to 50%), Y Cb Cr without chroma subsampling, as Base64 text (standard alphabet,
// '=' padding, no line breaks). The interface puts "data:image/jpeg;base64," in front of it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace orv::playback {

inline constexpr int kCdgJpegQuality = 75;

// Keeps the compressor and its output buffer between frames, so encoding allocates nothing
// once warmed up. One encoder per thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes 4-byte pixels (R, G, B, ignored) of width x height; nothing when the input is too
  // short or the library fails. The span stays valid until the next call.
  std::optional<std::span<const std::uint8_t>> encode_rgbx(std::span<const std::uint8_t> pixels,
                                                           int width, int height, int quality);

 private:
  void* handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
  unsigned long size_ = 0;
};

// The CD+G frame image text of a rendered 300 x 216 RGBA frame (alpha dropped, transparent
// pixels keep their colour); nothing when the frame holds fewer than 259200 bytes or the
// encoding fails. Uses one encoder per calling thread.
std::optional<std::string> encode_cdg_frame(std::span<const std::uint8_t> rgba);

}  // namespace orv::playback
