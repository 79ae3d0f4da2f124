/*
 * Answers a request for the current video with the whole file, one byte range of it, or a refusal.
 * The path is checked first, then the file is opened for its size, and the Range text is parsed
 * against that size. A range that cannot be parsed is ignored and the whole file is sent; one that
 * parses but selects no bytes gets a 416.
 */
#include "playback/video_response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/regular_file.hpp"

namespace orv::playback {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only, one leading '+' allowed, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // from_chars accepts no plus sign, so one is removed here; a second one then fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text such as 12x; a number beyond 64 bits sets the error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool usable_header_text(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

// Both ends are inclusive, so 0 to 0 is one byte.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// For a file of 1000 bytes, 200- gives 200 to 999, -300 gives the last 300 bytes (700 to 999), and
// 0-4999 is cut to 0 to 999.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t length) {
  constexpr std::string_view kPrefix = "bytes=";
  if (value.size() < kPrefix.size() || !value.starts_with(kPrefix)) return std::nullopt;
  std::string_view spec = value.substr(kPrefix.size());
  // Only the first range of a list is used.
  spec = trim(spec.substr(0, spec.find(',')));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = trim(spec.substr(0, dash));
  const std::string_view second = trim(spec.substr(dash + 1));
  // An empty file would wrap length - 1 round to the largest value, so it gets 0.
  const std::uint64_t last = length == 0 ? 0 : length - 1;
  if (!first.empty()) {
    auto start = parse_u64(first);
    if (!start) return std::nullopt;
    if (second.empty()) return ByteRange{*start, last};
    auto end = parse_u64(second);
    if (!end) return std::nullopt;
    return ByteRange{*start, std::min(*end, last)};
  }
  if (second.empty()) return std::nullopt;
  auto n = parse_u64(second);
  if (!n) return std::nullopt;
  // A suffix longer than the file means all of it; without the test the subtraction would wrap.
  return ByteRange{*n > length ? 0 : length - *n, last};
}

std::vector<std::pair<std::string, std::string>> common_headers(const std::string& type) {
  return {{"Content-Type", type}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}};
}

}  // namespace

std::string video_content_type(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // A name whose only dot comes first, such as .mp4, counts as having no extension.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "avi") return "video/x-msvideo";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

VideoResponse answer_video_request(std::string_view path, const std::optional<std::string>& range,
                                   const std::optional<std::filesystem::path>& current) {
  VideoResponse out;
  if (path.empty()) path = "/";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so /current/ matches too.
  if (path != "/current" || !current) return out;

  // Only a regular file is served: a FIFO or a device would hold the serving thread for good.
  auto file = open_regular_file(*current);
  if (!file) return out;
  const std::uint64_t length = file->size();
  const std::string type = video_content_type(*current);
  out.headers = common_headers(type);

  std::optional<ByteRange> wanted;
  if (range && usable_header_text(*range)) wanted = parse_range(*range, length);
  if (!wanted) {
    out.status = 200;
    out.headers.emplace_back("Content-Length", std::to_string(length));
    out.body = VideoBody{*current, 0, length};
    return out;
  }
  // Catches a start past the end, a reversed range such as 5-3, and any range on an empty file,
  // where no start is below 0.
  if (!(wanted->start < length && wanted->end >= wanted->start)) {
    out.status = 416;
    out.headers.emplace_back("Content-Range", fmt::format("bytes */{}", length));
    return out;
  }
  // Inclusive ends need the extra one: 200 to 299 is 100 bytes. The check above keeps the
  // subtraction from wrapping.
  const std::uint64_t count = wanted->end - wanted->start + 1;
  out.status = 206;
  out.headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", wanted->start, wanted->end, length));
  out.headers.emplace_back("Content-Length", std::to_string(count));
  out.body = VideoBody{*current, wanted->start, count};
  return out;
}

}  // namespace orv::playback
