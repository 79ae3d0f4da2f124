#pragma once
// The scan's single read of the songs table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/regroup_pass.hpp"

namespace orv::catalog {

// The songs table as a scan reads it once: every row's file size by path for the change
// detection and, for the version regrouping that follows, the song rows it reads, so that the
// regrouping reads the table no second time (and takes their digest only when it needs it).
class SongRows {
 public:
  // None when a row holds what the in-memory form does not model (a column of an unexpected
  // type, a path that is not UTF-8): the caller reads the sizes as before. Failures throw.
  static std::optional<SongRows> load(Connection& db);
  SongRows(SongRows&&) noexcept;
  SongRows& operator=(SongRows&&) noexcept;
  ~SongRows();

  // The stored size of the song at `filepath`, or null.
  const std::int64_t* size_of(std::string_view filepath) const;
  std::size_t size() const;
  std::vector<std::string_view> paths() const;
  // The song rows for the regrouping, taken once: the sizes still point into them, so the
  // object asks nothing of its sizes afterwards.
  std::unique_ptr<RegroupRows> take_regroup_rows();

 private:
  struct Impl;
  explicit SongRows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::catalog
