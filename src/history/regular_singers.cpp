/*
 * Reads a JSON list of singers and their songs into plays for the import writer. The text is
 * parsed whole, then singers and songs are walked in order, passing over a singer without a name
 * and a song without a title. Other missing or mistyped song fields become empty text or a count
 * of 1, so one odd value does not fail the file.
 */
#include "history/regular_singers.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/text.hpp"

namespace orv::history {

namespace {

// Matched exactly, case included; a name's index plus one is its month number.
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> parts;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  std::optional<int32_t> start;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // Moves i past the character, which is why its start was kept in at. An ill-formed byte makes
    // c negative and counts as part of a piece.
    U8_NEXT(s, i, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start) {
      parts.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
  }
  if (start) parts.push_back(text.substr(*start));
  return parts;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "02" gives 2, "2nd" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string trimmed_text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return {};
  return std::string(trim_unicode(v->as_string()));
}

// A value that is no number, or an integer beyond the int64 range, leaves the count at 1; 0 or -4
// is raised to 1.
std::int64_t play_count(const json::Value* v) {
  std::int64_t n = 1;
  if (v != nullptr && v->is_number()) {
    if (v->number_class() == json::NumberClass::negative_int) {
      n = v->as_i64();
    } else if (v->number_class() == json::NumberClass::unsigned_int &&
               v->as_u64() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n = static_cast<std::int64_t>(v->as_u64());
    }
  }
  return std::max<std::int64_t>(n, 1);
}

}  // namespace

std::string normalize_lastplay(std::string_view raw) {
  const std::string_view text = trim_unicode(raw);
  if (text.empty()) return {};
  // At least ten bytes, so both indexes are in range. Digits are not checked, and a fraction of a
  // second stays in the result.
  if (text.size() > 9 && text[4] == '-' && text[7] == '-') {
    std::string out(text);
    if (auto t = out.find('T'); t != std::string::npos) out[t] = ' ';
    return out;
  }
  const auto parts = split_white_space(text);
  if (parts.size() != 5) return {};
  const auto month = std::find(kMonths.begin(), kMonths.end(), parts[1]);
  if (month == kMonths.end()) return {};
  const auto day = parse_number<unsigned>(parts[2]);
  if (!day || *day < 1 || *day > 31) return {};
  if (parts[3].size() != 8) return {};
  const auto year = parse_number<int>(parts[4]);
  if (!year || *year <= 1989) return {};
  // For "Sat Mar 2 21:15:00 2024" the index 2 of "Mar" becomes 03 and the day 02; the padding
  // keeps text order equal to date order.
  return fmt::format("{:04}-{:02}-{:02} {}", *year, (month - kMonths.begin()) + 1, *day, parts[3]);
}

std::expected<HistoryRead, std::string> read_regular_singers_text(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(fmt::format("Not readable as JSON: {}", doc.error().text()));
  const json::Value& root = doc->root();
  if (!root.is_array()) return std::unexpected(std::string(kJsonRootNotList));

  HistoryRead read;
  std::size_t singers = 0;
  for (const json::Value& element : root.elements()) {
    const std::string singer = trimmed_text(element.find("name"));
    if (singer.empty()) continue;
    // Counted before the songs are looked at, so the label can name more singers than the import
    // summary does.
    ++singers;
    const json::Value* songs = element.find("songs");
    if (songs == nullptr || !songs->is_array()) continue;
    for (const json::Value& song : songs->elements()) {
      std::string title = trimmed_text(song.find("title"));
      if (title.empty()) continue;
      read.plays.push_back(ImportedPlay{singer, trimmed_text(song.find("artist")), std::move(title),
                                        normalize_lastplay(trimmed_text(song.find("lastplay"))),
                                        play_count(song.find("plays"))});
    }
  }
  if (read.plays.empty()) return std::unexpected(std::string(kJsonWithoutPlays));
  read.label = fmt::format("OpenKJ Regular Singers export ({} singers)", singers);
  return read;
}

}  // namespace orv::history
