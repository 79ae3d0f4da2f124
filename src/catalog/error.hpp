#pragma once
// The error of every catalog operation: a kind and the wrapped text. Commands either show the
// whole `display` text or, where they answer with the database's own words, just `message`.
#include <string>
#include <string_view>

namespace orv::catalog {

enum class CatalogErrorKind { Io, Database, Walk, Zip, NotInitialized };

struct CatalogError {
  CatalogErrorKind kind = CatalogErrorKind::Database;
  std::string message;

  static CatalogError io(std::string message) { return {CatalogErrorKind::Io, std::move(message)}; }
  static CatalogError database(std::string message) {
    return {CatalogErrorKind::Database, std::move(message)};
  }

  bool operator==(const CatalogError&) const = default;
};

// What a one-row query says when it finds no row.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// "I/O error: {}", "Database error: {}", "Directory walk error: {}", "ZIP error: {}",
// "Not initialized: {}".
std::string display(const CatalogError& error);

}  // namespace orv::catalog
