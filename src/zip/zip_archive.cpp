/*
 * Reads zip archives from a file or from memory. The end record near the end of the source leads
 * to the central directory, whose headers become the entry list; opening an entry then checks its
 * local header and gives a reader that decompresses on demand. Stored offsets are shifted once,
 * while the directory is read, so offsets in entries are absolute positions in the source. Lengths
 * and offsets from the archive are checked against the source before they are used. Readers share
 * ownership of the source, and a member's size and checksum are verified when its compressed
 * stream ends.
 */
#include "zip/zip_archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "core/regular_file.hpp"
#include "zip/zip_decompress.hpp"
#include "zip/zip_names.hpp"

namespace orv::zip {
namespace {

// Signatures as little-endian numbers: the bytes 'P', 'K', 3, 4 read as 0x04034b50.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
// Sizes of the fixed parts alone; names, extra fields and comments follow them and are counted
// separately.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kInputChunk = 64 * 1024;

// Built byte by byte, so the pointer needs no alignment and the host's byte order doesn't matter:
// 0x34, 0x12 gives 0x1234. The caller must have checked that the bytes are there.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  // Widened before shifting, as a top byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Owns the descriptor and closes it, hence no copies: two owners would close it twice. Reads use
// pread, which leaves the file position alone, so several readers can share one source.
class FileSource final : public ZipSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }

