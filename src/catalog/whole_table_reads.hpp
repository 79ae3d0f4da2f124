#pragma once
// What the passes that read every song and version row share: the columns they read, and
// storage for a few hundred thousand rows that never moves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "catalog/raw_rows.hpp"

namespace orv::catalog::table_reads {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The song columns the pass reads, in this order; the scan's read adds the file size after them.
inline constexpr const char* kSongsSql =
    "SELECT id, manufacturer_code, disk_number, track_number, filename, filepath, group_key, "
    "version_group_id, is_default_version, is_manual_default FROM songs ORDER BY id";
inline constexpr const char* kSongsWithSizesSql =
    "SELECT id, manufacturer_code, disk_number, track_number, filename, filepath, group_key, "
    "version_group_id, is_default_version, is_manual_default, file_size FROM songs ORDER BY id";
inline constexpr int kSongRowColumns = 10;
inline constexpr const char* kVersionsSql =
    "SELECT id, version_group_id, song_id, manufacturer_code, disk_number, track_number, "
    "filename, filepath, is_default FROM song_versions ORDER BY id";
inline constexpr int kVersionColumns = 9;

// A growing array that never moves what it holds. The pass keeps a few hundred thousand rows;
// regrowing one buffer would copy them and touch twice the memory.
template <typename T>
class Chunked {
 public:
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
  T& back() { return (*this)[size_ - 1]; }
  // Forgets what it holds and keeps its blocks for what comes next.
  void clear() { size_ = 0; }
  void push_back(const T& value) {
    if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique<T[]>(kBlock));
    (*this)[size_++] = value;
  }

 private:
  static constexpr std::size_t kShift = 12;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlock - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// Text of the loaded rows, in blocks that never move.
struct Span {
  std::uint32_t block = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

class Arena {
 public:
  Span add(std::string_view text) {
    if (blocks_.empty() || blocks_.back().size - used_ < text.size()) {
      const std::size_t size = std::max(kBlock, text.size());
      blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
      used_ = 0;
    }
    Block& b = blocks_.back();
    if (!text.empty()) std::memcpy(b.data.get() + used_, text.data(), text.size());
    const Span s{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(used_),
                 static_cast<std::uint32_t>(text.size())};
    used_ += text.size();
    return s;
  }
  std::string_view view(Span s) const {
    return std::string_view(blocks_[s.block].data.get() + s.offset, s.size);
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size;
  };
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<Block> blocks_;
  std::size_t used_ = 0;
};

}  // namespace orv::catalog::table_reads
