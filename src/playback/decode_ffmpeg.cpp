/*
 * Turns a song's shared bytes into 16-bit interleaved samples through FFmpeg. Opening wires an
 * in-memory reader into the demuxer, picks an audio stream, checks its stated format, opens the
 * codec and decodes the first packet. After that, read hands out the converted samples and calls
 * fill when they run out; fill moves packets from demuxer to decoder and convert_frame replaces
 * the sample buffer. The FFmpeg objects live in Impl, which frees them however far opening got.
 */
#include "playback/decode_ffmpeg.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "playback/pitch_tempo.hpp"
#include "playback/stated_format.hpp"

namespace orv::playback {
namespace {

constexpr int kReadBufferSize = 64 * 1024;

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The song's bytes as a seekable stream for the demuxer.
struct MemoryReader {
  SharedBytes bytes;
  std::int64_t pos = 0;

  std::int64_t size() const { return static_cast<std::int64_t>(bytes->size()); }

  // FFmpeg calls this to refill its buffer. The end must be reported as AVERROR_EOF, since a
  // return of 0 is not an end marker in its read callbacks. The copy is cut to what is left: with
  // 100 bytes remaining and 65536 wanted, it returns 100.
  static int read(void* opaque, std::uint8_t* buf, int want) {
    auto* self = static_cast<MemoryReader*>(opaque);
    std::int64_t left = self->size() - self->pos;
    if (left <= 0) return AVERROR_EOF;
    int n = static_cast<int>(std::min<std::int64_t>(left, want));
    std::memcpy(buf, self->bytes->data() + self->pos, static_cast<std::size_t>(n));
    self->pos += n;
    return n;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MemoryReader*>(opaque);
    // FFmpeg may add the AVSEEK_FORCE bit to the mode; left in, it would keep the mode from
    // matching any case below.
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = 0;
    switch (whence) {
      // A size query answers without moving the read position.
      case AVSEEK_SIZE:
        return self->size();
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = self->pos + offset;
        break;
      case SEEK_END:
        target = self->size() + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    // A target beyond the end is pulled back to the end, so pos stays within 0 and size() and the
    // next read reports the end of the file.
    self->pos = std::min(target, self->size());
    return self->pos;
  }
};

// Probing that ends without a match (an empty or foreign file) counts as an unknown format.
bool unsupported_code(int err) {
  return err == AVERROR_INVALIDDATA || err == AVERROR_EOF || err == AVERROR_DEMUXER_NOT_FOUND ||
         err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS);
}

template <typename T>
void convert_interleaved(const std::uint8_t* src, std::int16_t* dst, std::size_t n,
                         std::int16_t (*cv)(T)) {
  const T* s = reinterpret_cast<const T*>(src);
  for (std::size_t i = 0; i < n; ++i) dst[i] = cv(s[i]);
}

// Planar audio keeps each channel in its own array, so channel c goes to every channels-th slot
// starting at c. In stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
template <typename T>
void convert_planar(std::uint8_t* const* planes, std::int16_t* dst, std::size_t frames,
                    std::size_t channels, std::int16_t (*cv)(T)) {
  for (std::size_t c = 0; c < channels; ++c) {
    const T* s = reinterpret_cast<const T*>(planes[c]);
    for (std::size_t i = 0; i < frames; ++i) dst[i * channels + c] = cv(s[i]);
  }
}

// Unsigned 8-bit audio has its silence at 128, so that is subtracted before scaling: 0 becomes
// -32768, 128 becomes 0 and 255 becomes 32512.
std::int16_t from_u8(std::uint8_t v) {
  return static_cast<std::int16_t>((v - 128) * 256);
}
std::int16_t from_s16(std::int16_t v) {
  return v;
}
// Keeps the top 16 bits and drops the rest without rounding; from_s64 does the same with a shift
// of 48.
std::int16_t from_s32(std::int32_t v) {
  return static_cast<std::int16_t>(v >> 16);
}
std::int16_t from_s64(std::int64_t v) {
  return static_cast<std::int16_t>(v >> 48);
}
// Round to nearest and clip, as FFmpeg's own converter does.
std::int16_t from_float(float v) {
  // Clipping comes before the narrowing cast, because full scale does not fit: 1.0 scales to 32768
  // and is held at 32767, while 0.5 gives 16384.
  float s = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::lrintf(s));
}
std::int16_t from_double(double v) {
  double s = std::clamp(v * 32768.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::lrint(s));
}

}  // namespace

