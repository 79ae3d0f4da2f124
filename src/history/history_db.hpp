#pragma once
// The connection every history command works on: the application's database file opened
// read-write (created when missing, 5000 ms busy timeout) with the performance history made
// ready, so the table and its gig columns exist and live rows are in local time. Failures are
// the database's own text, which the commands answer unchanged.
#include <expected>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/sql.hpp"

namespace orv::history {

std::expected<catalog::Connection, std::string> open_history_connection(
    const std::filesystem::path& db_path);

// Runs `f` and answers its value, or the text of whatever database failure it raised.
template <typename F>
auto database_call(F&& f) -> std::expected<std::invoke_result_t<F>, std::string> {
  auto r = catalog::sql::catching(std::forward<F>(f));
  if (!r) return std::unexpected(std::move(r.error().message));
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Maps every row of `st` with `read`; a row whose columns do not have the types `read` expects
// is skipped and reading goes on. A failure to step is raised.
template <typename F>
auto read_rows(SQLite::Statement& st, F&& read) {
  std::vector<std::invoke_result_t<F&, SQLite::Statement&>> out;
  while (st.executeStep()) {
    try {
      out.push_back(read(st));
    } catch (const catalog::sql::Failure&) {
      // an unreadable row: left out
    }
  }
  return out;
}

}  // namespace orv::history
