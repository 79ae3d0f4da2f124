/*
 * Turns a ZipError into its display text, with the wording chosen by kind.
 */
#include "zip/zip_error.hpp"

#include <fmt/format.h>

namespace orv::zip {

std::string display(const ZipError& error) {
  switch (error.kind) {
    case ZipErrorKind::Io:
      return error.detail;
    case ZipErrorKind::InvalidArchive:
      return "invalid Zip archive: " + error.detail;
    case ZipErrorKind::UnsupportedArchive:
      return "unsupported Zip archive: " + error.detail;
    case ZipErrorKind::FileNotFound:
      return "specified file not found in archive";
    case ZipErrorKind::TooLarge:
      return fmt::format("ZIP entry '{}' too large: {} bytes (limit {} bytes)", error.detail,
                         error.size, error.limit);
  }
  // Reached only by a kind without a case above; the switch covers each current enumerator, so a
  // newly added one would show its bare detail.
  return error.detail;
}

}  // namespace orv::zip
