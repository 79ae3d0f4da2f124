/*
 * Reads, draws and prints the 64-bit seeds of a set. Drawing mixes the clock with a process-wide
 * atomic counter, so threads may draw at the same time without a lock.
 */
#include "dj/automix/seed.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>

namespace orv::dj {

namespace {

std::atomic<std::uint64_t> draw_counter{0};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Accepts " +42 " as 42, but not a lone sign, a minus or inner spaces. 18446744073709551616, one
// above the largest value, yields nothing instead of wrapping.
std::optional<std::uint64_t> parse_seed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t draw_seed(std::chrono::system_clock::time_point now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const std::uint64_t t = ns.count() > 0 ? static_cast<std::uint64_t>(ns.count()) : 0;
  // Two draws at the same clock reading still differ, since the counter has moved on and the
  // mixing steps are reversible.
  const std::uint64_t c = draw_counter.fetch_add(0x9E37);
  std::uint64_t z = (t ^ c) + 0x9E3779B97F4A7C15ULL;
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ULL;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return z;
}

// Zero-padded to 16 digits: 255 gives 00000000000000ff.
std::string seed_hex(std::uint64_t seed) {
  return fmt::format("{:016x}", seed);
}

}  // namespace orv::dj
