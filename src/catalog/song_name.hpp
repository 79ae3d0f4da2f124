#pragma once
// What the catalog needs of the file-name parser, which lives with the library scanner: the
// fields a karaoke file name yields, and the parser as a callable the scanner hands in.
#include <functional>
#include <string>
#include <string_view>

namespace orv::catalog {

// Fields read from a file name; each is empty when the name does not yield it.
struct ParsedSongName {
  std::string artist;
  std::string title;
  std::string manufacturer_code;
  std::string disk_number;
  std::string track_number;

  bool operator==(const ParsedSongName&) const = default;
};

// Takes a file name with its extension (dropped by the parser); pure, never fails.
using SongNameParser = std::function<ParsedSongName(std::string_view file_name)>;

}  // namespace orv::catalog
