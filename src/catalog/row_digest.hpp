#pragma once
// A SHA-256 digest of values read from the catalog, each with its storage type, so that two
// reads give the same digest exactly when they read the same values in the same order. Used to
// tell that the tables a whole pass reads are as they were when it last ran.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/raw_rows.hpp"

struct evp_md_ctx_st;

namespace orv::catalog {

class RowDigest {
 public:
  RowDigest();
  ~RowDigest();
  RowDigest(const RowDigest&) = delete;
  RowDigest& operator=(const RowDigest&) = delete;

  // Columns first .. first + count - 1 of the current row, each read as what it holds: a read
  // as text would convert a number or a blob in place and change what later reads see.
  void add_columns(const RawRows& rows, int first, int count) {
    for (int c = first; c < first + count; ++c) add_value(rows, c);
  }
  void add_integer(std::int64_t value) {
    reserve(1 + sizeof value);
    buffer_[used_++] = SQLITE_INTEGER;
    std::memcpy(buffer_.get() + used_, &value, sizeof value);
    used_ += sizeof value;
  }
  void add_real(double value) {
    reserve(1 + sizeof value);
    buffer_[used_++] = SQLITE_FLOAT;
    std::memcpy(buffer_.get() + used_, &value, sizeof value);
    used_ += sizeof value;
  }
  void add_text(std::string_view text) { add_bytes(SQLITE_TEXT, text); }
  void add_blob(std::string_view bytes) { add_bytes(SQLITE_BLOB, bytes); }
  void add_null() {
    reserve(1);
    buffer_[used_++] = SQLITE_NULL;
  }
  // The digest in lower-case hex; the object takes nothing more afterwards.
  std::string finish();

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;

  void add_value(const RawRows& rows, int column) {
    const int type = rows.type(column);
    if (type == SQLITE_INTEGER) {
      std::int64_t value = 0;
      rows.integer(column, value);
      add_integer(value);
    } else if (type == SQLITE_FLOAT) {
      add_real(rows.real(column));
    } else if (type == SQLITE_BLOB) {
      add_blob(rows.blob(column));
    } else if (type == SQLITE_TEXT) {
      add_text(rows.bytes(column));
    } else {
      add_null();
    }
  }
  void add_bytes(unsigned char type, std::string_view bytes);
  // Room for `size` more bytes in the buffer.
  void reserve(std::size_t size) {
    if (used_ + size > kBufferSize) flush();
  }
  void flush();

  evp_md_ctx_st* ctx_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace orv::catalog
