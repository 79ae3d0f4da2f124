/*
 * Unpacks an archive member by member under one shrinking byte budget and gives up the whole
 * result at the first error.
 */
#include "zip/zip_members.hpp"

#include "zip/zip_archive.hpp"

namespace orv::zip {

std::expected<ZipMembers, std::string> read_zip_members(const std::filesystem::path& path,
                                                        std::uint64_t total_limit) {
  auto source = open_zip_file(path);
  if (!source) return std::unexpected(source.error().message());
  auto archive = ZipArchive::read(std::move(*source));
  if (!archive) return std::unexpected(display(archive.error()));

  ZipMembers members;
  members.reserve(archive->size());
  std::uint64_t budget = total_limit;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto member = archive->open_member(i);
    if (!member) return std::unexpected(display(member.error()));
    auto bytes = member->read_all(budget);
    if (!bytes) return std::unexpected(display(bytes.error()));
    // read_all returns at most `budget` bytes, so this cannot wrap below zero. With a limit of
    // 100, members of 60 and 40 bytes fit, and one more byte in a third fails with TooLarge.
    budget -= bytes->size();
    members.emplace_back(archive->entry(i).name, std::move(*bytes));
  }
  return members;
}

}  // namespace orv::zip
