// The automix commands: planning the break playlist (with one level of undo), starting,
// stopping, skipping and choosing the next track of a set, and break music between singers.
#include "app/commands/dj_parts.hpp"
#include "app/dj/automix_host.hpp"
#include "app/dj/automix_plan.hpp"
#include "app/dj/break_music.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/track_info.hpp"
#include "app/player_channel.hpp"
#include "dj/automix/seed.hpp"
#include "dj/playlists/deck_playlists.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

// Shared by the commands that answer with a plan: planning, both ways of starting, and resuming.
// The plan is taken by value so that a refusal's text can be moved out instead of copied.
Result plan_answer(std::expected<AutomixPlan, std::string> plan) {
  if (!plan) return std::unexpected(std::move(plan.error()));
  return serialize_automix_plan(*plan);
}

// The counterpart of plan_answer for the break music commands, whose text goes out as a JSON
// string; an error stays an error and is never sent as text.
Result text_answer(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return ordered_json(std::move(*text));
}

// Takes the saved order out of the state and lays it over the break playlist again. The order is
// used up by a successful undo, so a second undo without a new plan in between answers "Nothing to
// undo".
Result undo_plan(DjHostState& state) {
  // The lock is a temporary that ends with this statement, so it is not held during the reorder
  // below. Taking the value and leaving nullopt in one step means two undo calls at once cannot
  // both get the same order.
  std::optional<std::vector<std::string>> order =
      std::exchange(*state.automix_undo_order.lock(), std::nullopt);
  if (!order) return std::unexpected("Nothing to undo");
  if (auto done = reorder_break_playlist(state, catalog_db_path(state), *order); !done) {
    // The operator may try again: the order goes back unless a newer plan has replaced it.
    auto kept = state.automix_undo_order.lock();
    if (!*kept) *kept = std::move(order);
    return std::unexpected(done.error());
  }
  return nullptr;
}

// Moves one track of the stored playlist to the place right after the one now playing. With A, B,
// C, D stored, B playing and D chosen, the list becomes A, B, D, C. It refuses when automix has no
// current track or when the chosen path is not in the list.
Result set_next(DjHostState& state, const std::string& filepath) {
  const std::optional<std::string> current = automix_current_track_path(state);
  if (!current) return std::unexpected(std::string(kAutomixNotRunning));
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  // Deck 0 is loaded here, saved below and named in the update event; the three must stay the same
  // deck.
  auto rows = catalog::load_deck_playlist(*conn, 0);
  if (!rows) return std::unexpected(rows.error().message);
  // Paths are compared exactly. If a path is listed twice, the first row is the one that moves.
  auto chosen = std::find_if(rows->begin(), rows->end(),
                             [&](const catalog::DeckTrack& r) { return r.filepath == filepath; });
  if (chosen == rows->end()) return std::unexpected("Track is not in the Lullmix playlist");
  // The row is moved out before the erase because erasing invalidates this iterator and the ones
  // after it. For the same reason the playing track is looked up only afterwards, in the shortened
  // list.
  catalog::DeckTrack row = std::move(*chosen);
  rows->erase(chosen);
  auto at = std::find_if(rows->begin(), rows->end(),
                         [&](const catalog::DeckTrack& r) { return r.filepath == *current; });
  // When the playing track is no longer in the list, the chosen one goes to the front: A, B, C
  // with C chosen becomes C, A, B.
  rows->insert(at == rows->end() ? rows->begin() : at + 1, std::move(row));
  // The event follows a successful save only, so listeners are not told of an order that was not
  // stored.
  if (auto saved = catalog::save_deck_playlist(*conn, 0, *rows); !saved) {
    return std::unexpected(saved.error().message);
  }
  dj::playlists::emit_deck_playlist_updated(&state.events(), 0);
  deck_playlist_store(state);
  return nullptr;
}

}  // namespace

