#pragma once
// Shortest decimal text of floating-point numbers, laid out as serde_json (ryu) writes them:
// the fewest digits that read back to the same value at the given width, a ".0" on whole
// numbers, and exponent form only for very large or very small magnitudes.
//
//   64 bits: plain notation for 1e-5 <= |v| < 1e16    12.0  0.1  0.00001  1000000000000000.0
//            exponent otherwise                         1e16  1e21  1.5e-7  1.7976931348623157e308
//   32 bits: plain notation for 1e-6 <= |v| < 1e13
//   zero is "0.0" or "-0.0". The exponent has no '+' and no leading zeros.
#include <cstddef>
#include <string>

namespace orv::json {

inline constexpr std::size_t kMaxFloatText = 32;

// Writes the text of a finite value into `out` (at least kMaxFloatText bytes) and returns its
// length. Non-finite values give "NaN", "inf" or "-inf" (the writer writes null for them).
std::size_t format_f64(double v, char* out);
std::size_t format_f32(float v, char* out);

std::string f64_text(double v);
std::string f32_text(float v);

}  // namespace orv::json
