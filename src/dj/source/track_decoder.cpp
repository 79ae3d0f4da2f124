#include "dj/source/track_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "playback/stated_format.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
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
DecodeError stopped() {
  return {DecodeErrorKind::Stopped, {}};
}

constexpr std::uint64_t kMaxTrackSecs = 60 * std::uint64_t{kMaxTrackMinutes};
// A length the container does not vouch for (an estimate from the byte rate, or the sum of the
// packets' own lengths) refuses a track up front only when it is a second past the limit: the
// decoder may trim a little padding, and the decode itself still refuses at the limit.
constexpr std::uint64_t kUnvouchedMarginSecs = 1;

// How far the demuxer may read without a packet coming out. Its header (an MP3's tag with its
// pictures, an MP4's index) and the stream probe come first; after that, packets follow one
// another closely in any real file. A file that is no audio at all can still be taken for some
// format by the probe: its parser then gathers the whole file looking for a frame that never
// comes (all of a 2 GB file, in memory), so the reading ends at these bounds instead.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kHeaderReadLimit = 64 * kMiB;
constexpr std::uint64_t kProbeReadLimit = 32 * kMiB;
constexpr std::uint64_t kReadBetweenPackets = 16 * kMiB;

struct FileSource {
  int fd = -1;
  const std::atomic<bool>* stop = nullptr;
  std::uint64_t read = 0;     // bytes read from the file so far
  std::uint64_t allowed = 0;  // reading past this without a new packet gives up
  std::uint64_t limit = 0;    // the bound `allowed` was set from, for the refusal's text
  bool stopped = false;       // the stop flag ended a read
  bool starved = false;       // the bound ended a read
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
  void allow(std::uint64_t bytes) {
    limit = bytes;
    allowed = read + bytes;
  }
};

// The reads also look at the stop flag: a single call into the demuxer can read a long way (a
// parser gathering a frame), so checking between packets alone would not stop it.
int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<FileSource*>(opaque);
  if (src->stop != nullptr && src->stop->load(std::memory_order_relaxed)) {
    src->stopped = true;
    return AVERROR_EXIT;
  }
  if (src->read >= src->allowed) {
    src->starved = true;
    return AVERROR_INVALIDDATA;
  }
  for (;;) {
    const ssize_t n = ::read(src->fd, buf, static_cast<size_t>(size));
    if (n > 0) {
      src->read += static_cast<std::uint64_t>(n);
      return static_cast<int>(n);
    }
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

// One sample as a float, by the stored format: unsigned 8-bit around 128, signed integers over
// their full scale, floats as they are.
template <AVSampleFormat Packed>
float sample_as_float(const std::uint8_t* data, std::size_t index) {
  if constexpr (Packed == AV_SAMPLE_FMT_U8) {
    return (static_cast<float>(data[index]) - 128.0f) / 128.0f;
  } else if constexpr (Packed == AV_SAMPLE_FMT_S16) {
    return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[index]) / 32768.0f;
  } else if constexpr (Packed == AV_SAMPLE_FMT_S32) {
    return static_cast<float>(
        static_cast<double>(reinterpret_cast<const std::int32_t*>(data)[index]) / 2147483648.0);
  } else if constexpr (Packed == AV_SAMPLE_FMT_S64) {
    return static_cast<float>(
        static_cast<double>(reinterpret_cast<const std::int64_t*>(data)[index]) /
        9223372036854775808.0);
  } else if constexpr (Packed == AV_SAMPLE_FMT_FLT) {
    return reinterpret_cast<const float*>(data)[index];
  } else {
    return static_cast<float>(reinterpret_cast<const double*>(data)[index]);
  }
}

