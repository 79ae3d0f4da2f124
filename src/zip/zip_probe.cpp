/*
 * Checks a zipped song by opening each member in turn, which tests the local headers, and noting
 * which file types are present; the first problem found is returned.
 */
#include "zip/zip_probe.hpp"

#include "core/ascii.hpp"
#include "zip/zip_archive.hpp"

namespace orv::zip {
std::optional<std::string> probe_zip_song(const std::filesystem::path& path) {
  auto source = open_zip_file(path);
  if (!source) return "cannot open: " + source.error().message();
  auto archive = ZipArchive::read(std::move(*source));
  if (!archive) return "zip unreadable: " + display(archive.error());

  bool has_mp3 = false;
  bool has_cdg = false;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto member = archive->open_member(i);
    if (!member) return "corrupt entry: " + display(member.error());
    const ZipEntry& entry = archive->entry(i);
    // Comes after open_member, so an empty member with a bad header still fails, while a zero-byte
    // "song.mp3" does not count as audio.
    if (entry.size == 0) continue;
    if (ascii_iends_with(entry.name, ".mp3")) has_mp3 = true;
    if (ascii_iends_with(entry.name, ".cdg")) has_cdg = true;
  }
  if (!has_mp3) return "zip has no MP3 audio (or it's empty)";
  if (!has_cdg) return "zip has no CDG lyrics (or it's empty)";
  return std::nullopt;
}

}  // namespace orv::zip
