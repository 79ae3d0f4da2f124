#pragma once
// Backups damaged the ways a copied or tampered folder can be, each with the manifest's digest
// and size made to match again, so that only the deeper checks can tell.
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "backup/backup_format.hpp"
#include "catalog/connection.hpp"

namespace orv::backup::damage {

namespace fs = std::filesystem;

inline std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void set_digest(const fs::path& backup, const std::string& name, const std::string& bytes) {
  auto m = json::read<BackupManifest>(bytes_of(backup / kManifestName));
  if (!m) throw std::runtime_error(m.error().text());
  for (auto& f : m->files)
    if (f.name == name) f = BackupFileEntry{name, digest_of(bytes).sha256, bytes.size()};
  std::ofstream(backup / kManifestName, std::ios::binary | std::ios::trunc)
      << write_backup_manifest(*m);
}

// New bytes for a listed file.
inline void replace_entry(const fs::path& backup, const std::string& name,
                          const std::string& bytes) {
  std::ofstream(backup / name, std::ios::binary | std::ios::trunc) << bytes;
  set_digest(backup, name, bytes);
}

// The listed file becomes a link to `target`, whose content the digest then describes.
inline void link_entry(const fs::path& backup, const std::string& name, const fs::path& target) {
  fs::remove(backup / name);
  fs::create_symlink(target, backup / name);
  set_digest(backup, name, bytes_of(target));
}

// Overwrites the root page of a table other than `songs` with garbage: the copy still opens
// and counts its songs, but other reads of it fail.
inline void damage_catalog_inside(const fs::path& backup) {
  const fs::path db_file = backup / kCatalogName;
  std::int64_t page_size = 0;
  std::int64_t root = 0;
  {
    catalog::Connection db(db_file.string(), SQLite::OPEN_READONLY);
    page_size = db.execAndGet("PRAGMA page_size").getInt64();
    SQLite::Statement st(db,
                         "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND "
                         "tbl_name = 'break_tracks' AND rootpage > 1");
    if (!st.executeStep()) throw std::runtime_error("no table to damage");
    root = st.getColumn(0).getInt64();
  }
  std::string bytes = bytes_of(db_file);
  bytes.replace(static_cast<std::size_t>((root - 1) * page_size), 64, std::string(64, '\xA5'));
  replace_entry(backup, kCatalogName, bytes);
}

// Rewrites every artist key on the root page of the catalog's index on songs(artist): the page
// stays well formed, so the quick check passes, but the index no longer matches its table.
inline void damage_artist_index(const fs::path& db_file) {
  std::int64_t page_size = 0;
  std::int64_t root = 0;
  {
    catalog::Connection db(db_file.string(), SQLite::OPEN_READONLY);
    page_size = db.execAndGet("PRAGMA page_size").getInt64();
    root = db.execAndGet("SELECT rootpage FROM sqlite_schema WHERE name = 'idx_songs_artist'")
               .getInt64();
  }
  std::string bytes = bytes_of(db_file);
  const auto start = static_cast<std::size_t>((root - 1) * page_size);
  const auto end = start + static_cast<std::size_t>(page_size);
  for (auto at = bytes.find("Artist", start); at != std::string::npos && at < end;
       at = bytes.find("Artist", at + 1))
    bytes[at + 5] = 'u';
  std::ofstream(db_file, std::ios::binary | std::ios::trunc) << bytes;
}

// The catalog copy cut to half its size, as an interrupted copy leaves it.
inline void truncate_catalog(const fs::path& backup) {
  const std::string bytes = bytes_of(backup / kCatalogName);
  replace_entry(backup, kCatalogName, bytes.substr(0, bytes.size() / 2));
}

}  // namespace orv::backup::damage
