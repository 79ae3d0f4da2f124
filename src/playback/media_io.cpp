#include "playback/media_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "zip/zip_archive.hpp"

namespace orv::playback {
namespace {

AudioError errno_error() {
  return AudioError::io(std::error_code(errno, std::system_category()));
}

bool is_regular_or_other_file(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace

AudioError open_error(const std::filesystem::path& path, const std::error_code& ec) {
  if (ec == FileKindError::not_regular) return AudioError::playback(not_regular_file_text(path));
  return AudioError::io(ec);
}

std::optional<std::filesystem::path> find_companion_file(const std::filesystem::path& folder,
                                                         std::string_view file_name) {
  std::filesystem::path direct = folder / std::filesystem::path(std::string(file_name));
  if (is_regular_or_other_file(direct)) return direct;

  const std::string wanted = lower_unicode(file_name);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name) || lower_unicode(name) != wanted) continue;
    if (is_regular_or_other_file(entry.path())) return entry.path();
  }
  return std::nullopt;
}

namespace {

// Song files are read whole, and a WAV song runs to tens of megabytes. Backed by huge pages, such
// a buffer takes a few dozen page faults instead of thousands (each one dear under a hypervisor);
// the advice is asked for before any page is touched, and is only advice.
void advise_huge_pages(Bytes& bytes) {
  constexpr std::size_t kLarge = std::size_t{4} << 20;
  if (bytes.capacity() < kLarge) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size();
  const auto first = (begin + page - 1) & ~(page - 1);
  const auto last =
      (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.capacity()) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Reads the file; with a limit, refuses files whose size is above it and stops one byte past it
// so a file that grew while being read is caught too.
std::expected<Bytes, AudioError> read_file_limited(const std::filesystem::path& path,
                                                   std::optional<std::uint64_t> limit) {
  // Only a regular file: a FIFO or a device would hold the playback thread for good.
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(open_error(path, opened.error()));
  const int fd = opened->fd.get();
  const auto declared = opened->size();
  if (limit && declared > *limit) {
    return std::unexpected(AudioError::playback(fmt::format(
        "File '{}' too large: {} bytes (limit {} bytes)", path.string(), declared, *limit)));
  }
  const std::uint64_t want = limit ? *limit + 1 : std::numeric_limits<std::uint64_t>::max();
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min(declared + 1, want)));
  advise_huge_pages(out);
  constexpr std::size_t kChunk = 1 << 20;
  while (out.size() < want) {
    if (out.size() == out.capacity()) {
      out.reserve(out.capacity() + std::max(out.capacity(), kChunk));
      advise_huge_pages(out);
    }
    std::size_t n = std::min<std::uint64_t>(out.capacity() - out.size(), want - out.size());
    std::size_t old = out.size();
    out.resize(old + n);
    ssize_t got = ::read(fd, out.data() + old, n);
    if (got < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (limit && out.size() > *limit) {
    return std::unexpected(AudioError::playback(
        fmt::format("File '{}' too large: exceeds limit {} bytes", path.string(), *limit)));
  }
  return out;
}

}  // namespace

std::expected<Bytes, AudioError> read_capped_file(const std::filesystem::path& path,
                                                  std::uint64_t limit) {
  return read_file_limited(path, limit);
}

std::expected<Bytes, AudioError> read_whole_file(const std::filesystem::path& path) {
  return read_file_limited(path, std::nullopt);
}

std::expected<Bytes, AudioError> read_zip_entry_capped(const zip::ZipArchive& archive,
                                                       std::size_t index, std::uint64_t limit) {
  auto member = archive.open_member(index);
  if (!member) return std::unexpected(AudioError::zip(display(member.error())));
  auto bytes = member->read_all(limit);
  if (!bytes) {
    const zip::ZipError& e = bytes.error();
    if (e.kind == zip::ZipErrorKind::TooLarge)
      return std::unexpected(AudioError::playback(display(e)));
    return std::unexpected(AudioError::io(display(e)));
  }
  return std::move(*bytes);
}

}  // namespace orv::playback
