#pragma once
// Where the application keeps its files: the per-user data folder (core/files.hpp), or the
// working directory when there is none, and the files derived from it once at start-up.
#include <filesystem>
#include <optional>
#include <string>

#include "core/files.hpp"

namespace orv::app {

inline constexpr const char* kCatalogFile = "karaoke_catalog.db";
inline constexpr const char* kSessionFile = "session_state.json";
inline constexpr const char* kUploadQueueFile = "nb_upload_queue.json";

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
