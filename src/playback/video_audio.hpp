#pragma once
// The audio track of a video song (MP4, MKV, AVI), decoded lazily while the song plays.
//
// Open errors (all Playback; the first placeholder is the lower-cased extension):
//   "Unsupported video container/codec in .{} file ({}) — re-encode to MP4 with AAC audio"
//       the container is not recognised, or its audio codec has no decoder here;
//   "Cannot open .{} file: {}"                    any other failure probing or opening the decoder;
//   "No decodable audio track in .{} file"        the file has no audio track;
//   "Audio track in .{} file produced no samples" the first packets decode to nothing.
#include <expected>
#include <memory>
#include <string_view>

#include "playback/decode.hpp"

namespace orv::playback {

std::expected<std::unique_ptr<AudioSource>, AudioError> open_video_audio(SharedBytes bytes,
                                                                         std::string_view ext);

}  // namespace orv::playback
