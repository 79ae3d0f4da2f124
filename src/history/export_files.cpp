/*
 * Derives the four protected paths from the database path alone and compares the destination with
 * each one, first by resolved path and then by file identity. The check and the write are separate
 * calls: write_export_text does no check itself, so a caller has to run check_export_destination
 * first.
 */
#include "history/export_files.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "core/files.hpp"

namespace orv::history {

namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kSessionFileName = "session_state.json";

fs::path resolved(const fs::path& p) {
  // weakly_canonical follows links in the part of the path that exists and keeps the missing rest,
  // so a destination not yet created can still be compared.
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (resolved(a) == resolved(b)) return true;
  // A second name for the same file (a hard link) is caught by identity.
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::expected<void, std::string> check_export_destination(const fs::path& db_path,
                                                          const fs::path& dest) {
  fs::path wal = db_path, shm = db_path;
  wal += "-wal";
  shm += "-shm";
  const std::array<fs::path, 4> own{db_path, wal, shm, db_path.parent_path() / kSessionFileName};
  for (const auto& file : own)
    if (same_file(dest, file))
      return std::unexpected(fmt::format(fmt::runtime(kOwnDataRefusal), dest.string()));
  return {};
}

std::expected<void, std::string> write_export_text(const fs::path& dest, std::string_view text) {
  if (auto written = replace_file_from_exclusive_temp(dest, text); !written)
    return std::unexpected(written.error().message());
  return {};
}

}  // namespace orv::history
