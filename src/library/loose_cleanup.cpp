/*
 * Turns loose MP3s into zip songs or sets them aside in two passes: a walk that only collects
 * paths, then a loop that decides and acts file by file. The loop looks for a companion, then for
 * a zip already holding the name, and packs only when both answers allow it. Each MP3 ends in
 * exactly one of the report's three lists. A dry run takes the same branches but stops short of
 * changing files, so it cannot foresee a move or a packing that fails.
 */
#include "library/loose_cleanup.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "library/dir_walk.hpp"
#include "library/library_paths.hpp"
#include "library/quarantine.hpp"
#include "zip/zip_writer.hpp"

namespace orv::library {
namespace {

// Does not follow a link, so a dangling link still counts as a name that is taken. A status that
// cannot be read counts as absent.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Tries three spellings in this order and takes the first that exists; "Song.cDG" would not be
// found. Links are followed here, unlike in exists_at, because the companion's bytes have to be
// readable: a dangling link is no companion.
std::optional<fs::path> cdg_beside(const fs::path& mp3) {
  for (const char* ext : {"cdg", "CDG", "Cdg"}) {
    fs::path candidate = with_extension(mp3, ext);
    std::error_code ec;
    if (fs::exists(fs::status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

// Packs the pair under "{stem}.zip" (written as "{stem}.zip.tmp" first, a file created afresh
// that is removed again when anything fails), then sets the originals aside.
std::expected<void, std::string> pack_pair(const fs::path& library, const fs::path& mp3,
                                           const fs::path& cdg, const fs::path& zip,
                                           const fs::path& originals, SysTime now) {
  const fs::path tmp = with_extension(zip, "zip.tmp");
  std::vector<zip::ZipInput> members;
  // Both files are held in memory whole. Each member is named by its bare file name, so the pair
  // sits at the top level of the zip whatever folder it came from.
  for (const fs::path* src : {&mp3, &cdg}) {
    auto bytes = read_file(*src);
    if (!bytes) return std::unexpected(bytes.error());
    members.push_back(zip::ZipInput{path_text(src->filename()), std::move(*bytes)});
  }
  if (auto w = zip::write_zip_file(tmp, members, now); !w) return w;
  // The contents are in the zip by now; dropping them here frees the memory before the moves.
  members.clear();
  // Never over a zip that appeared meanwhile.
  if (auto r = rename_no_replace(tmp, zip); !r) {
    ::unlink(tmp.c_str());
    return std::unexpected(r.error());
  }
  // The originals leave the library only once the zip stands under its final name, so a failure up
  // to this point leaves both where they were.
  for (const fs::path* src : {&mp3, &cdg}) {
    if (auto m = move_into_quarantine(*src, library, originals); !m) {
      return std::unexpected(m.error());
    }
  }
  return {};
}

}  // namespace

nlohmann::ordered_json cleanup_report_json(const CleanupReport& r, const fs::path& library) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["zipped"] = r.zipped;
  j["moved"] = r.moved;
  j["skipped"] = r.skipped;
  j["moved_dir"] = r.moved_dir;
  j["dry_run"] = r.dry_run;
  j["library_path"] = path_text(library);
  return j;
}

std::expected<CleanupReport, std::string> cleanup_loose_files(const fs::path& library, bool dry_run,
                                                              const Clock& clock) {
  std::error_code ec;
  if (!fs::is_directory(library, ec)) {
    return std::unexpected("Library path is not a directory: " + echoed(path_text(library)));
  }
  const fs::path no_cdg = quarantine_folder(library, "no-cdg");
  const fs::path originals = quarantine_folder(library, "zipped-originals");
  CleanupReport report;
  report.moved_dir = path_text(no_cdg);
  report.dry_run = dry_run;

  // The moves and new zips change the tree, so they wait until the walk is over.
  std::vector<fs::path> mp3s;
  walk_tree(
      library,
      [&](const WalkEntry& e) {
        if (e.type != EntryType::File || lower_extension(e.path) != "mp3") return;
        if (in_own_quarantine(library, e.path)) return;
        mp3s.push_back(e.path);
      },
      [](const WalkError&) {});

  for (const auto& mp3 : mp3s) {
    const std::string rel = relative_library_path(library, mp3);
    const auto cdg = cdg_beside(mp3);
    if (!cdg) {
      if (!dry_run) {
        if (auto m = move_into_quarantine(mp3, library, no_cdg); !m) {
          report.skipped.push_back(rel + " — move failed: " + m.error());
          continue;
        }
      }
      report.moved.push_back(rel);
      continue;
    }
    const fs::path zip = with_extension(mp3, "zip");
    // Checked before the dry-run test so that a dry run reports the clash too. A zip that turns up
    // after this check is caught by the rename in pack_pair.
    if (exists_at(zip)) {
      report.skipped.push_back(rel + " — \"" + relative_library_path(library, zip) +
                               "\" already exists");
      continue;
    }
    if (dry_run) {
      report.zipped.push_back(rel);
      continue;
    }
    if (auto packed = pack_pair(library, mp3, *cdg, zip, originals, clock.now())) {
      report.zipped.push_back(rel);
    } else {
      report.skipped.push_back(rel + " — zip failed: " + packed.error());
    }
  }
  return report;
}

}  // namespace orv::library
