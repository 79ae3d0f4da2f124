// Loading tracks onto the decks, and the four hot cues each file keeps.
#include <fmt/format.h>

#include "app/commands/dj_parts.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/track_info.hpp"
#include "app/dj/track_loading.hpp"
#include "catalog/dj_stores.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

// The one shape in which a cue goes to the interface, shared by dj_set_cue and dj_get_cues, so a
// field changed here changes both answers.
ordered_json cue_point(const std::string& filepath, std::int64_t slot, double position,
                       const std::string& label) {
  ordered_json j;
  j["filepath"] = filepath;
  j["slot"] = slot;
  j["position_secs"] = position;
  j["label"] = label;
  return j;
}

// What the deck commands of the cues know of the deck: its file and its position.
struct DeckPlace {
  // Filled from the track's source_key, the value the cue points are stored and looked up under.
  std::string filepath;
  double position_secs = 0.0;
};

// The checks every deck cue command makes, in order.
std::expected<DeckPlace, std::string> deck_place(DjHostState& state, std::uint8_t deck,
                                                 std::uint8_t slot) {
  // Has to come before the snapshot is read: `deck` indexes `snapshot.decks` below, and it arrives
  // as any value from 0 to 255.
  if (deck > 1) return std::unexpected(invalid_deck_text(deck));
  if (slot > 3) return std::unexpected(fmt::format("invalid cue slot: {} (must be 0..=3)", slot));
  auto engine = dj_engine_handle(state);
  if (!engine) return std::unexpected(engine.error());
  // File and position come from one snapshot, so they belong to the same moment. `d` refers into
  // this local copy, and the answer copies what it needs out of it.
  const dj::EngineSnapshot snapshot = dj::engine_read_snapshot(**engine);
  const dj::DeckSnapshot& d = snapshot.decks[deck];
  if (!d.track) return std::unexpected("No track loaded on this deck");
  return DeckPlace{d.track->source_key, d.position_secs};
}

// Holds the catalog's lock just long enough to copy the path. The commands then open a connection
// of their own for the blocking work and do not keep the shared state locked meanwhile.
std::filesystem::path db_path_of(DjHostState& state) {
  return state.db().lock()->db_path;
}

// A deck cue command's arguments, checked, with the deck's place and the catalog file.
struct CueCall {
  // Borrowed from the command's state, not owned; null until cue_call sets it.
  DjHostState* state = nullptr;
  std::uint8_t deck = 0;
  std::uint8_t slot = 0;
  DeckPlace place;
  std::filesystem::path db_path;
};

// Runs before the blocking work is handed over, so a cue is set at the position the deck had when
// the command was handled, not where it has moved to by the time the database is open.
std::expected<CueCall, std::string> cue_call(CommandContext& c, DjHostState& state) {
  CueCall call;
  call.state = &state;
  call.deck = c.arg<std::uint8_t>("deck");
  call.slot = c.arg<std::uint8_t>("slot");
  auto place = deck_place(*call.state, call.deck, call.slot);
  if (!place) return std::unexpected(place.error());
  call.place = std::move(*place);
  call.db_path = db_path_of(*call.state);
  return call;
}

}  // namespace