  std::expected<void, ZipError> read_at(std::uint64_t offset,
                                        std::span<std::uint8_t> out) const override {
    // Written as a subtraction so that a huge offset can't wrap round. With size 100 and offset
    // 90, a read of 20 fails because only 10 bytes are left.
    if (offset > size_ || out.size() > size_ - offset) {
      return std::unexpected(ZipError::invalid("unexpected end of archive"));
    }
    std::size_t done = 0;
    // pread may deliver less than asked, so it is repeated until the span is full; an interrupted
    // call is simply tried again.
    while (done < out.size()) {
      ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ZipError::io(std::strerror(errno)));
      }
      // The range was inside the size taken at opening, so no data here means the file has become
      // shorter since.
      if (n == 0) return std::unexpected(ZipError::invalid("unexpected end of archive"));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public ZipSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, ZipError> read_at(std::uint64_t offset,
                                        std::span<std::uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      return std::unexpected(ZipError::invalid("unexpected end of archive"));
    }
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::expected<std::vector<std::uint8_t>, ZipError> read_block(const ZipSource& src,
                                                              std::uint64_t offset,
                                                              std::uint64_t length) {
  // Checked before the buffer is allocated, so a damaged length can't ask for more memory than the
  // source has bytes.
  if (offset > src.size() || length > src.size() - offset) {
    return std::unexpected(ZipError::invalid("unexpected end of archive"));
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(length));
  if (auto r = src.read_at(offset, buf); !r) return std::unexpected(r.error());
  return buf;
}

struct DirectoryLocation {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;  // absolute, after any prepended data is accounted for
  std::uint64_t base = 0;       // bytes in front of the archive (self-extractors)
};

// Searches the tail for the end record, lets a Zip64 record replace its values, and derives from
// the directory's end how many bytes stand in front of the archive. On success the directory lies
// inside the source and the entry count is plausible for its size.
std::expected<DirectoryLocation, ZipError> locate_directory(const ZipSource& src) {
  const std::uint64_t size = src.size();
  if (size < kEndSize)
    return std::unexpected(ZipError::invalid("could not find central directory end"));
  // The archive comment's length is a 16-bit field, so the end record starts at most 22 + 65535 =
  // 65557 bytes before the end.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, kEndSize + 0xFFFF);
  auto tail = read_block(src, size - tail_len, tail_len);
  if (!tail) return std::unexpected(tail.error());

  // The last end record whose comment fits inside the file.
  std::optional<std::size_t> found;
  // Runs backwards from the last place a whole record fits. A tail of exactly 22 bytes starts with
  // i at 1, and the test lowers it to 0 before the body runs.
  for (std::size_t i = tail->size() - kEndSize + 1; i-- > 0;) {
    const std::uint8_t* p = tail->data() + i;
    if (le32(p) != kEndSig) continue;
    // Signature bytes can also turn up by chance, so the comment must fit as well. Extra bytes
    // after the comment are tolerated.
    if (i + kEndSize + le16(p + 20) <= tail->size()) {
      found = i;
      break;
    }
  }
  if (!found) return std::unexpected(ZipError::invalid("could not find central directory end"));
  const std::uint8_t* e = tail->data() + *found;
  const std::uint64_t end_pos = size - tail_len + *found;

  std::uint16_t disk = le16(e + 4);
  std::uint16_t cd_disk = le16(e + 6);
  DirectoryLocation loc;
  loc.entries = le16(e + 10);
  loc.cd_size = le32(e + 12);
  loc.cd_offset = le32(e + 16);
  // The directory is taken to end right where the end record starts, or the Zip64 end record when
  // there is one.
  std::uint64_t directory_end = end_pos;

  bool zip64 = false;
  // The Zip64 locator, if present, sits directly in front of the end record; a file too short to
  // hold one is read as a plain archive.
  if (end_pos >= kZip64LocatorSize) {
    auto locator = read_block(src, end_pos - kZip64LocatorSize, kZip64LocatorSize);
    if (!locator) return std::unexpected(locator.error());
    if (le32(locator->data()) == kZip64LocatorSig) {
      zip64 = true;
      if (le32(locator->data() + 16) > 1) {
        return std::unexpected(ZipError::unsupported("multi-disk archives are not supported"));
      }
      std::uint64_t z64_pos = le64(locator->data() + 8);
      auto rec = read_block(src, z64_pos, kZip64EndSize);
      // A failed read is tested first, since there is no data to compare in that case.
      if (!rec || le32(rec->data()) != kZip64EndSig) {
        return std::unexpected(ZipError::invalid("damaged Zip64 end of central directory"));
      }
      const std::uint8_t* z = rec->data();
      if (le32(z + 16) != 0 || le32(z + 20) != 0) {
        return std::unexpected(ZipError::unsupported("multi-disk archives are not supported"));
      }
      loc.entries = le64(z + 32);
      loc.cd_size = le64(z + 40);
      loc.cd_offset = le64(z + 48);
      directory_end = z64_pos;
    }
  }
  // The 16-bit disk numbers count only without Zip64; otherwise the wider fields checked above
  // decide.
  if (!zip64 && (disk != 0 || cd_disk != 0)) {
    return std::unexpected(ZipError::unsupported("multi-disk archives are not supported"));
  }
  // The size is compared first so that the subtraction can't wrap. Passing both tests also keeps
  // the base below from going negative.
  if (loc.cd_size > directory_end || loc.cd_offset > directory_end - loc.cd_size) {
    return std::unexpected(ZipError::invalid("central directory lies outside the archive"));
  }
  // Data in front of the archive shifts every stored offset by the same amount.
  loc.base = directory_end - loc.cd_size - loc.cd_offset;
  // With the directory ending at 1100, a size of 100 and a stored offset of 900, the base is 100
  // and the directory really starts at 1000.
  loc.cd_offset += loc.base;
  // Each header takes at least 46 bytes, so a directory of 460 bytes holds at most 10 entries.
  // This also bounds the memory reserved for the entry list.
  if (loc.entries > loc.cd_size / kCentralSize) {
    return std::unexpected(ZipError::invalid("entry count does not fit the central directory"));
  }
  return loc;
}

// Applies the Zip64 extended-information field to the values stored as all-ones.
bool apply_zip64_extra(std::span<const std::uint8_t> extra, ZipEntry& entry, bool need_size,
                       bool need_csize, bool need_offset) {
  // The extra data is a run of blocks, each a 2-byte id, a 2-byte length and that many bytes.
  // Fewer than 4 bytes left at the end are ignored.
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    std::uint16_t id = le16(&extra[pos]);
    std::uint16_t len = le16(&extra[pos + 2]);
    pos += 4;
    if (pos + len > extra.size()) return false;
    if (id == 0x0001) {
      std::size_t q = pos;
      // The block holds just the values that were all-ones, in the order size, compressed size,
      // offset. If the offset alone is needed, it is therefore the first 8 bytes, and the order of
      // the calls below matters.
      auto take = [&](std::uint64_t& field) {
        if (q + 8 > pos + len) return false;
        field = le64(&extra[q]);
        q += 8;
        return true;
      };
      if (need_size && !take(entry.size)) return false;
      if (need_csize && !take(entry.compressed_size)) return false;
      if (need_offset && !take(entry.header_offset)) return false;
      return true;
    }
    pos += len;
  }
  // No Zip64 block was found, which is an error as soon as one value depends on it.
  return !(need_size || need_csize || need_offset);
}

}  // namespace

