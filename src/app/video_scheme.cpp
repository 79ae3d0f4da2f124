/*
 * Answers a video request by copying the current video's path, letting answer_video_request choose
 * status, headers and file range, and converting the result to the desktop's response. The handler
 * shares ownership of the audio state, which therefore lives at least as long as the handler.
 */
#include "app/video_scheme.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "playback/audio_state.hpp"
#include "playback/video_response.hpp"

namespace orv::app {

shell::desktop::SchemeHandler video_scheme_handler(std::shared_ptr<playback::AudioState> audio) {
  namespace desktop = shell::desktop;
  return [audio = std::move(audio)](const desktop::SchemeRequest& request) {
    // Copied under its lock; the file is opened with no lock held.
    const std::optional<std::string> current = audio->current_video.lock()->path;
    std::optional<std::string> range;
    if (const std::string* header = request.header("range")) range = *header;
    std::optional<std::filesystem::path> file;
    // With no current video the file stays empty, and answer_video_request still decides the
    // answer.
    if (current) file = *current;
    playback::VideoResponse answer = playback::answer_video_request(request.path, range, file);
    desktop::SchemeResponse out;
    out.status = answer.status;
    out.headers = std::move(answer.headers);
    // A body is passed on as path, offset and length, so no video bytes are read into memory here.
    if (answer.body) {
      out.body = desktop::FileSegment{answer.body->path, answer.body->offset, answer.body->length};
    } else {
      out.body = std::string();
    }
    return out;
  };
}

}  // namespace orv::app
