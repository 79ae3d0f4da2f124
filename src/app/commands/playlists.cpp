/*
 * Turns deck playlist commands into calls on the playlist functions. Each handler reads its
 * arguments, then hands a small closure to a shared helper that checks the deck, builds the
 * environment and runs the closure on the blocking pool. Errors come back as the command's error
 * text; operations with nothing to report answer with null. The environment builder is also used
 * by the saved playlist commands.
 */
#include "app/commands/playlists.hpp"

#include <nlohmann/json.hpp>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "dj/playlists/list_rules.hpp"

namespace orv::app {

namespace pl = dj::playlists;
using nlohmann::ordered_json;

namespace {

constexpr const char* kDeckTaskFailed = "Deck playlist task failed: {}";

// The deck index check comes before any database work; then `work` runs on the blocking pool.
template <typename Work>
Result on_deck(CommandContext& c, DbStateCell& db, DjBackgroundSlot* background, std::uint8_t deck,
               Work&& work) {
  // A bad deck ends the command here, before the database state is locked or a pool thread is
  // taken.
  if (auto ok = pl::check_deck(deck); !ok) return std::unexpected(ok.error());
  auto env = playlist_env(c, db, background);
  // The closure borrows env and work from this frame, so this call must not return before the pool
  // has finished with them.
  return c.blocking([&]() -> Result { return work(env); });
}

// Maps an operation without a result to a command reply: JSON null on success, the error text
// unchanged on failure.
Result null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

}  // namespace

dj::playlists::PlaylistEnv playlist_env(CommandContext& c, DbStateCell& db,
                                        DjBackgroundSlot* background) {
  pl::PlaylistEnv env;
  // The temporary guard is released at the end of this statement, so the lock is not held during
  // the database work that follows.
  env.db_path = db.lock()->db_path;
  // A plain pointer to the context's event sink: the environment must not be kept beyond the
  // command it was built for.
  env.events = &c.events();
  // Without a slot the field keeps its default; with one, its content is copied under the slot's
  // lock.
  if (background) env.background = *background->lock();
  return env;
}

void register_deck_playlist_commands(CommandRegistry& registry, ShuffleSeed seed) {
  registry.task("dj_get_deck_playlist", kDeckTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  return on_deck(c, db, background, deck,
                                 [&](const pl::PlaylistEnv& env) -> Result {
                                   auto rows = pl::get_deck_playlist(env, deck);
                                   if (!rows) return std::unexpected(rows.error());
                                   // Begun as an array, since a default JSON value is null: an
                                   // empty deck must answer [] and not null.
                                   ordered_json out = ordered_json::array();
                                   for (const auto& row : *rows) out.push_back(row);
                                   return out;
                                 });
                });

  registry.task("dj_add_deck_track", kDeckTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  auto track = c.arg<catalog::DeckTrack>("track");
                  // Optional: when the caller gives no position, the empty value is passed on and
                  // add_deck_track settles where the track goes.
                  const auto position = c.opt<std::uint64_t>("position");
                  return on_deck(c, db, background, deck, [&](const pl::PlaylistEnv& env) {
                    // Moves the track out of the handler's own variable, which is sound only as
                    // long as on_deck runs its work once.
                    return null_or_error(pl::add_deck_track(env, deck, std::move(track), position));
                  });
                });

  registry.task("dj_remove_deck_track", kDeckTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  const auto index = c.arg<std::uint64_t>("index");
                  return on_deck(c, db, background, deck, [&](const pl::PlaylistEnv& env) {
                    return null_or_error(pl::remove_deck_track(env, deck, index));
                  });
                });

  registry.task("dj_remove_deck_tracks_by_path", kDeckTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  const auto paths = c.arg<std::vector<std::string>>("filepaths");
                  return on_deck(c, db, background, deck,
                                 [&](const pl::PlaylistEnv& env) -> Result {
                                   auto removed = pl::remove_deck_tracks_by_path(env, deck, paths);
                                   if (!removed) return std::unexpected(removed.error());
                                   // Unlike the other edits, this one answers with the value the
                                   // removal returned instead of null.
                                   return ordered_json(*removed);
                                 });
                });

  registry.task("dj_move_deck_track", kDeckTaskFailed, {"dbState", "djBackground"},
                [](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  const auto from = c.arg<std::uint64_t>("from");
                  const auto to = c.arg<std::uint64_t>("to");
                  return on_deck(c, db, background, deck, [&](const pl::PlaylistEnv& env) {
                    return null_or_error(pl::move_deck_track(env, deck, from, to));
                  });
                });

  // The seed function is copied into the handler, as the parameter ends with the registration
  // call.
  registry.task("dj_shuffle_deck_playlist", kDeckTaskFailed, {"dbState", "djBackground"},
                [seed](CommandContext& c, DbStateCell& db, DjBackgroundSlot* background) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  return on_deck(c, db, background, deck, [&](const pl::PlaylistEnv& env) {
                    // Asked for inside the work, so each shuffle gets a seed of its own and a
                    // refused deck index never draws one. A test that passes a function returning
                    // a constant gets the same seed every time.
                    return null_or_error(pl::shuffle_deck_playlist(env, deck, seed()));
                  });
                });
}

void register_playlist_commands(CommandRegistry& registry) {
  // Leaves the seed at its default, the clock.
  register_deck_playlist_commands(registry);
  register_saved_playlist_commands(registry);
}

}  // namespace orv::app
