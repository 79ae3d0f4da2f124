/*
 * Prepares one statement, steps it row by row and finalizes it on destruction, throwing when
 * prepare, bind or step fails; parameters must be bound before the first step.
 */
#include "catalog/raw_rows.hpp"

#include <SQLiteCpp/Exception.h>

namespace orv::catalog {

RawRows::RawRows(Connection& db, const char* query) : db_(db.getHandle()) {
  const int rc = sqlite3_prepare_v2(db_, query, -1, &st_, nullptr);
  if (rc != SQLITE_OK) {
    // A throwing constructor never reaches the destructor, so the handle is released here;
    // finalizing null does nothing.
    sqlite3_finalize(st_);
    throw SQLite::Exception(db_, rc);
  }
}

RawRows::~RawRows() {
  sqlite3_finalize(st_);
}

void RawRows::bind_text(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
}

bool RawRows::next() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(db_, rc);
}

}  // namespace orv::catalog
