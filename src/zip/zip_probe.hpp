#pragma once
// The cheap check of a zipped karaoke song before it is queued or during a library audit: the
// archive opens, every member's local header reads back, and it holds a non-empty MP3 and a
// non-empty CD+G member. Nothing is decompressed.
#include <filesystem>
#include <optional>
#include <string>

namespace orv::zip {

// Nothing when the archive passes; otherwise one problem text, the first that applies:
// "cannot open: {}", "zip unreadable: {}", "corrupt entry: {}",
// "zip has no MP3 audio (or it's empty)", "zip has no CDG lyrics (or it's empty)".
std::optional<std::string> probe_zip_song(const std::filesystem::path& path);

}  // namespace orv::zip
