#pragma once
// What the library benchmarks' generated trees share: the folder they are made in (a temporary
// one removed at exit, or ORV_BENCH_TREE, kept for later runs), the number of songs
// (ORV_BENCH_SONGS, 100,000 by default), and the songs' karaoke names, every title in three
// brands so that the version groups have work to do.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orv::bench {

inline std::size_t bench_song_count() {
  if (const char* env = std::getenv("ORV_BENCH_SONGS")) return std::stoul(env);
  return 100'000;
}

// An empty file.
inline void touch(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p.string());
  ::close(fd);
}

inline const char* song_brand(std::size_t i) {
  static constexpr const char* kBrands[] = {"SC", "ZM", "CB", "SF", "PHM", "LG"};
  return kBrands[i % std::size(kBrands)];
}

// The file name of song `i` without its extension ("SC1000-1 - Artist 0 - Song Title 0").
inline std::string song_stem(std::size_t i) {
  const std::size_t title = i / 3;
  return std::string(song_brand(i)) + std::to_string(1000 + i / 20) + "-" +
         std::to_string(i % 20 + 1) + " - Artist " + std::to_string(title % 5000) +
         " - Song Title " + std::to_string(title);
}

// The catalog file and the journal files beside it.
inline void remove_catalog(const std::filesystem::path& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
}

class TreeRoot {
 public:
  // `prefix`: the temporary folder's name before its random part.
  explicit TreeRoot(const std::string& prefix) {
    if (const char* dir = std::getenv("ORV_BENCH_TREE")) {
      keep_ = true;
      root_ = dir;
      std::filesystem::create_directories(root_);
    } else {
      std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
      if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
      root_ = tmpl;
    }
  }
  ~TreeRoot() {
    if (keep_) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TreeRoot(const TreeRoot&) = delete;
  TreeRoot& operator=(const TreeRoot&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // Kept for later runs (ORV_BENCH_TREE), so what was made there may be there already.
  bool kept() const { return keep_; }

 private:
  std::filesystem::path root_;
  bool keep_ = false;
};

}  // namespace orv::bench
