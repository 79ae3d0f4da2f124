#pragma once
// The songbook: a CSV file of the catalog's default versions by artist and title, for the
// singers' song list. UTF-8 without a byte order mark, "\n" after every line, the header
// "Artist,Title" first.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "core/write_destination.hpp"

namespace orv::catalog {

// The whole file's text for (artist, title) rows in their order.
std::string songbook_text(const std::vector<std::pair<std::string, std::string>>& rows);

// Refuses a `path` the one destination check refuses (core/write_destination.hpp: one of the
// program's own files in `own`, a folder, a FIFO, a link, a relative path) before reading
// anything. Then reads the rows (a failure answers the database's own text and touches no
// file) and writes the file through a temporary file of its own in the same folder that is
// renamed over `path`, so a failed export leaves an older songbook as it was ("Could not write
// {path}: {system text}"). The number of songs written, the header not counted.
std::expected<std::size_t, std::string> export_songbook(Connection& db, std::string_view path,
                                                        const OwnFiles& own);

}  // namespace orv::catalog
