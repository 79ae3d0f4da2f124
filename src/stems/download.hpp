#pragma once
// Bringing a finished job's result home: `nb_cloud_download` saves the track zip into the
// pending folder or the library's stem folder under its track name, records it and has it
// retitled; `nb_cloud_save` writes one result file where the operator chose. Both take only a
// destination the one destination check allows (core/write_destination.hpp, with the program's
// own files in `own`), asked before anything is fetched, and write through a temporary file in
// the destination folder renamed into place, so a failed save leaves what was there before.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"
#include "core/guarded.hpp"
#include "core/stop_flag.hpp"
#include "core/write_destination.hpp"
#include "library/library_setting.hpp"
#include "stems/retitle.hpp"

namespace orv::stems {

inline constexpr std::string_view kNotReady = "Track is not ready to download yet";

// `dest` "pending" saves into the pending folder; anything else (or none) into the library.
// Downloads of one job run one at a time. Answers the saved zip's path. A set `stop` ends the
// download with kStoppedText before anything is saved (for both).
std::expected<std::string, std::string> nb_cloud_download(
    Guarded<catalog::DbState>& db, Guarded<library::LibraryWatcherState>& watcher,
    std::string_view job_id, const std::optional<std::string>& dest, const Spawner& spawn,
    const OwnFiles& own, const StopFlag* stop = nullptr);

// `what`: "zip", "video", "music", "vocals" or "harmony". Answers `dest`.
std::expected<std::string, std::string> nb_cloud_save(Guarded<catalog::DbState>& db,
                                                      std::string_view job_id,
                                                      std::string_view what,
                                                      const std::string& dest, const OwnFiles& own,
                                                      const StopFlag* stop = nullptr);

}  // namespace orv::stems