struct FfmpegAudioSource::Impl {
  MemoryReader reader;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;

  // Runs for half-built objects too, so an early return from open needs no cleanup of its own. The
  // demuxer is closed before the I/O context it reads through, and reader, being a member,
  // outlives both. The buffer is freed through io->buffer because FFmpeg may have replaced the one
  // first handed over.
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);  // leaves our custom reader alone
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

FfmpegAudioSource::FfmpegAudioSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FfmpegAudioSource::~FfmpegAudioSource() = default;

std::expected<std::unique_ptr<FfmpegAudioSource>, DecoderOpenError> FfmpegAudioSource::open(
    SharedBytes bytes, const std::string& url_hint) {
  // MemoryReader dereferences bytes without a check, so a null pointer is swapped for empty
  // content, which then goes through probing like an empty file.
  if (!bytes) bytes = share_bytes({});
  auto impl = std::make_unique<Impl>();
  impl->reader.bytes = std::move(bytes);

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
  if (buffer == nullptr) {
    return std::unexpected(
        DecoderOpenError{DecoderOpenFailure::ProbeFailed, av_error_text(AVERROR(ENOMEM))});
  }
  // The context keeps the address of impl->reader. That address stays good when impl is later
  // moved into the source, since only the pointer moves, not the Impl. The null callback is the
  // write side, as the stream is read-only.
  impl->io = avio_alloc_context(buffer, kReadBufferSize, 0, &impl->reader, &MemoryReader::read,
                                nullptr, &MemoryReader::seek);
  if (impl->io == nullptr) {
    // No context took the buffer over, so it is released here; from the next step on, the Impl
    // destructor does it.
    av_free(buffer);
    return std::unexpected(
        DecoderOpenError{DecoderOpenFailure::ProbeFailed, av_error_text(AVERROR(ENOMEM))});
  }
  impl->format = avformat_alloc_context();
  if (impl->format == nullptr) {
    return std::unexpected(
        DecoderOpenError{DecoderOpenFailure::ProbeFailed, av_error_text(AVERROR(ENOMEM))});
  }
  impl->format->pb = impl->io;
  impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The file name only hints the container by its extension; content probing decides.
  int rc = avformat_open_input(&impl->format, url_hint.c_str(), nullptr, nullptr);
  if (rc < 0) {  // the context is freed by FFmpeg on failure
    impl->format = nullptr;
    return std::unexpected(DecoderOpenError{unsupported_code(rc)
                                                ? DecoderOpenFailure::ProbeUnsupported
                                                : DecoderOpenFailure::ProbeFailed,
                                            av_error_text(rc)});
  }
  AVFormatContext* fmt = impl->format;
  if (fmt->nb_streams == 0) {
    return std::unexpected(DecoderOpenError{DecoderOpenFailure::NoStreams, "No streams"});
  }

  // The first audio stream that has a decoder: FFmpeg knows video codecs too, so "a known
  // codec" alone would pick the picture track of a video.
  const AVCodec* decoder = nullptr;
  // Remembered even when it has no decoder, so that the error below can name its codec.
  const AVStream* first_audio = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (first_audio == nullptr) first_audio = st;
    if (impl->stream_index < 0) {
      if (const AVCodec* d = avcodec_find_decoder(st->codecpar->codec_id)) {
        decoder = d;
        impl->stream_index = static_cast<int>(i);
      }
    }
  }
  if (first_audio == nullptr) {
    return std::unexpected(DecoderOpenError{DecoderOpenFailure::NoAudioTrack, "no audio track"});
  }
  if (decoder == nullptr) {
    const AVCodecParameters* par = first_audio->codecpar;
    std::string what =
        par->codec_id == AV_CODEC_ID_NONE
            ? fmt::format("unknown audio codec, tag 0x{:04x}", par->codec_tag)
            : fmt::format("no decoder for audio codec {}", avcodec_get_name(par->codec_id));
    return std::unexpected(DecoderOpenError{DecoderOpenFailure::NoDecoder, std::move(what)});
  }
  // Lets the demuxer drop packets of the other streams, such as a video's pictures, early. fill
  // still checks the stream index of each packet it gets.
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != impl->stream_index) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream* st = fmt->streams[impl->stream_index];
  // The stated rate and channels size what follows (the player's resampling to the device, the
  // key and tempo stage, which maps at most its own channel count), so absurd claims end here.
  auto refused = stated_rate_refusal(st->codecpar->sample_rate);
  if (!refused)
    refused = stated_channels_refusal(st->codecpar->ch_layout.nb_channels, kVocoderMaxChannels);
  if (refused) {
    return std::unexpected(DecoderOpenError{DecoderOpenFailure::FormatRefused, *refused});
  }

  impl->codec = avcodec_alloc_context3(decoder);
  if (impl->codec == nullptr) {
    return std::unexpected(
        DecoderOpenError{DecoderOpenFailure::DecoderFailed, av_error_text(AVERROR(ENOMEM))});
  }
  rc = avcodec_parameters_to_context(impl->codec, st->codecpar);
  if (rc >= 0) {
    // Packet timestamps count in the stream's time base, which the decoder has to know before it
    // is opened.
    impl->codec->pkt_timebase = st->time_base;
    rc = avcodec_open2(impl->codec, decoder, nullptr);
  }
  if (rc < 0) {
    bool unsupported =
        rc == AVERROR_PATCHWELCOME || rc == AVERROR(ENOSYS) || rc == AVERROR_DECODER_NOT_FOUND;
    return std::unexpected(DecoderOpenError{
        unsupported ? DecoderOpenFailure::DecoderUnsupported : DecoderOpenFailure::DecoderFailed,
        av_error_text(rc)});
  }
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (impl->packet == nullptr || impl->frame == nullptr) {
    return std::unexpected(
        DecoderOpenError{DecoderOpenFailure::DecoderFailed, av_error_text(AVERROR(ENOMEM))});
  }

  // The constructor is private, so std::make_unique could not call it. impl is empty after this
  // line, but st stays valid because the demuxer it belongs to now lives in the source.
  std::unique_ptr<FfmpegAudioSource> source(new FfmpegAudioSource(std::move(impl)));
  const AVCodecParameters* par = st->codecpar;
  // These values come from the container and serve until a frame is converted; convert_frame then
  // overwrites them with what was really decoded.
  source->channels_ = par->ch_layout.nb_channels > 0
                          ? static_cast<std::uint16_t>(std::min(par->ch_layout.nb_channels, 65535))
                          : 2;
  source->sample_rate_ =
      par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 44100;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.num != 0 &&
      st->time_base.den != 0) {
    // The duration counts ticks of the time base: 441000 ticks of 1/44100 give 10 seconds. Without
    // a positive stated duration, duration_ stays empty.
    source->duration_ = static_cast<double>(st->duration) * st->time_base.num / st->time_base.den;
  }
  // Decoding ahead makes channels() and sample_rate() describe the first samples before anyone
  // reads. The result is ignored on purpose: a track that yields nothing still opens, and
  // has_samples() tells the caller.
  source->fill();
  return source;
}

