/*
 * Turns a history file's raw bytes into UTF-8 in two steps: detection picks an encoding and the
 * length of any leading mark, then decoding strips the mark and hands the rest to the matching
 * converter. Detection goes from the surest evidence to the weakest: a mark, then the pattern of
 * zero bytes, then UTF-8 validity. ICU does the UTF-16 and Windows-1252 conversions, both by way
 * of UTF-16 code units. Nothing is kept between calls.
 */
#include "history/text_decoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace orv::history {

namespace {

constexpr std::size_t kSniffPairs = 1024;

bool starts_with(std::string_view bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

// UTF-16 without a mark: text that is mostly ASCII has a zero in one half of most pairs. UTF-8
// text has no zero bytes at all, so a file with none is never taken for UTF-16.
std::optional<TextEncoding> sniff_utf16(std::string_view bytes) {
  // Rounds down, so a last odd byte is not looked at.
  const std::size_t pairs = std::min(bytes.size() / 2, kSniffPairs);
  if (pairs == 0) return std::nullopt;
  std::size_t zero_high = 0, zero_low = 0;  // zero in the second byte (LE), in the first (BE)
  for (std::size_t i = 0; i < pairs; ++i) {
    // A pair of two zeros counts for neither side. "AB" as 41 00 42 00 gives zero_high 2 and
    // zero_low 0, hence little-endian.
    const bool a = bytes[2 * i] == '\0', b = bytes[2 * i + 1] == '\0';
    if (b && !a) ++zero_high;
    if (a && !b) ++zero_low;
  }
  // Most pairs zero on one side, almost none on the other.
  if (zero_high * 2 >= pairs && zero_low * 10 <= zero_high) return TextEncoding::Utf16Le;
  if (zero_low * 2 >= pairs && zero_high * 10 <= zero_low) return TextEncoding::Utf16Be;
  return std::nullopt;
}

// `U8_NEXT` moves `i` past one sequence and gives a negative `c` for an ill-formed one, so a step
// of more than one byte counts only when well formed.
bool has_multibyte_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && i - start > 1) return true;
  }
  return false;
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  const std::size_t units = bytes.size() / 2;  // a last odd byte is dropped
  std::vector<UChar> text(units);
  for (std::size_t i = 0; i < units; ++i) {
    // Through unsigned char, since a signed E9 would be sign-extended and spoil the bits of the
    // other half.
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (little_endian ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (little_endian ? 1 : 0)]);
    text[i] = static_cast<UChar>(hi << 8 | lo);
  }
  std::string out;
  // Three bytes per unit is the worst case: a surrogate pair takes four bytes for its two units,
  // and U+FFFD takes three.
  out.resize(units * 3);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Unpaired surrogates come out as U+FFFD.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(units), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string windows1252_to_utf8(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("windows-1252", &status),
                                                          &ucnv_close);
  if (U_FAILURE(status)) return sanitize_utf8(bytes);
  // One unit per byte, plus room for the terminating zero ICU writes when it fits.
  std::vector<UChar> text(bytes.size() + 1);
  const int32_t units = ucnv_toUChars(conv.get(), text.data(), static_cast<int32_t>(text.size()),
                                      bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return sanitize_utf8(bytes);
  std::string out;
  out.resize(static_cast<std::size_t>(units) * 3);
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), units,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return sanitize_utf8(bytes);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

DetectedEncoding detect_history_encoding(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xFE")) return {TextEncoding::Utf16Le, 2};
  if (starts_with(bytes, "\xFE\xFF")) return {TextEncoding::Utf16Be, 2};
  if (starts_with(bytes, "\xEF\xBB\xBF")) return {TextEncoding::Utf8, 3};
  // Must come before the UTF-8 test: 41 00 is also valid UTF-8, a letter and a NUL.
  if (auto utf16 = sniff_utf16(bytes)) return {*utf16, 0};
  // A lone E9 makes the file Windows-1252, but with a C3 A9 elsewhere it stays UTF-8 and the E9
  // ends as U+FFFD.
  if (!is_valid_utf8(bytes) && !has_multibyte_utf8(bytes)) return {TextEncoding::Windows1252, 0};
  return {TextEncoding::Utf8, 0};
}

std::string decode_history_text(std::string_view bytes) {
  const DetectedEncoding found = detect_history_encoding(bytes);
  const std::string_view body = bytes.substr(found.mark_bytes);
  switch (found.encoding) {
    case TextEncoding::Utf16Le:
      return utf16_to_utf8(body, true);
    case TextEncoding::Utf16Be:
      return utf16_to_utf8(body, false);
    case TextEncoding::Windows1252:
      return windows1252_to_utf8(body);
    case TextEncoding::Utf8:
      break;
  }
  return sanitize_utf8(body);
}

}  // namespace orv::history
