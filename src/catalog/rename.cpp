/*
 * Moves a song's media file and its companion to a new name, each within its own folder, and
 * writes the new paths to the song's row. One entry point builds the name from the row's artist,
 * title and codes; the other takes a typed name and reads those values back from it. Both settle
 * the name first, then give move_and_update a lambda holding the UPDATE, which runs once the files
 * have moved. The typed rename then rebuilds the version groups of the old and the new names.
 */
#include "catalog/rename.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <system_error>

#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace orv::catalog {
namespace {

namespace fs = std::filesystem;

struct SongFileRow {
  std::string filepath, filename;
  std::optional<std::string> cdg_path;
  std::string artist, title, manufacturer_code, disk_number, track_number;
};

SongFileRow read_row(Connection& db, std::int64_t id) {
  SQLite::Statement st(db,
                       "SELECT filepath, filename, cdg_path, artist, title, manufacturer_code, "
                       "disk_number, track_number FROM songs WHERE id = ?");
  sql::bind(st, 1, id);
  if (!st.executeStep()) sql::fail_db(std::string(kNoRows));
  return {sql::get_text(st, 0), sql::get_text(st, 1), sql::get_opt_text(st, 2),
          sql::get_text(st, 3), sql::get_text(st, 4), sql::get_text(st, 5),
          sql::get_text(st, 6), sql::get_text(st, 7)};
}

// The text after the last '.', when there is one.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "Song.mp3" gives "mp3", while "Song." gives an empty extension rather than none. The view
  // points into `name` and lasts only as long as that text.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

// The explicit length 3 takes in the NUL, at which a plain literal would end; file system calls
// would see a name cut off there.
bool has_path_separator(std::string_view name) {
  return name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// Tells a likely file extension from text that merely follows a dot: "wav" and "flac" pass, "
// Brightside" from "Mr. Brightside" doesn't. The ASCII ranges don't depend on the locale.
bool short_alnum(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

// The root locale keeps the result the same on each machine; under Turkish rules "i" would become
// a dotted capital.
std::string upper_unicode(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The stored path of a file moved to `name` within its folder, keeping the separator style.
std::string moved_stored_path(std::string_view stored, std::string_view name) {
  // The last separator of either kind ends the folder part. "Rock\Old.mp3" and "New.mp3" give
  // "Rock\New.mp3"; a path with any forward slash in it is joined with a forward slash.
  const auto pos = stored.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(name);
  const bool backslashes_only =
      stored.find('\\') != std::string_view::npos && stored.find('/') == std::string_view::npos;
  return fmt::format("{}{}{}", stored.substr(0, pos), backslashes_only ? '\\' : '/', name);
}

// Looks at a link itself, not at its target, so a dangling symlink still counts as taking up its
// name. An error while asking counts as absent.
bool exists_on_disk(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

struct NewPaths {
  std::string filepath;
  std::optional<std::string> cdg_path;
};

// Moves media file and companion to `new_name` / `stem`, then runs `update` with the new stored
// paths; puts the files back when the update fails.
template <typename Update>
void move_and_update(const SongFileRow& row, const LibraryRoot& root, const std::string& new_name,
                     std::string_view stem, Update&& update) {
  const fs::path old_full = resolve_library_file(root, row.filepath);
  const std::string new_stored = moved_stored_path(row.filepath, new_name);
  const fs::path new_full = resolve_library_file(root, new_stored);
  // Both checks run before the first move, so failing them leaves nothing to undo.
  if (!exists_on_disk(old_full))
    sql::fail_io(fmt::format("File not found on disk: {}", old_full.string()));
  if (exists_on_disk(new_full))
    sql::fail_io(fmt::format("A file named \"{}\" already exists in that folder", new_name));

  std::optional<CompanionTarget> companion;
  fs::path old_cdg_full;
  // Stays false for a companion that is missing on disk or already in place, so that undoing
  // doesn't try to move it.
  bool cdg_moved = false;
  if (row.cdg_path) {
    old_cdg_full = resolve_library_file(root, *row.cdg_path);
    companion = companion_target_paths(root, stem, *row.cdg_path);
    // A companion already under its new name (only the media file's extension case changed)
    // stays where it is.
    if (exists_on_disk(old_cdg_full) && old_cdg_full != companion->full) {
      // A companion whose new place is taken stops the rename before anything moved.
      if (auto ec = orv::rename_no_replace_code(old_cdg_full, companion->full))
        sql::fail_io(fmt::format("CDG rename failed: {}", ec.message()));
      cdg_moved = true;
    }
  }
  auto put_companion_back = [&] {
    if (cdg_moved) (void)orv::rename_no_replace(companion->full, old_cdg_full);
  };
  // The companion may have moved by now, so when the media file can't follow, the companion goes
  // back to its old name.
  if (auto ec = orv::rename_no_replace_code(old_full, new_full)) {
    put_companion_back();
    sql::fail_io(fmt::format("Rename failed: {}", ec.message()));
  }
  // The row is written last. Anything thrown here, by the name parser as well as by the database,
  // undoes the moves in reverse order and is passed on unchanged.
  try {
    update(NewPaths{new_stored, companion ? std::optional(companion->stored) : std::nullopt});
  } catch (...) {
    (void)orv::rename_no_replace(new_full, old_full);
    put_companion_back();
    throw;
  }
}

}  // namespace

bool forbidden_in_file_name(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Characters are replaced before separators are joined, since replacing can create one: "A:-:B"
// first becomes "A - B", then "A-B". Likewise "AC/DC - Live" ends as "AC DC-Live".
std::string clean_file_name_part(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (forbidden_in_file_name(static_cast<unsigned char>(c))) c = ' ';
  }
  std::string joined;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 3, " - ") == 0) {
      joined.push_back('-');
      i += 3;
    } else {
      joined.push_back(s[i++]);
    }
  }
  return collapse_white_space(joined);
}

fs::path resolve_library_file(const LibraryRoot& root, std::string_view stored) {
  fs::path p{std::string(stored)};
  if (p.is_absolute() || !root) return p;
  return *root / p;
}

// The companion may sit in another folder than the media file: with the stem "New", "cdg/Old.cdg"
// becomes "cdg/New.cdg".
CompanionTarget companion_target_paths(const LibraryRoot& root, std::string_view new_stem,
                                       std::string_view stored_cdg_path) {
  CompanionTarget t;
  t.stored = moved_stored_path(stored_cdg_path, fmt::format("{}.cdg", new_stem));
  t.full = resolve_library_file(root, t.stored);
  return t;
}

std::expected<std::string, CatalogError> rename_song_file(Connection& db, std::int64_t song_id,
                                                          const LibraryRoot& root) {
  return sql::catching([&]() -> std::string {
    const SongFileRow row = read_row(db, song_id);
    if (orv::trim_unicode(row.artist).empty() || orv::trim_unicode(row.title).empty())
      sql::fail_io("Fix the artist and title before renaming the file");
    const auto ext = extension_of(row.filename);
    // The cleaned forms go into the file name only; the row keeps artist and title as they are.
    const std::string artist = clean_file_name_part(row.artist);
    const std::string title = clean_file_name_part(row.title);
    const std::string code = upper_unicode(orv::trim_unicode(row.manufacturer_code));
    std::string stem;
    if (code.empty()) {
      stem = fmt::format("{} - {}", artist, title);
    } else {
      std::string_view disc = orv::trim_unicode(row.disk_number);
      std::string_view track = orv::trim_unicode(row.track_number);
      // An empty disc counts as "0" and an empty track as "00". Code "sc", disc "8", track "01",
      // "ABBA" and "Waterloo" give "SC8-01 - ABBA - Waterloo"; without disc and track the name
      // starts with "SC0-00".
      stem = fmt::format("{}{}-{} - {} - {}", code, disc.empty() ? "0" : disc,
                         track.empty() ? "00" : track, artist, title);
    }
    const std::string new_name = ext ? fmt::format("{}.{}", stem, *ext) : stem;
    if (new_name == row.filename) return row.filename;
    // The code and numbers are not cleaned like artist and title; a name that would reach into
    // another folder is refused rather than moved there.
    if (has_path_separator(new_name))
      sql::fail_io(
          "Fix the disc code, artist and title: the file name can't contain path separators");
    move_and_update(row, root, new_name, stem, [&](const NewPaths& paths) {
      sql::execute(db,
                   "UPDATE songs SET filepath = ?, filename = ?, cdg_path = ?, search_norm = ? "
                   "WHERE id = ?",
                   paths.filepath, new_name, paths.cdg_path,
                   normalize_search_text(fmt::format("{} {} {}", row.artist, row.title, new_name)),
                   song_id);
    });
    return new_name;
  });
}

std::expected<std::string, CatalogError> rename_song_file_to(Connection& db, std::int64_t song_id,
                                                             std::string_view typed_name,
                                                             const LibraryRoot& root,
                                                             const SongNameParser& parse) {
  // Filled inside the lambda for the regrouping after it. `moved` tells a real rename from an
  // unchanged name, which needs no regrouping.
  std::string old_artist, old_title, written_artist, written_title;
  bool moved = false;
  auto renamed = sql::catching([&]() -> std::string {
    const SongFileRow row = read_row(db, song_id);
    const std::string typed(orv::trim_unicode(typed_name));
    if (typed.empty()) sql::fail_io("The file name can't be empty");
    if (has_path_separator(typed)) sql::fail_io("The file name can't contain path separators");
    const std::string old_ext(extension_of(row.filename).value_or(""));
    const auto dot = typed.rfind('.');
    const std::optional<std::string_view> typed_ext =
        dot == std::string::npos ? std::nullopt
                                 : std::optional(std::string_view(typed).substr(dot + 1));
    std::string new_name, stem;
    // For a song stored as "a.mp3", "New.MP3" is taken as typed, "New.wav" is refused, and "Mr.
    // Brightside" becomes "Mr. Brightside.mp3", since the text after its dot doesn't look like an
    // extension. Without an old extension the typed name stands as it is.
    if (typed_ext && ascii_iequals(*typed_ext, old_ext)) {
      new_name = typed;
      stem = typed.substr(0, dot);
    } else if (typed_ext && short_alnum(*typed_ext) && !old_ext.empty()) {
      sql::fail_io(
          fmt::format("Keep the .{} extension \u2014 the file must stay a .{}", old_ext, old_ext));
    } else if (!old_ext.empty()) {
      new_name = fmt::format("{}.{}", typed, old_ext);
      stem = typed;
    } else {
      new_name = typed;
      stem = typed;
    }
    if (new_name == row.filename) return row.filename;
    move_and_update(row, root, new_name, stem, [&](const NewPaths& paths) {
      const ParsedSongName parsed = parse(new_name);
      // Artist and title are taken as a pair or not at all, so a name the parser reads only
      // halfway doesn't mix new and old values. The codes come from the parsed name either way.
      const bool take_names =
          !orv::trim_unicode(parsed.artist).empty() && !orv::trim_unicode(parsed.title).empty();
      written_artist = take_names ? parsed.artist : row.artist;
      written_title = take_names ? parsed.title : row.title;
      sql::execute(
          db,
          "UPDATE songs SET filepath = ?, filename = ?, cdg_path = ?, artist = ?, "
          "title = ?, manufacturer_code = ?, disk_number = ?, track_number = ?, "
          "group_key = ?, search_norm = ? WHERE id = ?",
          paths.filepath, new_name, paths.cdg_path, written_artist, written_title,
          parsed.manufacturer_code, parsed.disk_number, parsed.track_number,
          make_group_key(written_artist, written_title),
          normalize_search_text(fmt::format("{} {} {}", written_artist, written_title, new_name)),
          song_id);
    });
    old_artist = row.artist;
    old_title = row.title;
    moved = true;
    return new_name;
  });
  if (!renamed || !moved) return renamed;
  // Two groups may change: the one the song left and the one it joined. Where the names stayed the
  // same, both calls rebuild the same group.
  if (auto r = regroup_key_for_title(db, old_artist, old_title); !r)
    return std::unexpected(r.error());
  if (auto r = regroup_key_for_title(db, written_artist, written_title); !r)
    return std::unexpected(r.error());
  return renamed;
}

}  // namespace orv::catalog
