/*
 * Writes floating-point numbers as their shortest round-trip decimal text. The two format
 * functions handle non-finite values and zero themselves; for the rest std::to_chars produces
 * scientific notation and layout rearranges its digits into plain or exponent form, with limits
 * that depend on the width. No NUL is written, so the returned length marks the end.
 */
#include "core/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace orv::json {

namespace {

// Lays out the shortest digits the way ryu's "pretty" formatting does. `plain_max` is the
// largest decimal exponent + 1 written without exponent, `plain_min` the smallest exclusive.
std::size_t layout(const char* sci, std::size_t sci_len, int plain_max, int plain_min, char* out) {
  // sci: [-]d[.ddd]e(+|-)XX
  const char* p = sci;
  const char* e = sci + sci_len;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  int length = 0;
  while (p < e && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is skipped.
  std::from_chars(p + 1 + (p[1] == '+'), e, exp10);
  const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  // Zeros to append if positive, otherwise minus the number of fraction digits. 1.25e+01 has kk =
  // 2 and k = -1, giving 12.5; 1.2e+03 has kk = 4 and k = 2, giving 1200.0.
  const int k = kk - length;
  if (0 <= k && kk <= plain_max) {
    std::memcpy(o, digits, static_cast<std::size_t>(length));
    o += length;
    for (int i = length; i < kk; ++i) *o++ = '0';
    *o++ = '.';
    *o++ = '0';
  } else if (0 < kk && kk <= plain_max) {
    std::memcpy(o, digits, static_cast<std::size_t>(kk));
    o += kk;
    *o++ = '.';
    std::memcpy(o, digits + kk, static_cast<std::size_t>(length - kk));
    o += length - kk;
  } else if (plain_min < kk && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    // Zeros between the point and the first digit: 1.5e-03 has kk = -2, giving 0.0015.
    for (int i = kk; i < 0; ++i) *o++ = '0';
    std::memcpy(o, digits, static_cast<std::size_t>(length));
    o += length;
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(length - 1));
      o += length - 1;
    }
    *o++ = 'e';
    // Printing the exponent anew drops the plus and the leading zero, so 1.5e-07 becomes 1.5e-7.
    o = std::to_chars(o, out + kMaxFloatText, kk - 1).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t special(bool nan, bool neg, char* out) {
  const std::string_view t = nan ? "NaN" : neg ? "-inf" : "inf";
  return t.copy(out, t.size());
}

}  // namespace

std::size_t format_f64(double v, char* out) {
  if (!std::isfinite(v)) return special(std::isnan(v), v < 0, out);
  if (v == 0) {
    const std::string_view t = std::signbit(v) ? "-0.0" : "0.0";
    return t.copy(out, t.size());
  }
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  // 1e16 has kk = 17 and takes an exponent; 1e-5 has kk = -4 and stays plain.
  return layout(sci, static_cast<std::size_t>(r.ptr - sci), 16, -5, out);
}

std::size_t format_f32(float v, char* out) {
  if (!std::isfinite(v)) return special(std::isnan(v), v < 0, out);
  if (v == 0) {
    const std::string_view t = std::signbit(v) ? "-0.0" : "0.0";
    return t.copy(out, t.size());
  }
  char sci[40];
  // Must be given the float itself: widened to double, 0.1f would print as 0.10000000149011612.
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout(sci, static_cast<std::size_t>(r.ptr - sci), 13, -6, out);
}

std::string f64_text(double v) {
  char buf[kMaxFloatText];
  return std::string(buf, format_f64(v, buf));
}

std::string f32_text(float v) {
  char buf[kMaxFloatText];
  return std::string(buf, format_f32(v, buf));
}

}  // namespace orv::json
