#pragma once
// 16-byte UUIDs: random (v4) ids of singers, requests and groups; name-based (v5) song keys.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orv {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 UUID from the process's random source.
  static Uuid v4();
  // A version-4 UUID from 128 given random bits (version and variant bits are then set), so
  // tests and seeded generators can make reproducible ids.
  static Uuid v4_from_bits(std::uint64_t high, std::uint64_t low);
  // Name-based version-5 UUID: SHA-1 over the namespace's bytes and the name's bytes.
  static Uuid v5(const Uuid& name_space, std::string_view name);
  // The standard OID namespace 6ba7b812-9dad-11d1-80b4-00c04fd430c8.
  static const Uuid& namespace_oid();

  // Parses any standard text form: 36-character hyphenated, 32 hex digits, hyphenated in braces,
  // or after "urn:uuid:"; hex digits of either case. The error is the parser's description of the
  // fault, one of "invalid character: found `{}` at {}", "invalid group count: expected 5, found
  // {}", "invalid group length in group {}: expected {}, found {}", "invalid length: found {}".
  // Faults are looked for in that order: a character other than a hex digit or hyphen (with its
  // 1-based position in the whole text), the length of an unwrapped text without hyphens, the
  // number of hyphen-separated groups, then the first group of the wrong length (counted from 1).
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // Lower-case hyphenated text of 36 characters.
  std::string str() const;
  const Bytes& bytes() const { return bytes_; }
  int version() const { return bytes_[6] >> 4; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace orv

template <>
struct std::hash<orv::Uuid> {
  std::size_t operator()(const orv::Uuid& u) const noexcept;
};