std::expected<std::shared_ptr<const ZipSource>, std::error_code> open_zip_file(
    const std::filesystem::path& path) {
  // Only a regular file: a FIFO or a device would hold the reading thread for good.
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t size = file->size();
  // The descriptor passes to the FileSource, which closes it from now on. The size stays as it was
  // at opening.
  return std::make_shared<FileSource>(file->fd.release(), size);
}

std::shared_ptr<const ZipSource> zip_source_from_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}

// Loads the whole central directory into memory and walks it header by header, as many times as
// the entry count says. One bad header fails the whole archive; no partial list is returned.
std::expected<ZipArchive, ZipError> ZipArchive::read(std::shared_ptr<const ZipSource> source) {
  auto loc = locate_directory(*source);
  if (!loc) return std::unexpected(loc.error());
  auto cd = read_block(*source, loc->cd_offset, loc->cd_size);
  if (!cd) return std::unexpected(cd.error());

  ZipArchive archive;
  archive.source_ = std::move(source);
  archive.entries_.reserve(static_cast<std::size_t>(loc->entries));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < loc->entries; ++i) {
    if (pos + kCentralSize > cd->size() || le32(cd->data() + pos) != kCentralSig) {
      return std::unexpected(ZipError::invalid("invalid central directory header"));
    }
    const std::uint8_t* h = cd->data() + pos;
    std::size_t name_len = le16(h + 28);
    std::size_t extra_len = le16(h + 30);
    std::size_t comment_len = le16(h + 32);
    // The variable parts must lie inside the directory before spans are made over them; the next
    // header starts right after them.
    if (pos + kCentralSize + name_len + extra_len + comment_len > cd->size()) {
      return std::unexpected(ZipError::invalid("central directory header runs past its end"));
    }
    std::span<const std::uint8_t> name(h + kCentralSize, name_len);
    std::span<const std::uint8_t> extra(h + kCentralSize + name_len, extra_len);

    ZipEntry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressed_size = le32(h + 20);
    entry.size = le32(h + 24);
    entry.header_offset = le32(h + 42);
    entry.name = decode_zip_name(name, entry.flags, extra);
    // All-ones in a 32-bit field means that the real value is in the Zip64 extra field.
    bool need_size = entry.size == 0xFFFFFFFF;
    bool need_csize = entry.compressed_size == 0xFFFFFFFF;
    bool need_offset = entry.header_offset == 0xFFFFFFFF;
    if ((need_size || need_csize || need_offset) &&
        !apply_zip64_extra(extra, entry, need_size, need_csize, need_offset)) {
      return std::unexpected(ZipError::invalid("damaged Zip64 extra field"));
    }
    // The stored offset is compared before the base is added, so the sum can neither wrap nor pass
    // the end of the source.
    if (entry.header_offset > archive.source_->size() - loc->base) {
      return std::unexpected(ZipError::invalid("member header offset outside the archive"));
    }
    entry.header_offset += loc->base;
    archive.entries_.push_back(std::move(entry));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  return archive;
}

