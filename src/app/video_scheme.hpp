#pragma once
// The karaoke video as the windows load it: the desktop's `kjvideo` scheme and the browser
// bridge's /kjvideo/ path both answer with this handler, over the player's current video.
#include <memory>

#include "shell/desktop/scheme.hpp"

namespace orv::playback {
struct AudioState;
}  // namespace orv::playback

namespace orv::app {

shell::desktop::SchemeHandler video_scheme_handler(std::shared_ptr<playback::AudioState> audio);

}  // namespace orv::app
