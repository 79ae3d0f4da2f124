#pragma once
// Where the application keeps its files: the per-user data folder, or the working directory
// when there is none, and the files derived from it once at start-up.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::app {

inline constexpr const char* kCatalogFile = "karaoke_catalog.db";
inline constexpr const char* kSessionFile = "session_state.json";
inline constexpr const char* kUploadQueueFile = "nb_upload_queue.json";

// The per-user data folder's name: "$XDG_DATA_HOME/com.orvella.host", XDG_DATA_HOME defaulting
// to "$HOME/.local/share" (relative values are ignored). The error says why there is none.
std::expected<std::filesystem::path, std::string> name_data_folder();

// Creates the named folder (mode 0700 for the folder itself; it holds the API keys in the
// database) and answers it. When it has no name or cannot be created, one stderr line says so
// and the answer is none: the files then live in the working directory.
std::optional<std::filesystem::path> settle_data_folder(
    const std::expected<std::filesystem::path, std::string>& named);

struct AppPaths {
  std::optional<std::filesystem::path> data_dir;  // none: the working-directory fallback
  std::filesystem::path working_dir;
  std::filesystem::path db_path;            // "karaoke_catalog.db" in one or the other
  std::filesystem::path session_path;       // beside the database
  std::filesystem::path upload_queue_path;  // beside the database
};

AppPaths derive_app_paths(const std::optional<std::filesystem::path>& data_dir,
                          const std::filesystem::path& working_dir);

// Makes sure the database file exists and only its owner can read it, before SQLite first
// opens it (SQLite gives its -wal and -shm files the database's mode). A failure is one stderr
// line; start-up goes on.
void secure_database_file(const std::filesystem::path& db_path);

}  // namespace orv::app
