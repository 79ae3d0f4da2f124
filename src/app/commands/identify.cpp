/*
 * Starts and cancels a background identification run, with one run allowed at a time. A start
 * claims the shared `running` flag, waits for the preparation on the blocking pool, then spawns
 * the job and answers without waiting for it to finish. `StartClaim` carries the flag along that
 * path, while a cancel only sets another flag in the same state.
 */
#include "app/commands/identify.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/identify_job.hpp"

namespace orv::app {

namespace {

constexpr const char* kIdentifyTaskFailed = "Identify task failed: {}";

// Clears `running` when the job it travels with is dropped unrun (the runtime shutting down).
struct StartClaim {
  std::shared_ptr<IdentifyJobState> state;
  bool handed_over = false;
  explicit StartClaim(std::shared_ptr<IdentifyJobState> s) : state(std::move(s)) {}
  // The source gives up its duty along with the state, so only the last holder in a chain of moves
  // can clear `running`.
  StartClaim(StartClaim&& o) noexcept : state(std::move(o.state)), handed_over(o.handed_over) {
    o.handed_over = true;
  }
  ~StartClaim() {
    if (!handed_over && state) state->running = false;
  }
};

}  // namespace

IdentifyCommandOptions identify_options_from_environment() {
  IdentifyCommandOptions o;
  o.services = dj::default_identify_services();
  // An empty variable counts as unset and keeps the built-in origin.
  if (const char* v = std::getenv("ORVELLA_ACOUSTID_URL"); v != nullptr && *v != '\0')
    o.services.acoustid_base_url = v;
  if (const char* v = std::getenv("ORVELLA_MUSICBRAINZ_URL"); v != nullptr && *v != '\0')
    o.services.musicbrainz_base_url = v;
  return o;
}

void register_identify_commands(CommandRegistry& registry, IdentifyCommandOptions options) {
  registry.task(
      "identify_tracks_start", kIdentifyTaskFailed, {"identify", "dbState", "djBackground"},
      [options](CommandContext& c, std::shared_ptr<IdentifyJobState> state, DbStateCell& db,
                DjBackgroundSlot* slot) -> Result {
        // Testing and setting in one atomic step lets only one of two simultaneous starts through.
        if (state->running.exchange(true))
          return std::unexpected(std::string("Track identification is already running"));
        // From here, an early return, such as a failed preparation, clears `running` through this
        // destructor.
        StartClaim claim(state);
        // Reset only after the claim is won, so a refused start can't wipe out a cancel meant for
        // the current run.
        state->cancel = false;
        IdentifyJobEnv env;
        env.db_path = db.lock()->db_path;
        env.events = &c.events();
        if (slot) env.background = *slot->lock();
        env.services = options.services;
        env.waits = options.waits;

        auto prepared = c.blocking([&] { return prepare_identify_job(env.db_path); });
        // The outer result tells whether the blocking call itself worked, the inner one whether
        // the preparation did.
        if (!prepared) return std::unexpected(prepared.error());
        if (!*prepared) return std::unexpected(prepared->error());
        // Counted now because the items are moved into the closure below.
        const auto count = static_cast<std::uint32_t>((*prepared)->items.size());
        c.runtime().spawn_blocking([claim = std::move(claim), env = std::move(env),
                                    job = std::move(**prepared)]() mutable {
          claim.handed_over = true;
          run_identify_job(*claim.state, env, std::move(job.client_key), std::move(job.items));
        });
        return nlohmann::ordered_json(count);
      });

  registry.immediate("identify_tracks_cancel", {"identify"},
                     [](CommandContext&, IdentifyJobState& identify) -> Result {
                       identify.cancel = true;
                       return nullptr;
                     });
}

}  // namespace orv::app
