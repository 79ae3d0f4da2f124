#pragma once
// The answer to a window's request for the current karaoke video: the file the playback thread
// marked as current, whole or one byte range of it. A pure function of the request's path, its
// Range header and the current file, so the desktop's `kjvideo` scheme and the browser bridge
// serve the same answers. The body is named, not read: the shell reads that part of the file
// while it sends it, so a long video is never held in memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::playback {

struct VideoBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct VideoResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in this order
  std::optional<VideoBody> body;                             // none: empty
};

// "video/mp4" (mp4, m4v), "video/x-matroska", "video/x-msvideo", "video/webm", else
// "application/octet-stream"; by the extension after the file name's last dot, any case.
std::string video_content_type(const std::filesystem::path& file);

// `path` is the request's path without its query ("/current" is the only one served; trailing
// slashes are ignored); `range` the raw Range header value, if any; `current` the current
// video's file. 404 (no headers) for another path, no current video or a file that cannot be
// opened; 200 with the whole file without a usable range; 206 for a range that fits; 416 for one
// that does not; 500 when the range's start cannot be reached.
VideoResponse answer_video_request(std::string_view path, const std::optional<std::string>& range,
                                   const std::optional<std::filesystem::path>& current);

}  // namespace orv::playback
