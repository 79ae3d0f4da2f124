#pragma once
// The identification commands: identify_tracks_start (a task command: prepares the run on the
// blocking pool, starts the job there and answers the number of files queued) and
// identify_tracks_cancel (immediate: asks a running job to stop before its next file).
#include "app/command_registry.hpp"
#include "dj/identify/lookups.hpp"

namespace orv::app {

struct IdentifyCommandOptions {
  dj::IdentifyServices services;
  dj::IdentifyWaits waits = dj::real_waits();
};

// The built-in services, with ORVELLA_ACOUSTID_URL and ORVELLA_MUSICBRAINZ_URL in the
// environment taking the place of their origins when set (how a test or a staging host points
// the lookups at its own services).
IdentifyCommandOptions identify_options_from_environment();

void register_identify_commands(CommandRegistry& registry, IdentifyCommandOptions options =
                                                               identify_options_from_environment());

}  // namespace orv::app