void register_automix_commands(CommandRegistry& registry) {
  registry.task("automix_plan", "Automix plan task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto start = c.opt<std::string>("startWith");
                  const auto seed_text = c.opt<std::string>("seed");
                  const auto allow = c.opt<bool>("allowSameArtist");
                  std::optional<std::uint64_t> seed;
                  // The seed arrives as text and is parsed before any blocking work, so a bad one
                  // is refused before anything is planned. Without a seed the planner gets
                  // nullopt.
                  if (seed_text) {
                    seed = dj::parse_seed(*seed_text);
                    if (!seed) return std::unexpected("Invalid seed");
                  }
                  return c.blocking([&]() -> Result {
                    // This tests whether the argument was given, not its value: an explicit false
                    // wins over the stored setting, which is read only when the argument is
                    // absent.
                    const bool same_artist = allow ? *allow : read_allow_same_artist(state.db());
                    return plan_answer(plan_break_playlist(state, catalog_db_path(state), start,
                                                           seed, same_artist));
                  });
                });

  registry.task("automix_undo_plan", "Automix undo task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  return c.blocking([&]() -> Result { return undo_plan(state); });
                });

  registry.immediate("automix_can_undo", {"state"},
                     [](CommandContext&, DjHostState& state) -> Result {
                       // Only looks: the saved order stays in place for automix_undo_plan to take.
                       return ordered_json(state.automix_undo_order.lock()->has_value());
                     });

  registry.task("automix_start", "Automix start task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto start = c.opt<std::string>("startWith");
                  const bool replan = c.opt<bool>("replan").value_or(false);
                  return c.blocking([&]() -> Result {
                    // Cleared ahead of both branches, so neither way of starting leaves an earlier
                    // resume queue behind.
                    state.resume_queue.lock()->reset();
                    // With replan the set is planned again before it starts. Without it, which is
                    // the default, the runner gets the stored playlist's paths as they are.
                    if (replan) return plan_answer(start_automix_with(state, start));
                    auto paths = break_playlist_paths(catalog_db_path(state));
                    if (!paths) return std::unexpected(paths.error());
                    return plan_answer(spawn_automix_runner(state, *paths, start));
                  });
                });

  registry.immediate("automix_stop", {"state"}, [](CommandContext&, DjHostState& state) -> Result {
    stop_automix(state);
    return nullptr;
  });

  registry.immediate(
      "automix_skip_next", {"state"},
      [](CommandContext&, DjHostState& state) -> Result { return unit(automix_skip_next(state)); });

  registry.immediate("automix_panic", {"state"}, [](CommandContext&, DjHostState& state) -> Result {
    return unit(automix_panic(state));
  });

  registry.task("automix_set_next", "Automix set-next task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto filepath = c.arg<std::string>("filepath");
                  return c.blocking([&]() -> Result { return set_next(state, filepath); });
                });
}

void register_lullmix_commands(CommandRegistry& registry) {
  registry.task("lullmix_play", "Break play task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  return c.blocking([&]() -> Result { return text_answer(lullmix_play(state)); });
                });

  registry.task("lullmix_skip", "Break skip task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  return c.blocking([&]() -> Result { return text_answer(lullmix_skip(state)); });
                });

  registry.immediate("lullmix_stop", {"state", "btState"},
                     [](CommandContext&, DjHostState& state, BreakTrackState* settings) -> Result {
                       double secs = 0.0;
                       // These settings come as a pointer because they may be absent; the stop
                       // then gets a crossfade of 0 seconds. Their lock ends with the assignment,
                       // before the music is stopped.
                       if (settings) {
                         secs = settings->lock()->crossfade_secs;
                       }
                       return ordered_json(lullmix_stop(state, secs));
                     });

  registry.task(
      "automix_resume", "Automix resume task failed: {}", {"state"},
      [](CommandContext& c, DjHostState& state) -> Result {
        const auto start = c.opt<std::string>("startWith");
        return c.blocking([&]() -> Result { return plan_answer(automix_resume(state, start)); });
      });
}

}  // namespace orv::app
