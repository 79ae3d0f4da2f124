/*
 * Lists, saves, loads and deletes named playlists through commands of one shape: read the
 * arguments, check the deck where there is one, build the environment, then do the database work
 * on the blocking pool. Saving answers with an id, and that is what loading and deleting take as
 * playlistId. Loading and deleting answer with null when they succeed.
 */
#include <nlohmann/json.hpp>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/playlists.hpp"

namespace orv::app {

namespace pl = dj::playlists;
using nlohmann::ordered_json;

namespace {

// The braces take the error text when a task fails outside the errors its handler returns itself.
constexpr const char* kSavedTaskFailed = "Saved playlist task failed: {}";

}  // namespace

void register_saved_playlist_commands(CommandRegistry& registry) {
  registry.task("dj_list_saved_playlists", kSavedTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  // Built before the pool is entered, so the database state's lock is taken and
                  // released here and the work needs only the copied path.
                  auto env = playlist_env(c, db, background);
                  return c.blocking([&]() -> Result {
                    auto rows = pl::list_saved_playlists(env);
                    if (!rows) return std::unexpected(rows.error());
                    // An explicit array, so that having no saved playlists gives [] and not null.
                    ordered_json out = ordered_json::array();
                    for (const auto& row : *rows) out.push_back(row);
                    return out;
                  });
                });

  registry.task("dj_save_playlist_as", kSavedTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  const auto name = c.arg<std::string>("name");
                  // Same order as for the deck commands: the index is refused before the database
                  // state is touched. The check is written out because the helper that does it
                  // there is local to playlists.cpp.
                  if (auto ok = pl::check_deck(deck); !ok) return std::unexpected(ok.error());
                  auto env = playlist_env(c, db, background);
                  return c.blocking([&]() -> Result {
                    auto id = pl::save_playlist_as(env, deck, name);
                    if (!id) return std::unexpected(id.error());
                    return ordered_json(*id);
                  });
                });

  registry.task("dj_load_saved_playlist", kSavedTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  const auto id = c.arg<std::int64_t>("playlistId");
                  if (auto ok = pl::check_deck(deck); !ok) return std::unexpected(ok.error());
                  auto env = playlist_env(c, db, background);
                  // Borrows env, deck and id from the handler's frame, which has to stay in place
                  // until the work is done.
                  return c.blocking([&]() -> Result {
                    if (auto r = pl::load_saved_playlist(env, deck, id); !r)
                      return std::unexpected(r.error());
                    return nullptr;
                  });
                });

  // Works on a saved list alone, so there is no deck argument to check.
  registry.task("dj_delete_saved_playlist", kSavedTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto id = c.arg<std::int64_t>("playlistId");
                  auto env = playlist_env(c, db, background);
                  return c.blocking([&]() -> Result {
                    if (auto r = pl::delete_saved_playlist(env, id); !r)
                      return std::unexpected(r.error());
                    return nullptr;
                  });
                });
}

}  // namespace orv::app