float finite_or_silence(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// Frames [first, first + count) of the frame as interleaved stereo into `out`: mono doubled, more
// than two channels folding their extras into both sides. One loop per stored format, so that
// the common layouts run without a branch per sample.
template <AVSampleFormat Packed>
void frames_to_stereo(const AVFrame* f, bool planar, int channels, int first, int count, float* out,
                      std::vector<float>& scratch) {
  const auto plane = [&](int ch) { return f->extended_data[planar ? ch : 0]; };
  const auto at = [&](int ch, int i) {
    const std::size_t index =
        planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * channels + ch;
    return finite_or_silence(sample_as_float<Packed>(plane(ch), index));
  };
  if (channels == 1) {
    for (int i = first; i < first + count; ++i) {
      const float v = at(0, i);
      *out++ = v;
      *out++ = v;
    }
  } else if (channels == 2) {
    for (int i = first; i < first + count; ++i) {
      *out++ = at(0, i);
      *out++ = at(1, i);
    }
  } else {
    scratch.resize(static_cast<std::size_t>(channels));
    for (int i = first; i < first + count; ++i) {
      for (int ch = 0; ch < channels; ++ch) scratch[static_cast<std::size_t>(ch)] = at(ch, i);
      float extra = 0.0f;
      for (int ch = 2; ch < channels; ++ch) extra += scratch[static_cast<std::size_t>(ch)];
      extra = extra * kFoldGain / static_cast<float>(channels - 2);
      *out++ = scratch[0] + extra;
      *out++ = scratch[1] + extra;
    }
  }
}

// A format this decoder does not read gives silence.
void convert_frames(const AVFrame* f, int first, int count, float* out,
                    std::vector<float>& scratch) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const int channels = f->ch_layout.nb_channels;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      return frames_to_stereo<AV_SAMPLE_FMT_U8>(f, planar, channels, first, count, out, scratch);
    case AV_SAMPLE_FMT_S16:
      return frames_to_stereo<AV_SAMPLE_FMT_S16>(f, planar, channels, first, count, out, scratch);
    case AV_SAMPLE_FMT_S32:
      return frames_to_stereo<AV_SAMPLE_FMT_S32>(f, planar, channels, first, count, out, scratch);
    case AV_SAMPLE_FMT_S64:
      return frames_to_stereo<AV_SAMPLE_FMT_S64>(f, planar, channels, first, count, out, scratch);
    case AV_SAMPLE_FMT_FLT:
      return frames_to_stereo<AV_SAMPLE_FMT_FLT>(f, planar, channels, first, count, out, scratch);
    case AV_SAMPLE_FMT_DBL:
      return frames_to_stereo<AV_SAMPLE_FMT_DBL>(f, planar, channels, first, count, out, scratch);
    default:
      std::fill_n(out, 2 * static_cast<std::size_t>(count), 0.0f);
  }
}

// The frames of a packet as the decoder will hand them out: its stated duration less the samples
// its skip data tells the decoder to drop. Nothing when the packet states no duration.
std::optional<std::int64_t> packet_frames(const AVPacket* packet, const AVStream* stream,
                                          int rate) {
  if (packet->duration <= 0 || rate <= 0) return std::nullopt;
  std::int64_t frames = av_rescale_q(packet->duration, stream->time_base, {1, rate});
  std::size_t size = 0;
  const std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (skip != nullptr && size >= 10) {
    const std::int64_t start = AV_RL32(skip);
    const std::int64_t end = AV_RL32(skip + 4);
    frames -= std::min(frames, start + end);
  }
  return frames;
}

// Frames [0, count) of a 16-bit frame of one or two channels as interleaved 16-bit stereo (mono
// doubled): the samples the float conversion divides by 32768.
void frames_to_stereo16(const AVFrame* f, int count, std::int16_t* out) {
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format)) != 0;
  const auto* first = reinterpret_cast<const std::int16_t*>(f->extended_data[0]);
  const auto n = static_cast<std::size_t>(count);
  if (f->ch_layout.nb_channels == 1) {
    for (std::size_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = first[i];
  } else if (!planar) {
    std::memcpy(out, first, 2 * n * sizeof(std::int16_t));
  } else {
    const auto* second = reinterpret_cast<const std::int16_t*>(f->extended_data[1]);
    for (std::size_t i = 0; i < n; ++i) {
      out[2 * i] = first[i];
      out[2 * i + 1] = second[i];
    }
  }
}

