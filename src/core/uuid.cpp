#include "core/uuid.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <cstring>
#include <optional>
#include <random>

#include "core/ascii.hpp"

namespace orv {
namespace {

// 32 hex digits, nothing else.
std::optional<Uuid::Bytes> parse_simple(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  Uuid::Bytes b{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit_value(s[2 * i]);
    int lo = hex_digit_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return b;
}

// 8-4-4-4-12 hex digits joined by hyphens.
std::optional<Uuid::Bytes> parse_hyphenated(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  Uuid::Bytes b{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_digit_value(s[i]);
    int lo = hex_digit_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return b;
}

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Length in bytes of the UTF-8 character starting at s[i] (1 for a stray byte), used only to
// quote the offending character whole in an error.
std::size_t utf8_char_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Works out why `input` is not a UUID. Checked in this order: a character that cannot appear
// (reported with its 1-based position in the whole input), then the length of an unwrapped
// text without hyphens, then the number of groups, then the first group of the wrong length.
std::string describe_failure(std::string_view input) {
  std::string_view inner = input;
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    inner = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with(kUrnPrefix)) {
    inner = input.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < inner.size(); ++i) {
    auto c = static_cast<unsigned char>(inner[i]);
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_digit_value(inner[i]) < 0) {
      std::string_view ch = inner.substr(i, utf8_char_length(inner, i));
      return fmt::format("invalid character: found `{}` at {}", ch, i + offset + 1);
    }
  }

  if (hyphens == 0 && simple) return fmt::format("invalid length: found {}", input.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);

  constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 4; ++g) {
    if (bounds[g] != kStarts[g + 1] - 1) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g + 1,
                         kLengths[g], bounds[g] - kStarts[g]);
    }
  }
  // The first four groups are right, so the last one is not.
  return fmt::format("invalid group length in group 5: expected 12, found {}",
                     inner.size() - kStarts[4]);
}

}  // namespace

Uuid Uuid::v4() {
  // One generator per thread: no lock on the hot path, and each is seeded on its own.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t high = engine();
  std::uint64_t low = engine();
  return v4_from_bits(high, low);
}

Uuid Uuid::v4_from_bits(std::uint64_t high, std::uint64_t low) {
  Bytes b{};
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

Uuid Uuid::v5(const Uuid& name_space, std::string_view name) {
  // Short names (the usual song-key text) are hashed from a stack buffer.
  unsigned char stack_buffer[256];
  std::string heap_buffer;
  unsigned char* data = stack_buffer;
  const std::size_t total = 16 + name.size();
  if (total > sizeof stack_buffer) {
    heap_buffer.resize(total);
    data = reinterpret_cast<unsigned char*>(heap_buffer.data());
  }
  std::memcpy(data, name_space.bytes_.data(), 16);
  if (!name.empty()) std::memcpy(data + 16, name.data(), name.size());

  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(data, total, digest);

  Bytes b{};
  std::memcpy(b.data(), digest, 16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

const Uuid& Uuid::namespace_oid() {
  static const Uuid oid(Bytes{0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00,
                              0xc0, 0x4f, 0xd4, 0x30, 0xc8});
  return oid;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<Bytes> bytes;
  if (text.size() == 32) {
    bytes = parse_simple(text);
  } else if (text.size() == 36) {
    bytes = parse_hyphenated(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = parse_hyphenated(text.substr(1, 36));
  } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    bytes = parse_hyphenated(text.substr(kUrnPrefix.size()));
  }
  if (bytes) return Uuid(*bytes);
  return std::unexpected(describe_failure(text));
}

std::string Uuid::str() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;
    out[pos++] = kDigits[bytes_[i] >> 4];
    out[pos++] = kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace orv

std::size_t std::hash<orv::Uuid>::operator()(const orv::Uuid& u) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, u.bytes().data(), 8);
  std::memcpy(&low, u.bytes().data() + 8, 8);
  // v4 ids are random already; the mix only matters for v5 keys and hand-made ids.
  return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
}
