#pragma once
// Older installations kept the catalog and the session file in the working directory. At start
// they are moved into the data folder when it has none of its own.
#include <filesystem>

namespace orv::app {

// The catalog moves when "karaoke_catalog.db" in `working_dir` is a regular file and
// `data_dir` has no entry of that name; its "-wal" and "-shm" files follow it, and only it.
// The three belong together (the write-ahead log holds committed changes): when a companion
// cannot follow, the files already moved are put back, so all of them stay in the working
// directory. "session_state.json" moves on its own terms (a regular file here, no entry there).
// Every move and every failure is one stderr line.
void migrate_legacy_files(const std::filesystem::path& working_dir,
                          const std::filesystem::path& data_dir);

}  // namespace orv::app
