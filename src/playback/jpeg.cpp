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
  if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return std::nullopt;
  }
  const unsigned long needed = tjBufSize(width, height, TJSAMP_444);
  if (needed == static_cast<unsigned long>(-1)) return std::nullopt;
  if (capacity_ < needed) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    capacity_ = buffer_ != nullptr ? needed : 0;
    if (buffer_ == nullptr) return std::nullopt;
  }
  size_ = capacity_;
  // TJPF_RGBX reads the fourth byte as padding, which drops alpha without a copy. The buffer is
  // the worst-case size, so the library never reallocates it.
  int rc = tjCompress2(static_cast<tjhandle>(handle_), pixels.data(), width, 0, height, TJPF_RGBX,
                       &buffer_, &size_, TJSAMP_444, quality, TJFLAG_NOREALLOC);
  if (rc != 0) return std::nullopt;
  return std::span<const std::uint8_t>(buffer_, size_);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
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
