/*
 * Turns a CatalogError into display text by putting a fixed prefix for its kind before the
 * unchanged message.
 */
#include "catalog/error.hpp"

namespace orv::catalog {

std::string display(const CatalogError& error) {
  // Stays empty for a value outside the listed kinds, leaving just the message.
  std::string_view prefix;
  switch (error.kind) {
    case CatalogErrorKind::Io:
      prefix = "I/O error: ";
      break;
    case CatalogErrorKind::Database:
      prefix = "Database error: ";
      break;
    case CatalogErrorKind::Walk:
      prefix = "Directory walk error: ";
      break;
    case CatalogErrorKind::Zip:
      prefix = "ZIP error: ";
      break;
    case CatalogErrorKind::NotInitialized:
      prefix = "Not initialized: ";
      break;
  }
  std::string out(prefix);
  out += error.message;
  return out;
}

}  // namespace orv::catalog
