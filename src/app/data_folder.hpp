#pragma once
// Where the application keeps its files: the per-user data folder (core/files.hpp), or the
// working directory when there is none, and the files derived from it once at start-up.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/write_destination.hpp"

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

// The program's own files, which no command writes over (core/write_destination.hpp), built once
// at start-up from where the files live: the catalog with its "-wal", "-shm" and "-journal"
// companions, the session file (and the temporary file it is saved through), the stem service's
// upload queue, and everything inside the folders a restore keeps its backups and staged files
// in ("pre-restore", "restore-pending", ".restore-staging"). `shell_files` and `shell_folders`
// are the shell's own, which only the program knows (the single-instance lock and socket, the
// updater's settings and downloads, the window state).
OwnFiles own_data_files(const AppPaths& paths,
                        const std::vector<std::filesystem::path>& shell_files,
                        const std::vector<std::filesystem::path>& shell_folders);

// Makes sure the database file exists and only its owner can read it, before SQLite first
// opens it (SQLite gives its -wal and -shm files the database's mode). A failure is one stderr
// line; start-up goes on.
void secure_database_file(const std::filesystem::path& db_path);

}  // namespace orv::app
