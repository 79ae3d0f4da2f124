#pragma once
// The seed of an automix order: read from the operator's text, drawn from the clock and a
// process-wide counter when none is given, and shown as 16 hexadecimal digits.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::dj {

// Trimmed, then an unsigned 64-bit decimal number with an optional "+"; nothing otherwise.
std::optional<std::uint64_t> parse_seed(std::string_view text);

// The clock's nanoseconds since 1970 (0 before), mixed with the draw counter through the
// SplitMix64 finalizer, so two draws in the same nanosecond still differ.
std::uint64_t draw_seed(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Exactly 16 lowercase hexadecimal digits, zero-padded.
std::string seed_hex(std::uint64_t seed);

}  // namespace orv::dj