std::expected<ZipArchive, ZipError> ZipArchive::open(const std::filesystem::path& path) {
  auto source = open_zip_file(path);
  if (!source) return std::unexpected(ZipError::io(source.error().message()));
  return read(std::move(*source));
}

// Compares names exactly and in directory order, so the first of several equal names wins.
std::expected<std::size_t, ZipError> ZipArchive::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
  }
  return std::unexpected(ZipError::not_found());
}

// Sizes, method and checksum come from the directory entry; the local header serves to confirm the
// position and to find where the data starts.
std::expected<ZipMemberReader, ZipError> ZipArchive::open_member(std::size_t index) const {
  if (index >= entries_.size()) return std::unexpected(ZipError::not_found());
  const ZipEntry& entry = entries_[index];
  auto header = read_block(*source_, entry.header_offset, kLocalSize);
  if (!header) return std::unexpected(ZipError::invalid("invalid local file header"));
  if (le32(header->data()) != kLocalSig) {
    return std::unexpected(ZipError::invalid("invalid local file header"));
  }
  if (entry.encrypted()) {
    return std::unexpected(ZipError::unsupported("encrypted members are not supported"));
  }
  if (!zip_method_supported(entry.method)) {
    return std::unexpected(
        ZipError::unsupported(fmt::format("compression method {} is not supported", entry.method)));
  }
  // The name and extra lengths are taken from the local header because they may differ from the
  // directory's. A header at 100 with a name of 8 and an extra field of 4 puts the data at 100 +
  // 30 + 8 + 4 = 142.
  std::uint64_t data_offset =
      entry.header_offset + kLocalSize + le16(header->data() + 26) + le16(header->data() + 28);
  // Guarantees that the reader's later input blocks all lie inside the source.
  if (data_offset > source_->size() || entry.compressed_size > source_->size() - data_offset) {
    return std::unexpected(ZipError::invalid("member data runs past the end of the archive"));
  }
  auto decoder = make_zip_decompressor(entry.method);
  if (!decoder) return std::unexpected(ZipError::io("cannot start the decompressor"));
  return ZipMemberReader(source_, entry, data_offset, std::move(decoder));
}

// The count of compressed bytes is taken from the entry_ member, as the parameter has been moved
// from; entry_ must therefore stay declared before compressed_left_.
ZipMemberReader::ZipMemberReader(std::shared_ptr<const ZipSource> source, ZipEntry entry,
                                 std::uint64_t data_offset,
                                 std::unique_ptr<ZipDecompressor> decoder)
    : source_(std::move(source)),
      entry_(std::move(entry)),
      next_offset_(data_offset),
      compressed_left_(entry_.compressed_size),
      decoder_(std::move(decoder)) {}

// Defined here, where ZipDecompressor is a complete type, which its unique_ptr needs in order to
// destroy it.
ZipMemberReader::ZipMemberReader(ZipMemberReader&&) noexcept = default;
ZipMemberReader& ZipMemberReader::operator=(ZipMemberReader&&) noexcept = default;
ZipMemberReader::~ZipMemberReader() = default;

// Replaces the input buffer with the next block of at most 64 KiB, so it may run only once the old
// input is used up. Position and remaining count move on after a successful read.
std::expected<std::size_t, ZipError> ZipMemberReader::fill_input() {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left_, kInputChunk));
  input_.resize(n);
  input_pos_ = 0;
  if (auto r = source_->read_at(next_offset_, input_); !r) {
    return std::unexpected(
        ZipError::io(fmt::format("cannot read '{}': {}", entry_.name, display(r.error()))));
  }
  next_offset_ += n;
  compressed_left_ -= n;
  return n;
}

