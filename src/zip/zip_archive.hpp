#pragma once
// Our zip reader: the archive directory (with Zip64 and prepended data), member local headers,
// and streaming decompression of stored, deflate, bzip2 and zstd members with CRC-32 checks.
//
// Reading never trusts a member's declared size for memory: buffers grow as data arrives and
// every whole-member read has a cap that stops decompression at cap + 1 bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "zip/zip_error.hpp"

namespace orv::zip {

// Random access to the archive's bytes (a file read with pread, or bytes in memory).
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; reading past the end is an error.
  virtual std::expected<void, ZipError> read_at(std::uint64_t offset,
                                                std::span<std::uint8_t> out) const = 0;
};

// Opens a regular file for reading (core/regular_file.hpp: never waits on a FIFO or a device);
// the error is the system's, EISDIR for a folder, FileKindError::not_regular for anything else.
std::expected<std::shared_ptr<const ZipSource>, std::error_code> open_zip_file(
    const std::filesystem::path& path);
std::shared_ptr<const ZipSource> zip_source_from_bytes(std::vector<std::uint8_t> bytes);

// Compression methods we decompress.
inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;
inline constexpr std::uint16_t kZipBzip2 = 12;
inline constexpr std::uint16_t kZipZstdLegacy = 20;  // the deprecated early zstd id
inline constexpr std::uint16_t kZipZstd = 93;

// One member as the central directory describes it.
struct ZipEntry {
  std::string name;  // UTF-8 (CP437 names converted); folders end with '/'
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;           // declared uncompressed size
  std::uint64_t header_offset = 0;  // of the local header, from the start of the source

  bool encrypted() const { return (flags & 1) != 0 || method == 99; }
};

class ZipMemberReader;
class ZipDecompressor;

class ZipArchive {
 public:
  // Reads the end-of-directory record and the central directory.
  static std::expected<ZipArchive, ZipError> read(std::shared_ptr<const ZipSource> source);
  // Opens the file and reads its directory; a failure to open the file is an Io error.
  static std::expected<ZipArchive, ZipError> open(const std::filesystem::path& path);

  std::size_t size() const { return entries_.size(); }
  const ZipEntry& entry(std::size_t index) const { return entries_.at(index); }
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The first member with exactly this name, or FileNotFound.
  std::expected<std::size_t, ZipError> index_of(std::string_view name) const;

  // Checks the member's local header (signature, lengths, encryption, method, data range)
  // without reading its data, and returns a reader positioned at the data.
  std::expected<ZipMemberReader, ZipError> open_member(std::size_t index) const;

 private:
  std::shared_ptr<const ZipSource> source_;
  std::vector<ZipEntry> entries_;
};

// Streams one member's decompressed bytes. At the end of the data the decompressed length and
// CRC-32 are checked against the directory; a mismatch or damaged data is an Io error.
class ZipMemberReader {
 public:
  ZipMemberReader(ZipMemberReader&&) noexcept;
  ZipMemberReader& operator=(ZipMemberReader&&) noexcept;
  ~ZipMemberReader();

  const ZipEntry& entry() const { return entry_; }
  // Up to out.size() bytes; 0 only at the (verified) end of the member.
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out);
  // The whole member. A declared size above `limit` fails before anything is read; data that
  // runs past `limit` stops at limit + 1 bytes. Both give TooLarge.
  std::expected<std::vector<std::uint8_t>, ZipError> read_all(std::uint64_t limit);

 private:
  friend class ZipArchive;
  ZipMemberReader(std::shared_ptr<const ZipSource> source, ZipEntry entry,
                  std::uint64_t data_offset, std::unique_ptr<ZipDecompressor> decoder);
  std::expected<std::size_t, ZipError> fill_input();
  std::expected<void, ZipError> finish();

  std::shared_ptr<const ZipSource> source_;
  ZipEntry entry_;
  std::uint64_t next_offset_ = 0;  // next compressed byte to fetch
  std::uint64_t compressed_left_ = 0;
  std::unique_ptr<ZipDecompressor> decoder_;
  std::vector<std::uint8_t> input_;
  std::size_t input_pos_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
};

}  // namespace orv::zip
