#pragma once
// File-system helpers: whole-file rewrites that never leave a torn file, renames that never
// replace a target, and the per-user data folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orv {

// Writes `bytes` to "<path>.tmp" beside `path` (so "session_state.json" goes through
// "session_state.json.tmp"), flushes it to disk, and renames it over `path`. On failure the old
// file is untouched and the temporary file is removed. The error is a human-readable text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);
// Reads a whole regular file. Anything else (a folder, a FIFO, a device) is refused with
// "Not a regular file: {path}" without ever waiting on it (core/regular_file.hpp).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Renames `from` to `to` but fails (errno EEXIST) when `to` exists: renameat2 with
// RENAME_NOREPLACE, or link+unlink where the file system lacks it. Error text names the cause.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);
// The same, answering the system's own error (EEXIST when `to` exists), for callers that show
// the operating system's text.
std::error_code rename_no_replace_code(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Writes `bytes` to a temporary file beside `path` that is created exclusively (it never opens
// a file that is already there), flushes it and renames it over `path`. On failure the old file
// is untouched and the temporary file is removed; the error is the system's.
std::expected<void, std::error_code> replace_file_from_exclusive_temp(
    const std::filesystem::path& path, std::string_view bytes);

// Creates an empty temporary file beside `path` the same exclusive way and answers its name, for
// callers that build the new file through another writer (a database) and rename it over
// `path` themselves.
std::expected<std::filesystem::path, std::error_code> create_exclusive_temp(
    const std::filesystem::path& path);

inline constexpr std::string_view kBundleId = "com.orvella.host";

// The per-user data folder's name: "$XDG_DATA_HOME/com.orvella.host", XDG_DATA_HOME defaulting
// to "$HOME/.local/share" (relative values are ignored). The error says why there is none.
std::expected<std::filesystem::path, std::string> name_data_folder();

// Creates the named folder (mode 0700 for the folder itself; it holds the API keys in the
// database) and answers it. When it has no name or cannot be created, one stderr line says so
// and the answer is none: the files then live in the working directory.
std::optional<std::filesystem::path> settle_data_folder(
    const std::expected<std::filesystem::path, std::string>& named);

}  // namespace orv
