#pragma once
// The karaoke file-name parser: brand code, disc and track numbers, artist and title from names
// such as "AB1234-05 - Artist - Title.mp3" or "Artist - Title (AB1234-05).mp3".
#include <string_view>

#include "catalog/song_name.hpp"

namespace orv::library {

using catalog::ParsedSongName;

// Takes the file name with its extension (only the text before the last '.' is read). Pure and
// re-entrant; every input, the empty one included, gives a result. Ill-formed UTF-8 is read with
// U+FFFD in place of the bad bytes.
ParsedSongName parse_song_filename(std::string_view file_name);

// The parser in the form the catalog's rename and reparse take it.
catalog::SongNameParser song_name_parser();

}  // namespace orv::library
