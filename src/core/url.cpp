/*
 * Percent-codes single URL parts byte by byte; both decoders run one shared loop, and the id check
 * passes what it accepts on to the encoder.
 */
#include "core/url.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"

namespace orv {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Decodes into `out`; false at the first malformed escape when `strict`, which leaves `out`
// unfinished.
bool decode_into(std::string& out, std::string_view text, bool strict, bool plus_as_space) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a truncated "%4" counts as malformed; "%2F" gives
      // 2 * 16 + 15 = 47, a slash.
      const int hi = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      if (strict) return false;
    }
    // A malformed escape gives up just its "%" here and scanning resumes at the next character, so
    // "%%41" becomes "%A".
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return true;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, since a negative char would make the shift below index before the start of kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  if (!decode_into(out, text, true, false)) return std::nullopt;
  return out;
}

std::string percent_decode_lenient(std::string_view text, bool plus_as_space) {
  std::string out;
  decode_into(out, text, false, plus_as_space);
  return out;
}

std::expected<std::string, std::string> id_path_segment(std::string_view id) {
  // Dots are unreserved, so encoding would leave "." and ".." unchanged; a slash becomes "%2F" and
  // cannot split the segment.
  if (id.empty() || id == "." || id == "..")
    return std::unexpected(fmt::format("invalid id for a URL path: \"{}\"", id));
  return percent_encode(id);
}

}  // namespace orv
