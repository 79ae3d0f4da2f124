/*
 * Reads a history file in two steps that share one open descriptor: open_history_file takes the
 * head, then read_history_text judges the size and that head before reading the remainder. The
 * second step moves the head out of the HistoryFile, so it can be called only once for each opened
 * file.
 */
#include "history/history_file.hpp"

#include <fmt/format.h>

#include "history/text_decoding.hpp"

namespace orv::history {

namespace {

// Rounds up so that a file just over the limit does not show the limit's own figure: 64 MB plus
// one byte gives 65.
std::uint64_t whole_mb_up(std::uint64_t bytes) {
  constexpr std::uint64_t kMb = std::uint64_t{1} << 20;
  return (bytes + kMb - 1) / kMb;
}

}  // namespace

std::string history_too_large_text(std::uint64_t size, std::uint64_t limit) {
  return fmt::format(
      "This file is too large to be a history export ({} MB; exports of up to {} MB can be "
      "imported). Check that you picked the exported history file.",
      whole_mb_up(size), whole_mb_up(limit));
}

bool looks_binary(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would pass
    // for control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\v' && u != '\f' && u != '\r') return true;
  }
  return false;
}

std::expected<HistoryFile, std::error_code> open_history_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  HistoryFile out{std::move(*opened), {}};
  auto head = read_up_to(out.file.fd, kHistoryHeadBytes);
  if (!head) return std::unexpected(head.error());
  out.head = std::move(*head);
  return out;
}

std::expected<std::string, std::string> read_history_text(HistoryFile& file,
                                                          const std::filesystem::path& path) {
  if (file.file.size() > kMaxHistoryTextBytes)
    return std::unexpected(history_too_large_text(file.file.size(), kMaxHistoryTextBytes));
  if (looks_binary(decode_history_text(file.head)))
    return std::unexpected(std::string(kBinaryHistoryRefusal));
  std::string bytes = std::move(file.head);
  // A head shorter than kHistoryHeadBytes already holds the whole file, so there is nothing more
  // to read.
  if (bytes.size() == kHistoryHeadBytes) {
    // A file that grew past the limit since it was looked at is still read no further.
    auto rest = read_up_to(file.file.fd, kMaxHistoryTextBytes + 1 - bytes.size());
    if (!rest)
      return std::unexpected(
          fmt::format("cannot read {}: {}", path.string(), rest.error().message()));
    bytes += *rest;
    // The read may go one byte past the limit, which tells a file of exactly 64 MB, accepted, from
    // a longer one.
    if (bytes.size() > kMaxHistoryTextBytes)
      return std::unexpected(history_too_large_text(bytes.size(), kMaxHistoryTextBytes));
  }
  return decode_history_text(bytes);
}

}  // namespace orv::history
