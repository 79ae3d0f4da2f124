#pragma once
// The PortAudio host: the devices of PortAudio's default host API (ALSA on Linux), one PortAudio
// callback stream per `OutputStream`, float32 samples.
#include <memory>

#include "playback/output/audio_host.hpp"

namespace orv::playback::output {

// Initialises PortAudio (reference-counted, so several hosts may live at once). Returns null
// when PortAudio cannot be initialised.
std::shared_ptr<AudioHost> make_portaudio_host();

}  // namespace orv::playback::output
