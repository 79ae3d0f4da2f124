#include "app/ffmpeg_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

#include "core/log.hpp"

namespace orv::app {

namespace {

// FFmpeg may hand one line over in several calls; the pieces of a thread's line gather here.
thread_local std::string partial_line;
thread_local int print_prefix = 1;

void write_ffmpeg_line(void* avcl, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char piece[1024];
  av_log_format_line2(avcl, level, format, args, piece, sizeof piece, &print_prefix);
  partial_line += piece;
  if (partial_line.empty() || partial_line.back() != '\n') return;
  partial_line.pop_back();
  if (!partial_line.empty()) log_line("ffmpeg", partial_line);
  partial_line.clear();
}

}  // namespace

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(write_ffmpeg_line);
  });
}

}  // namespace orv::app
