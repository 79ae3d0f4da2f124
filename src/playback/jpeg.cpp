/*
 * Compresses rendered frames to JPEG with TurboJPEG and returns CD+G frames as Base64 text. The
 * encoder owns a compressor handle and an output buffer that only grows; each encode overwrites
 * the previous image there, and encode_cdg_frame turns it into text before the encoder is used
 * again.
 */
#include "playback/jpeg.hpp"

#include <turbojpeg.h>

#include "playback/cdg_screen.hpp"

namespace orv::playback {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (buffer_ != nullptr) tjFree(buffer_);
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

std::optional<std::span<const std::uint8_t>> JpegEncoder::encode_rgbx(
    std::span<const std::uint8_t> pixels, int width, int height, int quality) {
  if (handle_ == nullptr || width <= 0 || height <= 0) return std::nullopt;
  // Widened to size_t before multiplying, so the product is not computed in int. A 300 x 216 frame
  // needs 259200 bytes.
  if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return std::nullopt;
  }
  const unsigned long needed = tjBufSize(width, height, TJSAMP_444);
  if (needed == static_cast<unsigned long>(-1)) return std::nullopt;
  if (capacity_ < needed) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    // Capacity falls to 0 when allocation fails, so the next call tries again instead of using a
    // null buffer.
    capacity_ = buffer_ != nullptr ? needed : 0;
    if (buffer_ == nullptr) return std::nullopt;
  }
  // The library overwrites size_ with the length of the finished image, so it is reset to the full
  // capacity before each call.
  size_ = capacity_;
  // TJPF_RGBX reads the fourth byte as padding, which drops alpha without a copy. The buffer is
  // the worst-case size, so the library never reallocates it.
  int rc = tjCompress2(static_cast<tjhandle>(handle_), pixels.data(), width, 0, height, TJPF_RGBX,
                       &buffer_, &size_, TJSAMP_444, quality, TJFLAG_NOREALLOC);
  if (rc != 0) return std::nullopt;
  return std::span<const std::uint8_t>(buffer_, size_);
}

std::optional<std::string> encode_cdg_frame(std::span<const std::uint8_t> rgba) {
  if (rgba.size() < kCdgFrameBytes) return std::nullopt;
  thread_local JpegEncoder encoder;
  auto jpeg = encoder.encode_rgbx(rgba, static_cast<int>(kCdgWidth), static_cast<int>(kCdgHeight),
                                  kCdgJpegQuality);
  if (!jpeg) return std::nullopt;
  return base64_encode(*jpeg);
}

}  // namespace orv::playback
