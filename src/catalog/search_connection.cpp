#include "catalog/search_connection.hpp"

#include <sys/stat.h>

#include <optional>

namespace orv::catalog {
namespace {

std::optional<struct stat> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

std::expected<SearchConnection, CatalogError> SearchConnection::open(
    const std::filesystem::path& path) {
  // No memory map: SQLite drops a connection's map whenever another connection has committed,
  // and faulting the pages of a new map in costs more than reading the few pages a search from
  // the kept order needs (a map also made a fresh connection's first search slower).
  auto db = open_connection(path);
  if (!db) return std::unexpected(std::move(db.error()));
  // Taken once the file is open: while it stays open its inode cannot be handed to another file.
  const auto id = file_identity(path);
  return SearchConnection(std::move(*db), path, id ? id->st_dev : 0, id ? id->st_ino : 0);
}

bool SearchConnection::reads(const std::filesystem::path& path) const {
  if (path != path_ || inode_ == 0) return false;
  const auto id = file_identity(path);
  return id && id->st_dev == device_ && id->st_ino == inode_;
}

std::expected<SearchConnection, CatalogError> SearchConnections::take(
    const std::filesystem::path& path) {
  std::vector<SearchConnection> stale;
  {
    std::lock_guard lock(mutex_);
    while (!idle_.empty()) {
      SearchConnection search = std::move(idle_.back());
      idle_.pop_back();
      if (search.reads(path)) return search;
      stale.push_back(std::move(search));
    }
  }
  // Closed here, outside the lock.
  stale.clear();
  return SearchConnection::open(path);
}

void SearchConnections::give_back(SearchConnection search) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kKept) idle_.push_back(std::move(search));
}

}  // namespace orv::catalog
