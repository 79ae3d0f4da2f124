#pragma once
// The DJ host as deck playlists and track identification see it (dj::DjBackground): the automix
// runner's current track, the analysis queue and worker, and the store of a fresh analysis.
#include <memory>

#include "app/dj/dj_host.hpp"
#include "dj/playlists/dj_background.hpp"

namespace orv::app {

// Holds the host weakly: once the host is gone every step is skipped.
std::shared_ptr<dj::DjBackground> make_dj_host_background(const std::shared_ptr<DjHostState>& host);

}  // namespace orv::app
