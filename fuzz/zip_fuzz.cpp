// The zip reader on any bytes: the directory is read or refused, and every member it lists is
// read (or refused) within a bounded size, never a crash or a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = orv::zip::ZipArchive::read(
      orv::zip::zip_source_from_bytes(std::vector<std::uint8_t>(data, data + size)));
  if (!archive) return 0;
  for (std::size_t i = 0; i < archive->size() && i < 64; ++i) {
    auto member = archive->open_member(i);
    if (!member) continue;
    (void)member->read_all(std::uint64_t{1} << 20);
  }
  return 0;
}
