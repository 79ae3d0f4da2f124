#pragma once
// The karaoke video as the windows load it: the desktop's `kjvideo` scheme and the browser
// bridge's /kjvideo/ path both answer with this handler, over the current video of the player.
#include <memory>

#include "playback/audio_state.hpp"
#include "shell/desktop/scheme.hpp"

namespace orv::app {

shell::desktop::SchemeHandler video_scheme_handler(std::shared_ptr<playback::AudioState> audio);

}  // namespace orv::app
