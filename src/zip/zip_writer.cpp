/*
 * Builds a zip file in one forward pass. Each member is compressed in memory first, so its local
 * header can carry the final CRC and sizes, then header and data are written while a matching
 * directory entry collects in `central`. After the last member come the directory and the end
 * record, which points back to it. `offset` tracks the bytes written so far and ties the three
 * parts together. An error after the file is created removes it.
 */
#include "zip/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/ascii.hpp"

namespace orv::zip {
namespace {

// The value 0xFFFFFFFF itself marks a Zip64 field in the format, so the checks use >= and the
// largest size accepted is one less.
constexpr std::uint64_t kZip32Limit = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// Packs UTC time into two 16-bit fields. 13:45:30 gives 13<<11 | 45<<5 | 15 = 0x6DAF, with seconds
// halved and odd ones rounded down. 2024-03-15 gives 44<<9 | 3<<5 | 15 = 0x586F; tm_mon counts
// from 0, hence the + 1.
DosTime dos_time(SysTime t) {
  const std::time_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  std::tm tm{};
  gmtime_r(&secs, &tm);
  if (tm.tm_year < 80) return DosTime{0, (1 << 5) | 1};  // before 1980: the format's first day
  DosTime d;
  d.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  d.date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

std::expected<std::string, std::string> deflate_raw(std::string_view data) {
  z_stream zs{};
  // Negative window bits give raw deflate without a zlib header, as zip members need and as
  // Inflate in the reader expects.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::unexpected("cannot start the deflate stream");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  // The buffer has deflateBound's worst-case size and there is only one deflate call, so anything
  // but Z_STREAM_END means the output is incomplete.
  if (rc != Z_STREAM_END) return std::unexpected("deflate failed");
  out.resize(produced);
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_zip_file(const std::filesystem::path& path,
                                                const std::vector<ZipInput>& members,
                                                SysTime modified) {
  const DosTime when = dos_time(modified);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Returns directly instead of through `fail`: O_EXCL refuses an existing path, and unlinking
  // here would delete a file this call did not create.
  if (fd < 0) return std::unexpected(std::strerror(errno));
  // Callers pass strerror(errno) as an argument, so the text is made before close and unlink can
  // change errno.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(std::move(text));
  };

  std::string central;
  std::uint64_t offset = 0;
  for (const auto& m : members) {
    if (m.bytes.size() >= kZip32Limit) {
      return fail("'" + m.name + "' is 4 GiB or larger, too large for a zip song");
    }
    auto packed = deflate_raw(m.bytes);
    if (!packed) return fail(packed.error());
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(m.bytes.data()), m.bytes.size()));
    // Bit 11 marks the name as UTF-8; decode_zip_name tests the same bit.
    const std::uint16_t flags = is_ascii(m.name) ? 0 : (1 << 11);
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);  // version needed: 2.0 (deflate)
    put16(local, flags);
    put16(local, 8);
    put16(local, when.time);
    put16(local, when.date);
    put32(local, crc);
    put32(local, static_cast<std::uint32_t>(packed->size()));
    put32(local, static_cast<std::uint32_t>(m.bytes.size()));
    put16(local, static_cast<std::uint16_t>(m.name.size()));
    put16(local, 0);
    local += m.name;
    // Tested before anything of this member is written; passing it means the next header offset,
    // or the directory's, still fits in 32 bits.
    if (offset + local.size() + packed->size() >= kZip32Limit) {
      return fail("the archive would reach 4 GiB, too large for a zip song");
    }
    if (!write_all(fd, local) || !write_all(fd, *packed)) return fail(std::strerror(errno));

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);  // made by: Unix, 2.0
    put16(central, 20);
    put16(central, flags);
    put16(central, 8);
    put16(central, when.time);
    put16(central, when.date);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(packed->size()));
    put32(central, static_cast<std::uint32_t>(m.bytes.size()));
    put16(central, static_cast<std::uint16_t>(m.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // With "made by Unix" above, the upper 16 bits hold the file mode: a regular file, rw-r--r--.
    put32(central, static_cast<std::uint32_t>(0100644u << 16));
    put32(central, static_cast<std::uint32_t>(offset));
    central += m.name;
    // Advanced only after the directory entry has recorded where this member's local header
    // starts.
    offset += local.size() + packed->size();
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(members.size()));
  put16(end, static_cast<std::uint16_t>(members.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  // After the loop `offset` is where the directory begins, since it is written right behind the
  // last member.
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);
  if (!write_all(fd, central) || !write_all(fd, end)) return fail(std::strerror(errno));
  if (::fsync(fd) != 0) return fail(std::strerror(errno));
  // Not routed through `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return std::unexpected(std::strerror(errno));
  }
  return {};
}

}  // namespace orv::zip
