#pragma once
// FFmpeg's own diagnostics, for the whole process: only errors are kept, each written as one
// "ffmpeg: ..." line through the application's log. Its warnings about damaged media (a
// library has plenty) would otherwise flood the error stream.
namespace orv::app {

// Idempotent; any thread.
void route_ffmpeg_log();

}  // namespace orv::app
