// The break-music folder: browsed one folder at a time and searched by artist, title and file
// name, each track with the tempo and key the analysis cache holds. The interface keeps the
// folder and passes it with every call.
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "library/break_library.hpp"

namespace orv::app {

void register_break_music_commands(CommandRegistry& registry) {
  registry.immediate("list_break_track_dir_cmd", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto library_path = c.arg<std::string>("libraryPath");
                       const auto dir_path = c.arg<std::string>("dirPath");
                       return library::list_break_track_dir_cmd(db, library_path, dir_path);
                     });

  registry.immediate("search_break_track_library_cmd", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto library_path = c.arg<std::string>("libraryPath");
                       const auto query = c.arg<std::string>("query");
                       return library::search_break_track_library_cmd(db, library_path, query);
                     });
}

}  // namespace orv::app
