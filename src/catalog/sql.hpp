#pragma once
// Helpers for the catalog's own statements. Inside the catalog, database failures travel as
// exceptions; every public operation catches them at its boundary with `catching`, so callers
// only ever see std::expected.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "catalog/error.hpp"

namespace orv::catalog::sql {

// A catalog failure raised inside an operation (a wrong column type, a rule refused).
class Failure : public std::runtime_error {
 public:
  explicit Failure(CatalogError error)
      : std::runtime_error(error.message), error_(std::move(error)) {}
  const CatalogError& error() const { return error_; }

 private:
  CatalogError error_;
};

[[noreturn]] inline void fail_db(std::string message) {
  throw Failure(CatalogError::database(std::move(message)));
}
[[noreturn]] inline void fail_io(std::string message) {
  throw Failure(CatalogError::io(std::move(message)));
}

// Runs `f` and turns whatever it throws into a CatalogError.
template <typename F>
auto catching(F&& f) -> std::expected<std::invoke_result_t<F>, CatalogError> {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const Failure& e) {
    return std::unexpected(e.error());
  } catch (const SQLite::Exception& e) {
    return std::unexpected(CatalogError::database(e.what()));
  } catch (const std::filesystem::filesystem_error& e) {
    return std::unexpected(CatalogError::io(e.code().message()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(CatalogError::database("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(CatalogError::io(e.what()));
  }
}

// Unwraps a nested catalog result inside `catching`.
template <typename T>
T take(std::expected<T, CatalogError> r) {
  if (!r) throw Failure(std::move(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline void rollback_quietly(SQLite::Database& db) noexcept {
  db.tryExec("ROLLBACK");
}

// "BEGIN" ... "COMMIT"; on any failure "ROLLBACK" (ignored) and the first error goes on.
template <typename F>
auto transaction(SQLite::Database& db, F&& f, const char* begin = "BEGIN") {
  db.exec(begin);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      db.exec("COMMIT");
    } else {
      auto r = f();
      db.exec("COMMIT");
      return r;
    }
  } catch (...) {
    rollback_quietly(db);
    throw;
  }
}

// Binding: text by copy, optional text as NULL when absent.
inline void bind(SQLite::Statement& st, int index, std::string_view v) {
  st.bind(index, std::string(v));
}
inline void bind(SQLite::Statement& st, int index, const std::string& v) {
  st.bind(index, v);
}
inline void bind(SQLite::Statement& st, int index, const char* v) {
  st.bind(index, v);
}
inline void bind(SQLite::Statement& st, int index, std::int64_t v) {
  st.bind(index, v);
}
inline void bind(SQLite::Statement& st, int index, int v) {
  st.bind(index, v);
}
inline void bind(SQLite::Statement& st, int index, double v) {
  st.bind(index, v);
}
inline void bind(SQLite::Statement& st, int index, const std::optional<std::string>& v) {
  if (v) {
    st.bind(index, *v);
  } else {
    st.bind(index);
  }
}
inline void bind(SQLite::Statement& st, int index, const std::optional<double>& v) {
  if (v) {
    st.bind(index, *v);
  } else {
    st.bind(index);
  }
}
inline void bind(SQLite::Statement& st, int index, std::nullptr_t) {
  st.bind(index);
}

template <typename... Args>
void bind_all(SQLite::Statement& st, const Args&... args) {
  int index = 0;
  (bind(st, ++index, args), ...);
}

// Strict column reads: the stored type must fit, else the read fails with a database error.
std::int64_t get_int(SQLite::Statement& st, int index);
std::optional<std::int64_t> get_opt_int(SQLite::Statement& st, int index);
std::int32_t get_int32(SQLite::Statement& st, int index);
std::optional<std::int32_t> get_opt_int32(SQLite::Statement& st, int index);
double get_real(SQLite::Statement& st, int index);  // integer or real
std::optional<double> get_opt_real(SQLite::Statement& st, int index);
std::string get_text(SQLite::Statement& st, int index);  // text in valid UTF-8
std::optional<std::string> get_opt_text(SQLite::Statement& st, int index);
std::vector<std::uint8_t> get_blob(SQLite::Statement& st, int index);

// One-shot statements.
template <typename... Args>
int execute(SQLite::Database& db, const char* query, const Args&... args) {
  SQLite::Statement st(db, query);
  bind_all(st, args...);
  return st.exec();
}

// The first row's first column as an integer; no row is "Query returned no rows".
template <typename... Args>
std::int64_t query_int(SQLite::Database& db, const char* query, const Args&... args) {
  SQLite::Statement st(db, query);
  bind_all(st, args...);
  if (!st.executeStep()) fail_db(std::string(kNoRows));
  return get_int(st, 0);
}

// Every row's first column as text.
template <typename... Args>
std::vector<std::string> query_texts(SQLite::Database& db, const char* query, const Args&... args) {
  SQLite::Statement st(db, query);
  bind_all(st, args...);
  std::vector<std::string> out;
  while (st.executeStep()) out.push_back(get_text(st, 0));
  return out;
}

}  // namespace orv::catalog::sql
