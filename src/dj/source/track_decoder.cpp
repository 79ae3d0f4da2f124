#include "dj/source/track_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/text.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace orv::dj {

namespace {

constexpr int kReadBufferSize = 64 * 1024;
constexpr float kFoldGain = 0.70710677f;

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

DecodeError io_error(int err) {
  return {DecodeErrorKind::Io, std::generic_category().message(err)};
}
DecodeError unsupported(std::string text) {
  return {DecodeErrorKind::Unsupported, std::move(text)};
}
DecodeError decode_failed(std::string text) {
  return {DecodeErrorKind::Decode, std::move(text)};
}
DecodeError too_long() {
  return {DecodeErrorKind::TooLong, {}};
}

struct FileSource {
  int fd = -1;
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<FileSource*>(opaque);
  for (;;) {
    const ssize_t n = ::read(src->fd, buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* src = static_cast<FileSource*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(src->fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }
  const off_t r = ::lseek(src->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

struct AvioDeleter {
  void operator()(AVIOContext* ctx) const {
    if (!ctx) return;
    av_freep(&ctx->buffer);
    avio_context_free(&ctx);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// The probe's name hint: the text after the last '.', unless the name is ".." or starts with it.
std::string hint_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return "track." + ext;
}

float sample_at(const AVFrame* f, AVSampleFormat fmt, int ch, int i, int channels) {
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const int plane = planar ? ch : 0;
  const int index = planar ? i : i * channels + ch;
  const std::uint8_t* data = f->extended_data[plane];
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      return (static_cast<float>(data[index]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[index]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(
          static_cast<double>(reinterpret_cast<const std::int32_t*>(data)[index]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(
          static_cast<double>(reinterpret_cast<const std::int64_t*>(data)[index]) /
          9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(data)[index]);
    default:
      return 0.0f;
  }
}

class Decoder {
 public:
  std::expected<DecodedTrack, DecodeError> run(const std::filesystem::path& path);

 private:
  std::expected<void, DecodeError> take_frame(const AVFrame* frame);

  std::vector<float> out_;
  std::vector<float> convert_;  // reused between blocks; grows when a block needs more room
  std::uint32_t rate_ = 0;
  std::size_t limit_samples_ = 0;
};

std::expected<void, DecodeError> Decoder::take_frame(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const int n = frame->nb_samples;
  if (channels <= 0 || n <= 0) return {};
  if (rate_ == 0 && frame->sample_rate > 0) rate_ = static_cast<std::uint32_t>(frame->sample_rate);
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const std::size_t need = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
  if (convert_.size() < need) convert_.assign(need, 0.0f);
  for (int i = 0; i < n; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      const float v = sample_at(frame, fmt, ch, i, channels);
      convert_[static_cast<std::size_t>(i) * channels + ch] = std::isfinite(v) ? v : 0.0f;
    }
  }
  if (limit_samples_ == 0 && rate_ > 0) limit_samples_ = 2400 * static_cast<std::size_t>(rate_);
  for (int i = 0; i < n; ++i) {
    const float* f = &convert_[static_cast<std::size_t>(i) * channels];
    if (channels == 1) {
      out_.push_back(f[0]);
      out_.push_back(f[0]);
    } else if (channels == 2) {
      out_.push_back(f[0]);
      out_.push_back(f[1]);
    } else {
      float extra = 0.0f;
      for (int ch = 2; ch < channels; ++ch) extra += f[ch];
      extra = extra * kFoldGain / static_cast<float>(channels - 2);
      out_.push_back(f[0] + extra);
      out_.push_back(f[1] + extra);
    }
  }
  if (limit_samples_ > 0 && out_.size() > limit_samples_) return std::unexpected(too_long());
  return {};
}

std::expected<DecodedTrack, DecodeError> Decoder::run(const std::filesystem::path& path) {
  FileSource src;
  src.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return std::unexpected(io_error(errno));
  struct stat st {};
  if (::fstat(src.fd, &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(io_error(EISDIR));

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
  if (!buffer) return std::unexpected(io_error(ENOMEM));
  std::unique_ptr<AVIOContext, AvioDeleter> avio(
      avio_alloc_context(buffer, kReadBufferSize, 0, &src, read_packet, nullptr, seek_source));
  if (!avio) {
    av_free(buffer);
    return std::unexpected(io_error(ENOMEM));
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(io_error(ENOMEM));
  raw->pb = avio.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  const std::string hint = hint_name(path);
  if (int err = avformat_open_input(&raw, hint.c_str(), nullptr, nullptr); err < 0) {
    return std::unexpected(unsupported(av_text(err)));  // the context is freed on failure
  }
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw);
  if (int err = avformat_find_stream_info(fmt.get(), nullptr); err < 0) {
    return std::unexpected(unsupported(av_text(err)));
  }

  AVStream* stream = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        s->codecpar->codec_id != AV_CODEC_ID_NONE) {
      stream = s;
      break;
    }
  }
  if (!stream) return std::unexpected(unsupported("no decodable audio track"));

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::unexpected(unsupported(av_text(AVERROR_DECODER_NOT_FOUND)));
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec) return std::unexpected(io_error(ENOMEM));
  if (int err = avcodec_parameters_to_context(dec.get(), stream->codecpar); err < 0) {
    return std::unexpected(unsupported(av_text(err)));
  }
  if (int err = avcodec_open2(dec.get(), codec, nullptr); err < 0) {
    return std::unexpected(unsupported(av_text(err)));
  }

  // Up-front length check, trusting only lengths the container states (not bitrate guesses).
  const int declared_rate = stream->codecpar->sample_rate;
  if (declared_rate > 0 && stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
      fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const std::int64_t frames =
        av_rescale_q(stream->duration, stream->time_base, {1, declared_rate});
    if (frames / declared_rate >= 60 * static_cast<std::int64_t>(kMaxTrackMinutes)) {
      return std::unexpected(too_long());
    }
    const std::int64_t cap = static_cast<std::int64_t>(declared_rate) * 60 * kMaxTrackMinutes;
    out_.reserve(2 * static_cast<std::size_t>(std::min(cap, frames)));
  }
  if (declared_rate > 0) rate_ = static_cast<std::uint32_t>(declared_rate);

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(io_error(ENOMEM));

  auto drain = [&]() -> std::expected<bool, DecodeError> {
    for (;;) {
      const int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR(EAGAIN)) return true;
      if (r == AVERROR_EOF) return false;
      if (r == AVERROR_INVALIDDATA) continue;  // damaged data: skip it
      if (r < 0) return std::unexpected(decode_failed(av_text(r)));
      auto taken = take_frame(frame.get());
      av_frame_unref(frame.get());
      if (!taken) return std::unexpected(taken.error());
    }
  };

  for (;;) {
    const int r = av_read_frame(fmt.get(), packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) return std::unexpected(decode_failed(av_text(r)));
    if (packet->stream_index != stream->index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(dec.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
      if (sent == AVERROR_EOF) break;
      return std::unexpected(decode_failed(av_text(sent)));
    }
    auto more = drain();
    if (!more) return std::unexpected(more.error());
  }
  avcodec_send_packet(dec.get(), nullptr);
  if (auto rest = drain(); !rest) return std::unexpected(rest.error());

  if (rate_ == 0) return std::unexpected(unsupported("stream did not report a sample rate"));
  if (out_.empty()) return std::unexpected(decode_failed("no audio frames decoded"));

  DecodedTrack track;
  track.path = sanitize_utf8(path.string());
  track.samples = std::move(out_);
  track.sample_rate = rate_;
  return track;
}

}  // namespace

std::string fmt_decode_error(const DecodeError& e) {
  switch (e.kind) {
    case DecodeErrorKind::Io:
      return "io: " + e.text;
    case DecodeErrorKind::Unsupported:
      return "unsupported or unrecognized format: " + e.text;
    case DecodeErrorKind::Decode:
      return "decode failed: " + e.text;
    case DecodeErrorKind::TooLong:
      break;
  }
  return "track is longer than " + std::to_string(kMaxTrackMinutes) +
         " minutes \u2014 too long to load onto a deck          (decks hold the whole track in "
         "memory)";
}

std::expected<DecodedTrack, DecodeError> decode_audio_file(const std::filesystem::path& path) {
  Decoder decoder;
  return decoder.run(path);
}

}  // namespace orv::dj