bool is_stereo16(const AVFrame* f) {
  return av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format)) == AV_SAMPLE_FMT_S16 &&
         (f->ch_layout.nb_channels == 1 || f->ch_layout.nb_channels == 2);
}

// An opened file: its demuxer with the decoder's buffered source, and its first audio track.
struct Input {
  FileSource src;
  std::unique_ptr<AVIOContext, AvioDeleter> avio;
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt;
  AVStream* stream = nullptr;
};

bool stop_asked(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

int interrupted(void* opaque) {
  return stop_asked(static_cast<const std::atomic<bool>*>(opaque)) ? 1 : 0;
}

std::string no_audio_text(std::uint64_t limit) {
  return "found no audio in " + std::to_string(limit / kMiB) + " MiB of the file";
}

// What a failed step of the demuxer means: the stop, the read bound, or the demuxer's own error
// (`fallback`).
DecodeError demux_failure(const FileSource& src, DecodeError fallback) {
  if (src.stopped) return stopped();
  if (src.starved) return unsupported(no_audio_text(src.limit));
  return fallback;
}

// Opens the file, probes its container and takes its first audio track, refusing before any
// packet is decoded what cannot be a track: an empty file, one the probe gives no sample rate
// (the probe decodes the opening to find it, so a file that has none there holds no audio the
// decoder could find either), and one that gives no packets within the read bounds above.
std::expected<std::unique_ptr<Input>, DecodeError> open_input(const std::filesystem::path& path,
                                                              const std::atomic<bool>* stop) {
  // Only a regular file: a FIFO or a device would hold this thread for good. FFmpeg reads
  // through `src`, never the path.
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error() == FileKindError::not_regular)
      return std::unexpected(DecodeError{DecodeErrorKind::NotRegular, not_regular_file_text(path)});
    return std::unexpected(DecodeError{DecodeErrorKind::Io, opened.error().message()});
  }
  if (opened->size() == 0) return std::unexpected(unsupported("the file is empty"));
  auto in = std::make_unique<Input>();
  in->src.fd = opened->fd.release();
  in->src.stop = stop;
  in->src.allow(kHeaderReadLimit);

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
  if (!buffer) return std::unexpected(io_error(ENOMEM));
  in->avio.reset(
      avio_alloc_context(buffer, kReadBufferSize, 0, &in->src, read_packet, nullptr, seek_source));
  if (!in->avio) {
    av_free(buffer);
    return std::unexpected(io_error(ENOMEM));
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(io_error(ENOMEM));
  raw->pb = in->avio.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->interrupt_callback.callback = interrupted;
  raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(stop);
  const std::string hint = hint_name(path);
  if (int err = avformat_open_input(&raw, hint.c_str(), nullptr, nullptr); err < 0) {
    // The context is freed on failure. The probe's own words ("Invalid argument") do not say
    // that it found no audio in the file.
    return std::unexpected(demux_failure(
        in->src, unsupported("the file holds no known audio format (" + av_text(err) + ")")));
  }
  in->fmt.reset(raw);
  in->src.allow(kProbeReadLimit);
  const int found = avformat_find_stream_info(in->fmt.get(), nullptr);
  if (in->src.stopped || in->src.starved || found < 0)
    return std::unexpected(demux_failure(in->src, unsupported(av_text(found))));

  for (unsigned i = 0; i < in->fmt->nb_streams; ++i) {
    AVStream* s = in->fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        s->codecpar->codec_id != AV_CODEC_ID_NONE) {
      in->stream = s;
      break;
    }
  }
  if (!in->stream) return std::unexpected(unsupported("no decodable audio track"));
  if (in->stream->codecpar->sample_rate == 0)
    return std::unexpected(unsupported("stream did not report a sample rate"));
  in->src.allow(kReadBetweenPackets);
  return in;
}

