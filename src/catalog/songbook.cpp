/*
 * Builds the songbook's CSV text in memory and puts it on disk in one replacing write. The export
 * runs destination check, row query, text building and file write in that order, and the first
 * step that fails ends it with its message.
 */
#include "catalog/songbook.hpp"

#include <fmt/format.h>

#include "catalog/library_queries.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace orv::catalog {

std::string songbook_text(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string text = "Artist,Title\n";
  for (const auto& [artist, title] : rows) {
    // Both fields go through the escaping, since a bare comma in a title such as "Stay, Please"
    // would read as a third column.
    text += csv_escape_field(artist);
    text += ',';
    text += csv_escape_field(title);
    text += '\n';
  }
  return text;
}

std::expected<std::size_t, std::string> export_songbook(Connection& db, std::string_view path,
                                                        const OwnFiles& own) {
  const std::filesystem::path dest{std::string(path)};
  if (auto allowed = check_write_destination(own, dest); !allowed)
    return std::unexpected(std::move(allowed.error()));
  auto rows = list_songbook_rows(db);
  if (!rows) return std::unexpected(rows.error().message);
  const std::string text = songbook_text(*rows);
  if (auto written = replace_file_from_exclusive_temp(dest, text); !written) {
    return std::unexpected(
        fmt::format("Could not write {}: {}", echoed(path), written.error().message()));
  }
  return rows->size();
}

}  // namespace orv::catalog
