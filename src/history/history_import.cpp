/*
 * Works out what kind of history a file holds and turns it into rows of the performance history. A
 * single file is classified from its leading bytes and its extension, then handed to the reader
 * for that kind or refused with a fixed text. A folder is walked one level deep and the plays of
 * its files are gathered into one list. Both ways end in a single call of write_imported_history,
 * so a stop seen before that call leaves the database untouched.
 */
#include "history/history_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/files.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "history/delimited_parser.hpp"
#include "history/history_file.hpp"
#include "history/import_writer.hpp"
#include "history/regular_singers.hpp"
#include "history/sqlite_history.hpp"
#include "history/text_decoding.hpp"

namespace orv::history {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSniffBytes = 256;  // of the head that history_file.hpp reads
// Compared with what history_extension returns, so entries must be lower case and carry no dot.
constexpr std::array<std::string_view, 7> kFolderExtensions{"txt", "csv",  "tsv", "log",
                                                            "his", "hist", "dat"};

// The length test comes first because substr throws when the offset lies past the end; bytes too
// short for the expected text simply do not match.
bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() &&
         bytes.substr(offset, expected.size()) == expected;
}

// The first character that is not white space, or none.
std::optional<char> first_visible(std::string_view text) {
  const std::string_view rest = trim_unicode(text);
  if (rest.empty()) return std::nullopt;
  // This is one byte, returned by value, so the caller may pass a temporary string. The lead byte
  // of a longer UTF-8 character can never equal '{' or '['.
  return rest.front();
}

}  // namespace

std::string history_extension(const fs::path& name) {
  const std::string file = name.filename().string();
  if (!is_valid_utf8(file)) return {};
  const std::size_t dot = file.rfind('.');
  // A leading dot does not start an extension: ".csv" gives nothing, while "night.2.CSV" gives
  // "csv".
  if (dot == std::string::npos || dot == 0) return {};
  return lower_unicode(std::string_view(file).substr(dot + 1));
}

HistoryFileKind history_file_kind(std::string_view bytes, const fs::path& name) {
  // Signatures come before most name tests, so a SQLite database called songs.json is still read
  // as a database. The length 16 is given because the signature ends in a NUL, at which a plain
  // literal would be cut.
  if (bytes.size() >= 16 && at(bytes, 0, std::string_view("SQLite format 3\0", 16)))
    return HistoryFileKind::Sqlite;
  if (bytes.size() >= 19 && (at(bytes, 4, "Standard Jet DB") || at(bytes, 4, "Standard ACE DB")))
    return HistoryFileKind::Access;
  if (at(bytes, 0, "PK\x03\x04")) return HistoryFileKind::Archive;
  const std::string extension = history_extension(name);
  if (extension == "tps") return HistoryFileKind::TopSpeed;
  if (bytes.size() >= 18 && at(bytes, 14, "tOpS")) return HistoryFileKind::TopSpeed;
  if (extension == "mdb" || extension == "accdb") return HistoryFileKind::Access;
  if (extension == "json") return HistoryFileKind::Json;
  // Only now does the content decide between JSON and text. If the sniffed part is all white
  // space, the optional is empty and equals neither bracket, so the file counts as text.
  const auto first = first_visible(decode_history_text(bytes.substr(0, kSniffBytes)));
  if (first == '{' || first == '[') return HistoryFileKind::Json;
  return HistoryFileKind::Text;
}

std::expected<ImportSummary, std::string> import_history_file(const fs::path& db_path,
                                                              const fs::path& file,
                                                              const StopFlag* stop) {
  // Only a regular file is read (core/regular_file.hpp): a FIFO or a device would hold the
  // import's thread for good. Its first bytes tell the kind; the rest is read only for a kind
  // that is read whole, and only within that kind's size.
  auto opened = open_history_file(file);
  if (!opened) {
    if (opened.error() == FileKindError::not_regular)
      return std::unexpected(not_regular_file_text(file));
    return std::unexpected(fmt::format("File not found: {}", echoed(file.string())));
  }

  std::expected<HistoryRead, std::string> read = std::unexpected(std::string());
  switch (history_file_kind(opened->head, file)) {
    case HistoryFileKind::Access:
      return std::unexpected(std::string(kAccessRefusal));
    case HistoryFileKind::TopSpeed:
      return std::unexpected(std::string(kTopSpeedRefusal));
    case HistoryFileKind::Archive:
      return std::unexpected(std::string(kArchiveRefusal));
    case HistoryFileKind::Sqlite:
      if (opened->file.size() > kMaxHistoryDatabaseBytes)
        return std::unexpected(
            history_too_large_text(opened->file.size(), kMaxHistoryDatabaseBytes));
      read = read_sqlite_history(file, stop);
      break;
    case HistoryFileKind::Json: {
      auto text = read_history_text(*opened, file);
      if (!text) return std::unexpected(std::move(text.error()));
      // This reader takes no stop flag, so a stop set while it runs is noticed only after the
      // switch.
      read = read_regular_singers_text(*text);
      break;
    }
    case HistoryFileKind::Text: {
      auto text = read_history_text(*opened, file);
      if (!text) return std::unexpected(std::move(text.error()));
      read = parse_delimited_text(*text, std::nullopt, stop);
      break;
    }
  }
  // Comes before the reader's own error, so an interrupted read is reported as stopped whatever
  // the reader returned.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!read) return std::unexpected(std::move(read.error()));
  return write_imported_history(db_path, read->plays, read->label, stop);
}

std::expected<ImportSummary, std::string> import_history_folder(const fs::path& db_path,
                                                                const fs::path& folder,
                                                                const StopFlag* stop) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(fmt::format("Folder not found: {}", echoed(folder.string())));
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());

  std::vector<ImportedPlay> plays;
  std::size_t files = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
    // A separate error code: an entry whose type cannot be read is skipped, while ec stays for the
    // walk itself.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const fs::path& path = it->path();
    const std::string extension = history_extension(path);
    if (std::find(kFolderExtensions.begin(), kFolderExtensions.end(), extension) ==
        kFolderExtensions.end())
      continue;
    // The file name is the singer: "Mia .TXT" passes the extension test as "txt" and gives "Mia".
    const std::string stem = path.stem().string();
    if (!is_valid_utf8(stem)) continue;
    const std::string singer(trim_unicode(stem));
    if (singer.empty()) continue;
    auto read = parse_delimited_history(path, singer, stop);
    // One unreadable or empty file does not fail the import. A stop that ends a read here is
    // caught at the next entry or after the loop.
    if (!read || read->plays.empty()) continue;
    plays.insert(plays.end(), std::make_move_iterator(read->plays.begin()),
                 std::make_move_iterator(read->plays.end()));
    ++files;
  }
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (plays.empty()) return std::unexpected(std::string(kNoSingerFiles));
  return write_imported_history(db_path, plays, fmt::format("{} singer files", files), stop);
}

}  // namespace orv::history