void register_dj_track_commands(CommandRegistry& registry) {
  registry.task("dj_load_track", "DJ load task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  auto path = c.arg<std::string>("filepath");
                  // Checked before the blocking work starts, so a wrong deck number costs no file
                  // access or analysis.
                  if (deck > 1) return std::unexpected(invalid_deck_text(deck));
                  return c.blocking([&]() -> Result {
                    auto loaded = dj_load_with_analysis(state, deck, std::move(path));
                    if (!loaded) return std::unexpected(loaded.error());
                    return to_json(*loaded);
                  });
                });

  registry.task(
      "dj_set_cue", "DJ cue task failed: {}", {"state"},
      [](CommandContext& c, DjHostState& state) -> Result {
        auto call = cue_call(c, state);
        if (!call) return std::unexpected(call.error());
        const auto slot = call->slot;
        const auto& place = call->place;
        const auto& db_path = call->db_path;
        return c.blocking([&]() -> Result {
          auto conn = open_catalog_connection(db_path);
          if (!conn) return std::unexpected(conn.error());
          // Refuses NaN, infinity and anything below zero, so such a position is not stored for a
          // later jump to seek to; -0.5 is refused, 0.0 is accepted. The check follows the opening
          // of the catalog, so a catalog that cannot be opened is reported first.
          if (!std::isfinite(place.position_secs) || place.position_secs < 0.0) {
            return std::unexpected(fmt::format("invalid cue position: {}",
                                               catalog::format_plain_decimal(place.position_secs)));
          }
          if (auto saved =
                  catalog::save_cue_point(*conn, place.filepath, slot, place.position_secs, "");
              !saved) {
            return std::unexpected(saved.error().message);
          }
          // Built from the values just saved, with the same empty label, so the catalog is not
          // read again for the answer.
          return cue_point(place.filepath, slot, place.position_secs, "");
        });
      });

  // Needs the track on a deck, since the file is taken from there and not from an argument. The
  // answer is that file's path, which tells the interface whose cues changed.
  registry.task("dj_clear_cue", "DJ cue task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  auto call = cue_call(c, state);
                  if (!call) return std::unexpected(call.error());
                  const auto slot = call->slot;
                  const auto& place = call->place;
                  const auto& db_path = call->db_path;
                  return c.blocking([&]() -> Result {
                    auto conn = open_catalog_connection(db_path);
                    if (!conn) return std::unexpected(conn.error());
                    if (auto gone = catalog::delete_cue_point(*conn, place.filepath, slot); !gone) {
                      return std::unexpected(gone.error().message);
                    }
                    return ordered_json(place.filepath);
                  });
                });

  // Looks the cue up on the blocking pool, then posts the seek once the lookup is back. The slot
  // is read from the catalog at each jump, so a cue set just before is found without any copy kept
  // in memory.
  registry.task(
      "dj_jump_cue", "DJ cue task failed: {}", {"state"},
      [](CommandContext& c, DjHostState& state) -> Result {
        auto call = cue_call(c, state);
        if (!call) return std::unexpected(call.error());
        const auto slot = call->slot;
        const auto& place = call->place;
        const auto& db_path = call->db_path;
        auto found = c.blocking([&]() -> std::expected<std::optional<double>, std::string> {
          auto conn = open_catalog_connection(db_path);
          if (!conn) return std::unexpected(conn.error());
          auto cues = catalog::load_cue_points(*conn, place.filepath);
          if (!cues) return std::unexpected(cues.error().message);
          for (const auto& cue : *cues) {
            if (cue.slot == slot) return cue.position_secs;
          }
          // An empty slot is not a failure of the lookup, so it is returned as a value without a
          // position and given its own text below.
          return std::nullopt;
        });
        // Three layers are opened in turn: `found` fails when the task did, `*found` when the
        // catalog did, and `**found` is empty when the slot holds no cue. What is left,
        // `***found`, is the position in seconds. The tests must keep this order, as each one
        // makes the next dereference valid.
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(found->error());
        if (!**found) return std::unexpected("Cue slot is empty");
        return unit(dj_send_deck_command(*call->state, call->deck, dj::cmd::Seek{***found}));
      });

  // Works from a file path and not from a deck, so it needs neither a running engine nor a loaded
  // track. A file for which the catalog returns no cues gives an empty array.
  registry.task("dj_get_cues", "DJ cues task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto filepath = c.arg<std::string>("filepath");
                  const auto db_path = db_path_of(state);
                  return c.blocking([&]() -> Result {
                    auto conn = open_catalog_connection(db_path);
                    if (!conn) return std::unexpected(conn.error());
                    auto cues = catalog::load_cue_points(*conn, filepath);
                    if (!cues) return std::unexpected(cues.error().message);
                    ordered_json out = ordered_json::array();
                    for (const auto& cue : *cues) {
                      out.push_back(cue_point(filepath, cue.slot, cue.position_secs, cue.label));
                    }
                    return out;
                  });
                });
}

}  // namespace orv::app