// The next packet of any track, the read bound renewed once it is there. A failure caused by
// the stop or the bound says so in `src`.
int next_packet(Input& in, AVPacket* packet) {
  const int r = av_read_frame(in.fmt.get(), packet);
  if (r >= 0) in.src.allow(kReadBetweenPackets);
  return r;
}

// The length in frames of a track whose container vouches for none, found without decoding it:
// for PCM from the byte rate, which is exact; otherwise the sum of the packets' own lengths, read
// through a second opening of the file and only as far as the limit (a decode would read that
// far before it refused). Nothing when the packets state no length. TooLong past the limit and
// its margin.
std::expected<std::optional<std::uint64_t>, DecodeError> unvouched_length(
    const std::filesystem::path& path, const Input& in, int rate, const std::atomic<bool>* stop) {
  const std::uint64_t refuse_at = (kMaxTrackSecs + kUnvouchedMarginSecs) * rate;
  const AVCodecParameters* par = in.stream->codecpar;
  if (av_get_exact_bits_per_sample(par->codec_id) > 0 && in.fmt->duration != AV_NOPTS_VALUE &&
      in.fmt->duration > 0) {
    const auto frames =
        static_cast<std::uint64_t>(av_rescale(in.fmt->duration, rate, AV_TIME_BASE));
    if (frames >= refuse_at) return std::unexpected(too_long());
    return frames;
  }

  auto scan = open_input(path, stop);
  if (!scan) {
    if (scan.error().kind == DecodeErrorKind::Stopped) return std::unexpected(scan.error());
    return std::optional<std::uint64_t>();
  }
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!packet) return std::unexpected(io_error(ENOMEM));
  const int index = (*scan)->stream->index;
  std::uint64_t frames = 0;
  for (;;) {
    if (stop_asked(stop)) return std::unexpected(stopped());
    const int r = next_packet(**scan, packet.get());
    if ((*scan)->src.stopped) return std::unexpected(stopped());
    if (r < 0) break;  // the end, or a failure the decode will meet and report itself
    if (packet->stream_index == index) {
      const auto n = packet_frames(packet.get(), (*scan)->stream, rate);
      if (!n) return std::optional<std::uint64_t>();
      frames += static_cast<std::uint64_t>(*n);
    }
    av_packet_unref(packet.get());
    if (frames >= refuse_at) return std::unexpected(too_long());
  }
  return frames;
}

class Decoder {
 public:
  using BlockSink = std::function<void(const StereoBlock&, std::uint32_t)>;

  // The whole track into `whole`, made room for from its length.
  Decoder(std::vector<float>& whole, const std::atomic<bool>* stop)
      : whole_(&whole), stop_(stop), whole_track_(true) {}
  // Only the first `keep_secs` seconds converted and handed to `sink`; the rest is only counted.
  Decoder(BlockSink sink, std::uint32_t keep_secs, const std::atomic<bool>* stop)
      : sink_(std::move(sink)), keep_secs_(keep_secs), stop_(stop) {}
  // The whole track handed to `sink` block by block, refused as a whole track is.
  Decoder(BlockSink sink, const std::atomic<bool>* stop)
      : sink_(std::move(sink)), stop_(stop), whole_track_(true) {}

  std::expected<DecodedLength, DecodeError> run(const std::filesystem::path& path);

 private:
  std::expected<void, DecodeError> take_frame(const AVFrame* frame);
  bool opening_done() const { return keep_frames_ && kept_ >= *keep_frames_; }

  std::vector<float>* whole_ = nullptr;
  BlockSink sink_;
  std::optional<std::uint32_t> keep_secs_;
  const std::atomic<bool>* stop_ = nullptr;
  bool whole_track_ = false;  // every frame, into `whole_` or through `sink_`
  std::optional<std::uint64_t> keep_frames_;
  std::vector<float> block_;  // reused between frames; grows when a frame needs more room
  std::vector<std::int16_t> block16_;
  std::vector<float> scratch_;  // one surround frame's channels
  std::uint32_t rate_ = 0;
  std::uint64_t decoded_ = 0;     // frames the decoder handed out
  std::uint64_t kept_ = 0;        // frames converted and handed on
  std::size_t known_frames_ = 0;  // the track's length, when it is known before decoding
};