// Replaces samples_ with the current frame's audio and adopts its format. False means the frame
// gave nothing usable, and fill then goes on to the next one.
bool FfmpegAudioSource::convert_frame() {
  const AVFrame* f = impl_->frame;
  const int ch = f->ch_layout.nb_channels;
  if (ch <= 0 || f->sample_rate <= 0 || f->nb_samples <= 0) return false;
  const auto frames = static_cast<std::size_t>(f->nb_samples);
  const auto channels = static_cast<std::size_t>(std::min(ch, 65535));
  samples_.resize(frames * channels);  // keeps its capacity from packet to packet
  std::int16_t* dst = samples_.data();
  const std::size_t n = frames * channels;
  // Interleaved formats hold all channels in data[0]. Planar ones go through extended_data,
  // because data has only eight pointers and would not reach the planes of a track with more
  // channels.
  switch (static_cast<AVSampleFormat>(f->format)) {
    case AV_SAMPLE_FMT_U8:
      convert_interleaved<std::uint8_t>(f->data[0], dst, n, from_u8);
      break;
    case AV_SAMPLE_FMT_S16:
      std::memcpy(dst, f->data[0], n * sizeof(std::int16_t));
      break;
    case AV_SAMPLE_FMT_S32:
      convert_interleaved<std::int32_t>(f->data[0], dst, n, from_s32);
      break;
    case AV_SAMPLE_FMT_S64:
      convert_interleaved<std::int64_t>(f->data[0], dst, n, from_s64);
      break;
    case AV_SAMPLE_FMT_FLT:
      convert_interleaved<float>(f->data[0], dst, n, from_float);
      break;
    case AV_SAMPLE_FMT_DBL:
      convert_interleaved<double>(f->data[0], dst, n, from_double);
      break;
    case AV_SAMPLE_FMT_U8P:
      convert_planar<std::uint8_t>(f->extended_data, dst, frames, channels, from_u8);
      break;
    case AV_SAMPLE_FMT_S16P:
      convert_planar<std::int16_t>(f->extended_data, dst, frames, channels, from_s16);
      break;
    case AV_SAMPLE_FMT_S32P:
      convert_planar<std::int32_t>(f->extended_data, dst, frames, channels, from_s32);
      break;
    case AV_SAMPLE_FMT_S64P:
      convert_planar<std::int64_t>(f->extended_data, dst, frames, channels, from_s64);
      break;
    case AV_SAMPLE_FMT_FLTP:
      convert_planar<float>(f->extended_data, dst, frames, channels, from_float);
      break;
    case AV_SAMPLE_FMT_DBLP:
      convert_planar<double>(f->extended_data, dst, frames, channels, from_double);
      break;
    default:
      // The buffer was already resized for this frame, so it is emptied to keep unconverted values
      // from being read as samples.
      samples_.clear();
      return false;
  }
  // Position and format change together with the samples. Since read asks for a new frame only
  // once the old one is used up, no single read can span two formats.
  read_pos_ = 0;
  channels_ = static_cast<std::uint16_t>(channels);
  sample_rate_ = static_cast<std::uint32_t>(f->sample_rate);
  return true;
}

