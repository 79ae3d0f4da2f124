/*
 * Stamps each listed file with its size and modification time, looks in the catalog for an
 * analysis under that stamp, and queues the file when none is found.
 */
#include "dj/playlists/analysis_queue.hpp"

#include <sys/stat.h>

#include "catalog/dj_stores.hpp"
#include "catalog/init.hpp"

namespace orv::dj::playlists {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0};
}

void queue_unanalysed_tracks(DjBackground* background, const std::filesystem::path& db_path,
                             const std::vector<std::string>& filepaths) {
  if (background == nullptr || filepaths.empty()) return;
  auto db = catalog::open_catalog_db(db_path);
  if (!db) return;
  for (const auto& path : filepaths) {
    const auto stamp = file_stamp(path);
    if (!stamp) continue;
    auto cached = catalog::load_track_analysis(*db, path, stamp->size, stamp->mtime);
    // The first test is for the lookup's success, the second for a stored result, so a failed
    // lookup queues the file too.
    if (cached && *cached) continue;
    background->queue_analysis(db_path, path);
  }
}

}  // namespace orv::dj::playlists
