#include "catalog/song_rows.hpp"

#include <functional>

#include "catalog/whole_table_reads.hpp"
#include "core/text.hpp"

namespace orv::catalog {
namespace {

using namespace table_reads;

// Sizes by path in one open-addressed table. The scan looks up every file of the library in it;
// a node per path cost an allocation per song and a cache miss per probe, and fresh memory is
// itself slow to touch on a virtual machine, so the table is kept small.
class SizeTable {
 public:
  // Paths must be distinct.
  void add(std::string_view path, std::int64_t size) { entries_.push_back(Entry{path, size}); }

  // After the last add.
  void index() {
    std::size_t capacity = 16;
    while (capacity < 2 * entries_.size()) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      const std::uint64_t hash = hash_of(entries_[k].path);
      std::size_t i = hash & (capacity - 1);
      while (slots_[i] != kEmpty) i = (i + 1) & (capacity - 1);
      slots_[i] = (hash & kTagMask) | k;
    }
  }

  const std::int64_t* find(std::string_view path) const {
    const std::uint64_t hash = hash_of(path);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i] != kEmpty; i = (i + 1) & mask) {
      if ((slots_[i] & kTagMask) != (hash & kTagMask)) continue;
      const Entry& e = entries_[slots_[i] & kIndexMask];
      if (e.path == path) return &e.size;
    }
    return nullptr;
  }
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string_view> paths() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (std::size_t k = 0; k < entries_.size(); ++k) out.push_back(entries_[k].path);
    return out;
  }

 private:
  struct Entry {
    std::string_view path;
    std::int64_t size = 0;
  };
  // A slot holds the entry's index in its low 32 bits and the high half of its hash above them.
  static constexpr std::uint64_t kIndexMask = 0xffffffffULL;
  static constexpr std::uint64_t kTagMask = ~kIndexMask;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  static std::uint64_t hash_of(std::string_view path) {
    return std::hash<std::string_view>{}(path);
  }

  Chunked<Entry> entries_;
  std::vector<std::uint64_t> slots_;
};

}  // namespace

// The scan's read of the songs: the rows for the regrouping, whose paths the sizes point into.
struct SongRows::Impl {
  std::unique_ptr<RegroupRows> rows = std::make_unique<RegroupRows>();
  SizeTable sizes;
};

SongRows::SongRows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SongRows::SongRows(SongRows&&) noexcept = default;
SongRows& SongRows::operator=(SongRows&&) noexcept = default;
SongRows::~SongRows() = default;

std::optional<SongRows> SongRows::load(Connection& db) {
  auto impl = std::make_unique<Impl>();
  {
    RawRows rows(db, kSongsWithSizesSql);
    while (rows.next()) {
      std::string_view path;
      std::int64_t size = 0;
      if (!rows.text(5, path) || !orv::is_valid_utf8(path) ||
          !rows.integer(kSongRowColumns, size) || !impl->rows->add_song(rows)) {
        return std::nullopt;
      }
      impl->sizes.add(impl->rows->last_path(), size);
    }
  }
  impl->sizes.index();  // paths are unique in the table

  return SongRows(std::move(impl));
}

const std::int64_t* SongRows::size_of(std::string_view filepath) const {
  return impl_->sizes.find(filepath);
}

std::size_t SongRows::size() const {
  return impl_->sizes.size();
}

std::vector<std::string_view> SongRows::paths() const {
  return impl_->sizes.paths();
}

std::unique_ptr<RegroupRows> SongRows::take_regroup_rows() {
  return std::move(impl_->rows);
}

}  // namespace orv::catalog