// Asks the decoder for a frame first and feeds it a packet only when it answers EAGAIN, since one
// packet may yield several frames or none. Whatever was left in samples_ is replaced, so callers
// should have consumed it.
bool FfmpegAudioSource::fill() {
  if (finished_) return false;
  Impl& s = *impl_;
  for (;;) {
    int rc = avcodec_receive_frame(s.codec, s.frame);
    if (rc == 0) {
      bool got = convert_frame();
      av_frame_unref(s.frame);
      if (got) return true;
      continue;  // an empty or unusable frame is skipped
    }
    if (rc == AVERROR_INVALIDDATA) continue;  // damaged data: drop it and go on
    if (rc != AVERROR(EAGAIN)) break;         // end of stream or a real failure
    // Once draining there is no more input to give, so a decoder that still asks for some is done.
    if (draining_) break;

    rc = av_read_frame(s.format, s.packet);
    if (rc < 0) {
      // End of the stream (or a read failure): let the decoder hand out what it still holds.
      draining_ = true;
      // A null packet switches the decoder to draining; the loop then collects the frames it had
      // held back until it reports the end.
      if (avcodec_send_packet(s.codec, nullptr) < 0) break;
      continue;
    }
    if (s.packet->stream_index != s.stream_index) {
      av_packet_unref(s.packet);
      continue;
    }
    rc = avcodec_send_packet(s.codec, s.packet);
    // The decoder keeps its own reference to whatever it needs, so the packet is released at once,
    // whether or not it was accepted, and can be reused for the next read.
    av_packet_unref(s.packet);
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) break;
  }
  // Latches the end, so later calls return at the top without touching the decoder. Clearing the
  // samples makes has_samples() false as well.
  finished_ = true;
  samples_.clear();
  read_pos_ = 0;
  return false;
}

std::size_t FfmpegAudioSource::read(std::span<std::int16_t> out) {
  if (out.empty()) return 0;
  // Decodes only when the current samples are used up. With 2304 samples in the packet and room
  // for 8192, this call returns 2304 and the next one decodes further.
  if (read_pos_ >= samples_.size() && !fill()) return 0;
  std::size_t n = std::min(out.size(), samples_.size() - read_pos_);
  std::memcpy(out.data(), samples_.data() + read_pos_, n * sizeof(std::int16_t));
  read_pos_ += n;
  return n;
}

}  // namespace orv::playback
