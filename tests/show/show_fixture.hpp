#pragma once
// Small builders for shows and lines, and a temporary folder, shared by the show tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "rotation/line.hpp"
#include "show/show_state.hpp"

namespace orv::show::testing {

// Reproducible ids: U(1), U(2), ...
inline Uuid U(std::uint64_t n) {
  return Uuid::v4_from_bits(0x1111222233334444ull + n, 0x5555666677778888ull + n);
}

inline rotation::LineSong song(std::uint64_t request, std::uint64_t song_id, std::string label) {
  return rotation::LineSong{U(request), U(song_id), std::move(label)};
}

inline rotation::LineEntry entry(std::uint64_t singer, std::string name,
                                 std::vector<rotation::LineSong> pocket = {}) {
  rotation::LineEntry e;
  e.singer = U(singer);
  e.name = std::move(name);
  e.pocket = std::move(pocket);
  return e;
}

// 2026-12-15 03:21:02 UTC plus `extra`.
inline SysTime at(std::chrono::nanoseconds extra = {}) {
  return SysTime{std::chrono::seconds{1797304862}} + extra;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& p, std::string_view text);
std::string read_text(const std::filesystem::path& p);
// File names in the folder, sorted.
std::vector<std::string> list_names(const std::filesystem::path& dir);

}  // namespace orv::show::testing
