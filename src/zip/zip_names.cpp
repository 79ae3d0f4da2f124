/*
 * Turns the raw name bytes of a member into UTF-8. The sources are tried in a fixed order: the
 * UTF-8 flag, then a Unicode path in the extra field whose checksum matches the raw name, then
 * code page 437, which can decode any byte and so never fails.
 */
#include "zip/zip_names.hpp"

#include <zlib.h>

#include <array>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace orv::zip {
namespace {

// Indexed by byte value minus 0x80: byte 0x81 takes entry 1, U+00FC.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Zip fields are little-endian: the bytes 75 70 read as 0x7075.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The Info-ZIP Unicode Path field (0x7075), used only when it was written for this very name.
bool unicode_path(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> extra,
                  std::string& out) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    std::uint16_t id = le16(&extra[pos]);
    std::uint16_t len = le16(&extra[pos + 2]);
    pos += 4;
    // A record that claims more bytes than remain ends the search, and the caller falls back to
    // code page 437.
    if (pos + len > extra.size()) return false;
    // The payload is a version byte (1), a 4-byte CRC-32 of the raw name and then the UTF-8 name,
    // so 5 is the shortest valid length and leaves an empty name.
    if (id == 0x7075 && len >= 5 && extra[pos] == 1) {
      std::uint32_t want = le32(&extra[pos + 1]);
      uLong crc = crc32(0L, raw.data(), static_cast<uInt>(raw.size()));
      // A tool that renames a member without updating this field leaves a CRC of the old name; the
      // mismatch keeps that stale text out and the search goes on.
      if (static_cast<std::uint32_t>(crc) == want) {
        std::string_view text(reinterpret_cast<const char*>(&extra[pos + 5]), len - 5u);
        out = sanitize_utf8(text);
        return true;
      }
    }
    pos += len;
  }
  return false;
}

}  // namespace

std::string decode_zip_name(std::span<const std::uint8_t> raw, std::uint16_t flags,
                            std::span<const std::uint8_t> extra) {
  std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  if ((flags & 0x0800) != 0) return sanitize_utf8(bytes);
  std::string out;
  if (unicode_path(raw, extra, out)) return out;
  out.reserve(raw.size());
  for (std::uint8_t b : raw) {
    append_utf8(out, b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80]);
  }
  return out;
}

}  // namespace orv::zip