std::expected<void, ZipError> ZipMemberReader::finish() {
  // Set before the checks, so after a mismatch later reads return 0 as at a normal end. Callers
  // must heed the error when it is first reported.
  done_ = true;
  if (produced_ != entry_.size) {
    return std::unexpected(
        ZipError::io(fmt::format("size mismatch in '{}': {} bytes, directory says {}", entry_.name,
                                 produced_, entry_.size)));
  }
  if (crc_ != entry_.crc32) {
    return std::unexpected(ZipError::io(fmt::format("invalid checksum in '{}'", entry_.name)));
  }
  return {};
}

// Returns as soon as there is some output, possibly less than the span holds; 0 means the end, or
// an empty span. An error ends the reader for good.
std::expected<std::size_t, ZipError> ZipMemberReader::read(std::span<std::uint8_t> out) {
  if (done_ || out.empty()) return 0;
  for (;;) {
    if (input_pos_ == input_.size() && compressed_left_ > 0) {
      if (auto r = fill_input(); !r) {
        done_ = true;
        return std::unexpected(r.error());
      }
    }
    // Tells the decoder that no input follows what it is given now.
    bool last = compressed_left_ == 0;
    std::span<const std::uint8_t> in(input_.data() + input_pos_, input_.size() - input_pos_);
    auto step = decoder_->run(in, out, last);
    if (!step) {
      done_ = true;
      return std::unexpected(ZipError::io(fmt::format("{} in '{}'", step.error(), entry_.name)));
    }
    input_pos_ += step->consumed;
    if (step->produced > 0) {
      // The running checksum covers the decompressed bytes and is carried from one call to the
      // next.
      crc_ = static_cast<std::uint32_t>(crc32(crc_, out.data(), static_cast<uInt>(step->produced)));
      produced_ += step->produced;
    }
    if (step->ended) {
      // The final bytes are handed out only if size and checksum match; otherwise the caller gets
      // the error in their place.
      if (auto r = finish(); !r) return std::unexpected(r.error());
      return step->produced;
    }
    // Without output the loop goes on, because the decoder may have taken input that yields
    // nothing yet.
    if (step->produced > 0) return step->produced;
    // All input is used and the decoder neither took nor gave anything, so another round would
    // change nothing; without this test a truncated stream would loop forever.
    if (last && step->consumed == 0 && input_pos_ == input_.size()) {
      done_ = true;
      return std::unexpected(
          ZipError::io(fmt::format("compressed data of '{}' ends early", entry_.name)));
    }
  }
}

std::expected<std::vector<std::uint8_t>, ZipError> ZipMemberReader::read_all(std::uint64_t limit) {
  // Refuses by the declared size before any decompression; the check in the loop covers members
  // that turn out larger than declared.
  if (entry_.size > limit)
    return std::unexpected(ZipError::too_large(entry_.name, entry_.size, limit));
  constexpr std::size_t kFirstChunk = 1 << 20;
  std::vector<std::uint8_t> out;
  // Start small: the declared size may be forged, so the buffer grows with the data instead.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry_.size, kFirstChunk)));
  // One byte above the limit is enough to notice an overrun: with a limit of 10, at most 11 bytes
  // are read. The largest limit is kept as it is, since adding 1 would wrap to 0.
  const std::uint64_t hard_stop =
      limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  for (;;) {
    // A full buffer must grow even when the declared size is reached: an empty span would make
    // read() return 0 before the decoder got to its end and the checksum was verified.
    if (out.size() == out.capacity()) {
      out.reserve(std::max<std::size_t>(kFirstChunk, out.capacity() * 2));
    }
    std::size_t room = out.capacity() - out.size();
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, hard_stop - out.size()));
    std::size_t old = out.size();
    out.resize(old + room);
    auto n = read(std::span<std::uint8_t>(out.data() + old, room));
    if (!n) return std::unexpected(n.error());
    // Cuts off the part of the buffer that read() left unfilled.
    out.resize(old + *n);
    if (out.size() > limit) {
      return std::unexpected(ZipError::too_large(entry_.name, hard_stop, limit));
    }
    if (*n == 0) return out;
  }
}

}  // namespace orv::zip
