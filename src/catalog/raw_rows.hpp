#pragma once
// A forward-only read of raw column values, for the passes that read every row of a table
// (sizes for change detection, the prune, the version regrouping). It skips the per-column
// objects of the statement wrapper and hands out text as views into the current row, valid
// until the next step.
#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "catalog/connection.hpp"

namespace orv::catalog {

class RawRows {
 public:
  RawRows(Connection& db, const char* query);
  ~RawRows();
  RawRows(const RawRows&) = delete;
  RawRows& operator=(const RawRows&) = delete;

  // Binds text to parameter `index` (from 1), copied; a refused bind throws.
  void bind_text(int index, std::string_view text);
  // False after the last row; a failed step throws the database's error.
  bool next();

  int type(int column) const { return sqlite3_column_type(st_, column); }
  // The value when the column holds an integer.
  bool integer(int column, std::int64_t& out) const {
    if (type(column) != SQLITE_INTEGER) return false;
    out = sqlite3_column_int64(st_, column);
    return true;
  }
  // The bytes of a text (or blob) value.
  std::string_view bytes(int column) const {
    const auto* p = sqlite3_column_text(st_, column);
    const int n = sqlite3_column_bytes(st_, column);
    return p == nullptr ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(p), n);
  }
  // The bytes of a blob value, read without converting it to text.
  std::string_view blob(int column) const {
    const auto* p = sqlite3_column_blob(st_, column);
    const int n = sqlite3_column_bytes(st_, column);
    return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
  }
  double real(int column) const { return sqlite3_column_double(st_, column); }
  // The value when the column holds text.
  bool text(int column, std::string_view& out) const {
    if (type(column) != SQLITE_TEXT) return false;
    out = bytes(column);
    return true;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace orv::catalog
