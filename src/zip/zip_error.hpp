#pragma once
// Errors of our zip reader. Their display texts are shown to the operator inside the probe's
// problem texts ("zip unreadable: {}", "corrupt entry: {}") and the engine's "ZIP error: {}".
#include <cstdint>
#include <string>

namespace orv::zip {

enum class ZipErrorKind {
  Io,                  // the file could not be read, or a member's data is damaged
  InvalidArchive,      // "invalid Zip archive: {}"
  UnsupportedArchive,  // "unsupported Zip archive: {}" (encryption, methods, multi-disk)
  FileNotFound,        // "specified file not found in archive"
  TooLarge,            // "ZIP entry '{}' too large: {} bytes (limit {} bytes)"
};

struct ZipError {
  ZipErrorKind kind = ZipErrorKind::Io;
  std::string detail;       // the message; for TooLarge the member name
  std::uint64_t size = 0;   // TooLarge: the declared size, or limit + 1 when the data overran
  std::uint64_t limit = 0;  // TooLarge: the cap

  static ZipError io(std::string detail) { return {ZipErrorKind::Io, std::move(detail)}; }
  static ZipError invalid(std::string detail) {
    return {ZipErrorKind::InvalidArchive, std::move(detail)};
  }
  static ZipError unsupported(std::string detail) {
    return {ZipErrorKind::UnsupportedArchive, std::move(detail)};
  }
  static ZipError not_found() { return {ZipErrorKind::FileNotFound, {}}; }
  static ZipError too_large(std::string name, std::uint64_t size, std::uint64_t limit) {
    return {ZipErrorKind::TooLarge, std::move(name), size, limit};
  }

  friend bool operator==(const ZipError&, const ZipError&) = default;
};

std::string display(const ZipError& error);

}  // namespace orv::zip