std::expected<void, DecodeError> Decoder::take_frame(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const int n = frame->nb_samples;
  if (channels <= 0 || n <= 0) return {};
  if (rate_ == 0 && frame->sample_rate > 0) {
    // A track that stated no rate takes its first frame's, within the same bounds.
    if (auto refused = playback::stated_rate_refusal(frame->sample_rate))
      return std::unexpected(unsupported(std::move(*refused)));
    rate_ = static_cast<std::uint32_t>(frame->sample_rate);
  }
  if (keep_secs_ && !keep_frames_ && rate_ > 0)
    keep_frames_ = static_cast<std::uint64_t>(*keep_secs_) * rate_;
  decoded_ += static_cast<std::uint64_t>(n);
  if (rate_ > 0 && decoded_ > kMaxTrackSecs * rate_) return std::unexpected(too_long());

  int count = n;
  if (keep_frames_) count = static_cast<int>(std::min<std::uint64_t>(n, *keep_frames_ - kept_));
  if (count <= 0) return {};
  const std::size_t need = 2 * static_cast<std::size_t>(count);
  kept_ += static_cast<std::uint64_t>(count);
  if (whole_ == nullptr && is_stereo16(frame)) {
    if (block16_.size() < need) block16_.resize(need);
    frames_to_stereo16(frame, count, block16_.data());
    sink_(StereoBlock{{}, std::span<const std::int16_t>(block16_.data(), need)}, rate_);
    return {};
  }
  if (block_.size() < need) block_.resize(need);
  convert_frames(frame, 0, count, block_.data(), scratch_);
  if (whole_ == nullptr) {
    sink_(StereoBlock{std::span<const float>(block_.data(), need), {}}, rate_);
    return {};
  }
  if (whole_->size() + need > whole_->capacity()) {
    // Room for the known length; past it (a length that was wrong, or none), room for the
    // longest track at once: the pages are taken only as they are written, and the track is
    // copied at most once on its way, where doubling would copy it again and again and reserve
    // up to twice the limit.
    std::size_t room = 2 * known_frames_;
    if (whole_->capacity() > 0 || known_frames_ == 0) {
      room =
          rate_ > 0 ? static_cast<std::size_t>(2 * kMaxTrackSecs * rate_) : 2 * whole_->capacity();
    }
    whole_->reserve(std::max(room, whole_->size() + need));
  }
  whole_->insert(whole_->end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(need));
  return {};
}

