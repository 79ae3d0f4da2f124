/*
 * Reads typed values out of a statement's current row and refuses a value whose stored type does
 * not fit, where SQLite itself would silently convert it. Each refusal goes through fail_db, which
 * throws a Failure, so these readers belong inside `catching`. The optional readers test for NULL
 * first and otherwise apply the same strict rules. Column indexes count from 0 here, while bind
 * positions count from 1.
 */
#include "catalog/sql.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/text.hpp"

namespace orv::catalog::sql {
namespace {

const char* type_name(int type) {
  if (type == SQLite::INTEGER) return "Integer";
  if (type == SQLite::FLOAT) return "Real";
  if (type == SQLite::TEXT) return "Text";
  if (type == SQLite::BLOB) return "Blob";
  return "Null";
}

[[noreturn]] void wrong_type(SQLite::Statement& st, int index, int type) {
  fail_db(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                      st.getColumnName(index)));
}

// The range is tested on the 64-bit value before the cast, which would otherwise change it without
// notice: 2147483647 passes and 2147483648 fails.
std::int32_t narrow(SQLite::Statement& st, int index, std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    fail_db(fmt::format("Integer {} out of range at index {}", v, index));
  (void)st;
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::int64_t get_int(SQLite::Statement& st, int index) {
  SQLite::Column c = st.getColumn(index);
  if (c.getType() != SQLite::INTEGER) wrong_type(st, index, c.getType());
  return c.getInt64();
}

std::optional<std::int64_t> get_opt_int(SQLite::Statement& st, int index) {
  SQLite::Column c = st.getColumn(index);
  if (c.getType() == SQLite::Null) return std::nullopt;
  if (c.getType() != SQLite::INTEGER) wrong_type(st, index, c.getType());
  return c.getInt64();
}

std::int32_t get_int32(SQLite::Statement& st, int index) {
  return narrow(st, index, get_int(st, index));
}

std::optional<std::int32_t> get_opt_int32(SQLite::Statement& st, int index) {
  auto v = get_opt_int(st, index);
  if (!v) return std::nullopt;
  return narrow(st, index, *v);
}

double get_real(SQLite::Statement& st, int index) {
  SQLite::Column c = st.getColumn(index);
  if (c.getType() == SQLite::FLOAT) return c.getDouble();
  // An integer is accepted because a whole number can be stored as one; beyond 2^53 the conversion
  // to double may round.
  if (c.getType() == SQLite::INTEGER) return static_cast<double>(c.getInt64());
  wrong_type(st, index, c.getType());
}

std::optional<double> get_opt_real(SQLite::Statement& st, int index) {
  if (st.getColumn(index).getType() == SQLite::Null) return std::nullopt;
  return get_real(st, index);
}

std::string get_text(SQLite::Statement& st, int index) {
  SQLite::Column c = st.getColumn(index);
  if (c.getType() != SQLite::TEXT) wrong_type(st, index, c.getType());
  // Pointer and byte count are taken together, so text with a NUL byte inside is copied whole
  // instead of ending there.
  std::string s(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes()));
  if (!orv::is_valid_utf8(s))
    fail_db(
        fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, st.getColumnName(index)));
  return s;
}

std::optional<std::string> get_opt_text(SQLite::Statement& st, int index) {
  if (st.getColumn(index).getType() == SQLite::Null) return std::nullopt;
  return get_text(st, index);
}

std::vector<std::uint8_t> get_blob(SQLite::Statement& st, int index) {
  SQLite::Column c = st.getColumn(index);
  if (c.getType() != SQLite::BLOB) wrong_type(st, index, c.getType());
  const auto* p = static_cast<const std::uint8_t*>(c.getBlob());
  // SQLite gives a null pointer for an empty blob; with a length of 0 the range is empty and so is
  // the vector.
  return std::vector<std::uint8_t>(p, p + c.getBytes());
}

}  // namespace orv::catalog::sql
