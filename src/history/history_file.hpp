#pragma once
// Reading another host's history file without trusting its size or its content: the kind is
// told from the first bytes, and a file that is far larger than any history export, or whose
// first bytes are binary, is refused before the rest is read (reading a wrong file of some GB
// whole, then decoding and splitting it, would hold it in memory several times over).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/regular_file.hpp"

namespace orv::history {

// A busy venue's years of singer history fill a few MB as text; a host's database, which also
// holds its song catalog, some hundreds of MB.
inline constexpr std::uint64_t kMaxHistoryTextBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxHistoryDatabaseBytes = std::uint64_t{1} << 30;

// How much of the start is read to tell the kind and to look for binary data.
inline constexpr std::size_t kHistoryHeadBytes = 4096;

inline constexpr std::string_view kBinaryHistoryRefusal =
    "This file holds binary data, not a history export. Export the singer history from the "
    "source app as CSV (or OpenKJ's Regular Singers JSON), then import that.";

// "This file is too large to be a history export ({} MB; exports of up to {} MB can be
// imported). Check that you picked the exported history file."
std::string history_too_large_text(std::uint64_t size, std::uint64_t limit);

// Whether decoded text holds characters no text export has: NUL and the other C0 controls
// besides tab, line feed, vertical tab, form feed and carriage return.
bool looks_binary(std::string_view text);

// An opened history file and its first kHistoryHeadBytes bytes (fewer for a shorter file).
struct HistoryFile {
  RegularFile file;
  std::string head;
};

// The file opened as a regular file (the error is the system's: ENOENT, EISDIR, not_regular...)
// and its head read.
std::expected<HistoryFile, std::error_code> open_history_file(const std::filesystem::path& path);

// The whole file as UTF-8 text (`decode_history_text`): the size and binary refusals above
// first, then the rest read. A read failure is "cannot read {path}: {reason}".
std::expected<std::string, std::string> read_history_text(HistoryFile& file,
                                                          const std::filesystem::path& path);

}  // namespace orv::history