std::expected<DecodedLength, DecodeError> Decoder::run(const std::filesystem::path& path) {
  if (stop_asked(stop_)) return std::unexpected(stopped());
  auto opened = open_input(path, stop_);
  if (!opened) return std::unexpected(opened.error());
  Input& in = **opened;
  AVStream* stream = in.stream;
  // Room, length limits and the fingerprint's resampler are all sized from the stated rate.
  if (auto refused = playback::stated_rate_refusal(stream->codecpar->sample_rate))
    return std::unexpected(unsupported(std::move(*refused)));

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
      in.fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const std::int64_t frames =
        av_rescale_q(stream->duration, stream->time_base, {1, declared_rate});
    if (frames / declared_rate >= static_cast<std::int64_t>(kMaxTrackSecs)) {
      return std::unexpected(too_long());
    }
    const auto cap = static_cast<std::int64_t>(declared_rate * kMaxTrackSecs);
    known_frames_ = static_cast<std::size_t>(std::min(cap, frames));
  } else if (whole_track_ && declared_rate > 0) {
    // No length the container vouches for: find it without decoding, so that a track far past
    // the limit is refused before any of it is decoded, and one within it gets its room at once.
    auto length = unvouched_length(path, in, declared_rate, stop_);
    if (!length) return std::unexpected(length.error());
    if (const auto& measured = *length) {
      known_frames_ = static_cast<std::size_t>(
          std::min<std::uint64_t>(*measured, kMaxTrackSecs * declared_rate));
    }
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

  // Past the opening, the packets' own lengths stand in for decoding them, once they have
  // agreed with the decoder over every frame of the opening: a decoder that delays or drops
  // frames, or packets without a length, keep the counting on the decoder.
  std::int64_t packets_counted = 0;
  bool packets_agree = keep_secs_.has_value();
  bool counting_packets = false;
  std::uint64_t counted_rest = 0;
  for (;;) {
    if (stop_asked(stop_)) return std::unexpected(stopped());
    const int r = next_packet(in, packet.get());
    if (r == AVERROR_EOF) break;
    // Junk past the bound after the audio (a tail of garbage) ends the track there.
    if (r < 0 && in.src.starved && decoded_ > 0) break;
    if (r < 0) return std::unexpected(demux_failure(in.src, decode_failed(av_text(r))));
    if (packet->stream_index != stream->index) {
      av_packet_unref(packet.get());
      continue;
    }
    const auto frames = packet_frames(packet.get(), stream, static_cast<int>(rate_));
    if (counting_packets && frames) {
      counted_rest += static_cast<std::uint64_t>(*frames);
      av_packet_unref(packet.get());
      if (decoded_ + counted_rest > kMaxTrackSecs * rate_) return std::unexpected(too_long());
      continue;
    }
    // A packet without a length past the opening goes to the decoder, which counts it.
    if (!counting_packets) {
      if (frames) {
        packets_counted += *frames;
      } else {
        packets_agree = false;
      }
    }
    const int sent = avcodec_send_packet(dec.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
      if (sent == AVERROR_EOF) break;
      return std::unexpected(decode_failed(av_text(sent)));
    }
    auto more = drain();
    if (!more) return std::unexpected(more.error());
    if (packets_agree && opening_done()) {
      counting_packets = rate_ > 0 && packets_counted >= 0 &&
                         static_cast<std::uint64_t>(packets_counted) == decoded_;
      packets_agree = counting_packets;
    }
  }
  // A demuxer may take a failed read for the end of the file.
  if (in.src.stopped || (in.src.starved && decoded_ == 0))
    return std::unexpected(demux_failure(in.src, decode_failed({})));
  avcodec_send_packet(dec.get(), nullptr);
  if (auto rest = drain(); !rest) return std::unexpected(rest.error());

  if (rate_ == 0) return std::unexpected(unsupported("stream did not report a sample rate"));
  if (kept_ == 0) return std::unexpected(decode_failed("no audio frames decoded"));
  return DecodedLength{rate_, decoded_ + counted_rest};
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
    case DecodeErrorKind::NotRegular:
      return e.text;
    case DecodeErrorKind::Stopped:
      return "decoding stopped";
    case DecodeErrorKind::TooLong:
      break;
  }
  return "track is longer than " + std::to_string(kMaxTrackMinutes) +
         " minutes \u2014 too long to load onto a deck          (decks hold the whole track in "
         "memory)";
}

std::expected<DecodedTrack, DecodeError> decode_audio_file(const std::filesystem::path& path,
                                                           const std::atomic<bool>* stop) {
  DecodedTrack track;
  Decoder decoder(track.samples, stop);
  auto length = decoder.run(path);
  if (!length) return std::unexpected(length.error());
  track.path = sanitize_utf8(path.string());
  track.sample_rate = length->sample_rate;
  return track;
}

std::expected<DecodedLength, DecodeError> decode_audio_stream(
    const std::filesystem::path& path,
    const std::function<void(const StereoBlock&, std::uint32_t)>& take,
    const std::atomic<bool>* stop) {
  Decoder decoder(take, stop);
  return decoder.run(path);
}

std::expected<DecodedLength, DecodeError> decode_audio_opening(
    const std::filesystem::path& path, std::uint32_t seconds,
    const std::function<void(const StereoBlock&, std::uint32_t)>& take,
    const std::atomic<bool>* stop) {
  Decoder decoder(take, seconds, stop);
  return decoder.run(path);
}

}  // namespace orv::dj
