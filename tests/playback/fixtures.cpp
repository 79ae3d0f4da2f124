/*
 * Builds the inputs of the playback tests in memory: sine waves as PCM, WAV, MP3 or the sound of a
 * video, CD+G packets, and zip archives with optional defects. Encoded media takes two steps:
 * FFmpeg encoders fill an EncodedTrack with packets, then mux interleaves the tracks into a
 * container through a MemoryWriter. Zip archives and WAV files are instead written field by field
 * with the little-endian put helpers. The encoding, muxing, compression and file helpers report
 * trouble through fail, which throws, so the FFmpeg objects are held by small owners that free
 * them while the stack unwinds.
 */
#include "playback/fixtures.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <utility>

namespace orv::playback::fixtures {
namespace {

// A nonzero err is taken as an FFmpeg error code and its text is appended; 0 means there is no
// code to explain.
[[noreturn]] void fail(const std::string& what, int err = 0) {
  std::string text = what;
  if (err != 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  throw std::runtime_error("fixture: " + text);
}

// Writes the low 16 bits, low byte first, whatever the byte order of the host: 0x1234 becomes 34
// 12. Higher bits are dropped silently. put32 and put64 are built on this, so they share the
// order.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(Bytes& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void put_bytes(Bytes& out, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// --- in-memory muxing ---

struct MemoryWriter {
  Bytes bytes;
  // Kept apart from bytes.size() because muxers seek back to patch headers once the final sizes
  // are known.
  std::int64_t pos = 0;

  static int write(void* opaque, std::uint8_t* buf, int n) {
    auto* self = static_cast<MemoryWriter*>(opaque);
    auto end = static_cast<std::size_t>(self->pos) + static_cast<std::size_t>(n);
    // Grows only when the write passes the end. Four bytes written at position 4 of a 100-byte
    // buffer overwrite in place and leave the size at 100.
    if (end > self->bytes.size()) self->bytes.resize(end);
    std::memcpy(self->bytes.data() + self->pos, buf, static_cast<std::size_t>(n));
    self->pos += n;
    return n;
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MemoryWriter*>(opaque);
    // FFmpeg may combine this flag with the mode, so it has to be cleared before the comparisons
    // below can match.
    whence &= ~AVSEEK_FORCE;
    // A size query, not a move: pos must stay where it is.
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(self->bytes.size());
    std::int64_t target = whence == SEEK_SET ? offset
                          : whence == SEEK_CUR
                              ? self->pos + offset
                              : static_cast<std::int64_t>(self->bytes.size()) + offset;
    if (target < 0) return AVERROR(EINVAL);
    // A target past the end is accepted; the next write then resizes the buffer, which fills the
    // gap with zeros.
    self->pos = target;
    return target;
  }
};

// An encoder packet copied out of FFmpeg's memory. pts and duration are in units of the owning
// track's time_base.
struct EncodedPacket {
  Bytes data;
  std::int64_t pts = 0;
  std::int64_t duration = 0;
  Bytes skip_samples;  // the encoder's padding note on the last packet, for gapless MP3s
};

// Owns params. The move constructor leaves null in the source, so the parameters are freed once,
// and declaring it also rules out copies, which would free them twice.
struct EncodedTrack {
  AVCodecParameters* params = nullptr;
  AVRational time_base{1, 1};
  std::vector<EncodedPacket> packets;
  EncodedTrack() = default;
  EncodedTrack(EncodedTrack&& o) noexcept
      : params(std::exchange(o.params, nullptr)),
        time_base(o.time_base),
        packets(std::move(o.packets)) {}
  ~EncodedTrack() { avcodec_parameters_free(&params); }
};

// This and the two owners below free their FFmpeg object on scope exit, also when fail throws
// halfway through an encode.
struct CodecCtx {
  AVCodecContext* ctx = nullptr;
  ~CodecCtx() { avcodec_free_context(&ctx); }
};
struct FramePtr {
  AVFrame* f = av_frame_alloc();
  ~FramePtr() { av_frame_free(&f); }
};
struct PacketPtr {
  AVPacket* p = av_packet_alloc();
  ~PacketPtr() { av_packet_free(&p); }
};

// Moves the packets that are ready into the track. The loop ends at the first nonzero result,
// which in normal use means that the encoder wants more input or, after the flush, has nothing
// left.
void drain(AVCodecContext* ctx, AVPacket* pkt, EncodedTrack& track) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    EncodedPacket p{Bytes(pkt->data, pkt->data + pkt->size), pkt->pts, pkt->duration, {}};
    std::size_t side_size = 0;
    if (const std::uint8_t* side =
            av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &side_size)) {
      p.skip_samples.assign(side, side + side_size);
    }
    track.packets.push_back(std::move(p));
    // Releases the encoder's buffer so that pkt can be used again; the bytes were copied above.
    av_packet_unref(pkt);
  }
}

// Feeds the sine to an MP3 encoder one frame at a time and collects the packets. LAME is preferred
// by name, with FFmpeg's default MP3 encoder as the fallback.
EncodedTrack encode_sine(const Sine& sine, int bit_rate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (codec == nullptr) fail("no MP3 encoder");
  CodecCtx c;
  c.ctx = avcodec_alloc_context3(codec);
  c.ctx->sample_rate = sine.sample_rate;
  av_channel_layout_default(&c.ctx->ch_layout, sine.channels);
  // Takes the first format the encoder lists, so the copy loop below has to handle planar and
  // interleaved layouts as well as several sample types.
  c.ctx->sample_fmt = codec->sample_fmts[0];
  c.ctx->bit_rate = bit_rate;
  // One tick is one sample, which is why start can serve directly as the pts further down.
  c.ctx->time_base = AVRational{1, sine.sample_rate};
  if (int rc = avcodec_open2(c.ctx, codec, nullptr); rc < 0) fail("open MP3 encoder", rc);

  const std::vector<std::int16_t> pcm = sine_pcm(sine);
  const std::size_t total_frames = pcm.size() / static_cast<std::size_t>(sine.channels);
  const int frame_size = c.ctx->frame_size > 0 ? c.ctx->frame_size : 1152;
  EncodedTrack track;
  FramePtr frame;
  PacketPtr pkt;
  for (std::size_t start = 0; start < total_frames; start += static_cast<std::size_t>(frame_size)) {
    // The last block may be short: 44100 frames in blocks of 1152 make 38 full ones and one of
    // 324.
    const int n = static_cast<int>(std::min<std::size_t>(frame_size, total_frames - start));
    // The encoder may still hold a reference to the previous buffer, so each block gets a fresh
    // one. Unref also resets the fields, hence they are all set again.
    av_frame_unref(frame.f);
    frame.f->nb_samples = n;
    frame.f->format = c.ctx->sample_fmt;
    frame.f->sample_rate = sine.sample_rate;
    av_channel_layout_copy(&frame.f->ch_layout, &c.ctx->ch_layout);
    if (av_frame_get_buffer(frame.f, 0) < 0) fail("frame buffer");
    const bool planar = av_sample_fmt_is_planar(c.ctx->sample_fmt) != 0;
    for (int ch = 0; ch < sine.channels; ++ch) {
      for (int i = 0; i < n; ++i) {
        const std::int16_t s = pcm[(start + static_cast<std::size_t>(i)) * sine.channels + ch];
        // Planar formats have one plane per channel, interleaved ones a single shared plane. For
        // stereo, frame 3 of channel 1 is index 3 in plane 1 or index 7 in plane 0.
        const std::size_t idx =
            planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * sine.channels + ch;
        std::uint8_t* plane = frame.f->extended_data[planar ? ch : 0];
        switch (c.ctx->sample_fmt) {
          case AV_SAMPLE_FMT_S16P:
          case AV_SAMPLE_FMT_S16:
            reinterpret_cast<std::int16_t*>(plane)[idx] = s;
            break;
          case AV_SAMPLE_FMT_S32P:
          case AV_SAMPLE_FMT_S32:
            // Shifts the 16-bit value into the upper half so that full scale stays full scale.
            reinterpret_cast<std::int32_t*>(plane)[idx] = static_cast<std::int32_t>(s) << 16;
            break;
          case AV_SAMPLE_FMT_FLTP:
          case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(plane)[idx] = static_cast<float>(s) / 32768.0f;
            break;
          default:
            fail("unexpected encoder sample format");
        }
      }
    }
    frame.f->pts = static_cast<std::int64_t>(start);
    if (int rc = avcodec_send_frame(c.ctx, frame.f); rc < 0) fail("encode", rc);
    drain(c.ctx, pkt.p, track);
  }
  // A null frame tells the encoder to flush. Without it, and the drain after it, the packets still
  // held back would be missing from the end of the sound.
  avcodec_send_frame(c.ctx, nullptr);
  drain(c.ctx, pkt.p, track);
  // The context is freed on return, so the track needs its own copy of the parameters for the
  // muxer.
  track.params = avcodec_parameters_alloc();
  avcodec_parameters_from_context(track.params, c.ctx);
  track.time_base = c.ctx->time_base;
  return track;
}

// Makes 64 x 48 pictures at 10 per second, timed in tenths of a second, to accompany the sound.
EncodedTrack encode_picture_track(double seconds) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) fail("no MPEG-4 encoder");
  CodecCtx c;
  c.ctx = avcodec_alloc_context3(codec);
  c.ctx->width = 64;
  c.ctx->height = 48;
  c.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  c.ctx->time_base = AVRational{1, 10};
  c.ctx->framerate = AVRational{10, 1};
  c.ctx->gop_size = 10;
  c.ctx->bit_rate = 50000;
  if (int rc = avcodec_open2(c.ctx, codec, nullptr); rc < 0) fail("open MPEG-4 encoder", rc);
  EncodedTrack track;
  FramePtr frame;
  PacketPtr pkt;
  // At least one picture, even for a length under 0.1 s; 2 s gives 20.
  const int count = std::max(1, static_cast<int>(seconds * 10));
  for (int i = 0; i < count; ++i) {
    av_frame_unref(frame.f);
    frame.f->format = AV_PIX_FMT_YUV420P;
    frame.f->width = 64;
    frame.f->height = 48;
    if (av_frame_get_buffer(frame.f, 0) < 0) fail("picture buffer");
    for (int p = 0; p < 3; ++p) {
      // In YUV 4:2:0 the two chroma planes have half the height, 24 rows instead of 48.
      const int h = p == 0 ? 48 : 24;
      for (int y = 0; y < h; ++y) {
        // Brightness rises by 4 per picture over constant chroma. From picture 60 on the sum
        // passes 255 and memset keeps its low byte, so it starts again from 0.
        std::memset(frame.f->data[p] + y * frame.f->linesize[p], p == 0 ? 16 + i * 4 : 128,
                    static_cast<std::size_t>(frame.f->linesize[p]));
      }
    }
    frame.f->pts = i;
    if (int rc = avcodec_send_frame(c.ctx, frame.f); rc < 0) fail("encode picture", rc);
    drain(c.ctx, pkt.p, track);
  }
  avcodec_send_frame(c.ctx, nullptr);
  drain(c.ctx, pkt.p, track);
  track.params = avcodec_parameters_alloc();
  avcodec_parameters_from_context(track.params, c.ctx);
  track.time_base = c.ctx->time_base;
  return track;
}

struct MuxTrack {
  // Not owned: the EncodedTrack must outlive the call to mux.
  const EncodedTrack* track;
  std::optional<std::uint32_t> codec_tag;
  // Packet indexes counted within this track, not across the file. An index past the last packet
  // has no effect.
  std::vector<int> damaged;
};

// Writes the tracks into one container held in memory. The order matters: header, packets by time,
// trailer, flush, and only then is the buffer returned.
Bytes mux(const char* format, const std::vector<MuxTrack>& tracks, bool experimental) {
  MemoryWriter writer;
  AVFormatContext* oc = nullptr;
  if (int rc = avformat_alloc_output_context2(&oc, nullptr, format, nullptr); rc < 0) {
    fail("muxer", rc);
  }
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
      oc, [](AVFormatContext* c) { avformat_free_context(c); });
  // At normal compliance FFmpeg refuses a codec tag that does not belong to the codec; this level
  // lets the unregistered tag from make_video through.
  if (experimental) oc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  constexpr int kBuf = 64 * 1024;
  auto* buf = static_cast<std::uint8_t*>(av_malloc(kBuf));
  AVIOContext* io =
      avio_alloc_context(buf, kBuf, 1, &writer, nullptr, &MemoryWriter::write, &MemoryWriter::seek);
  // The buffer is freed separately because avio_context_free leaves it alone, and through the
  // context because FFmpeg may have replaced the one allocated above.
  std::unique_ptr<AVIOContext, void (*)(AVIOContext*)> io_guard(io, [](AVIOContext* c) {
    av_freep(&c->buffer);
    avio_context_free(&c);
  });
  oc->pb = io;
  for (const MuxTrack& t : tracks) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(st->codecpar, t.track->params);
    // Overwrites the tag copied from the encoder; 0 leaves the choice to the muxer.
    st->codecpar->codec_tag = t.codec_tag.value_or(0);
    // Only a request: writing the header may settle on another time base, so the packets are
    // rescaled to the stream's own value before they are written.
    st->time_base = t.track->time_base;
  }
  if (int rc = avformat_write_header(oc, nullptr); rc < 0) fail("write header", rc);

  // Interleave by time.
  std::vector<std::size_t> next(tracks.size(), 0);
  PacketPtr pkt;
  // Each pass writes the earliest packet not yet written, compared in seconds because the tracks
  // count in different units. On a tie the track listed first wins, and the loop ends when no
  // track has packets left.
  for (;;) {
    int best = -1;
    double best_t = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (next[i] >= tracks[i].track->packets.size()) continue;
      const auto& p = tracks[i].track->packets[next[i]];
      double t = static_cast<double>(p.pts) * av_q2d(tracks[i].track->time_base);
      if (best < 0 || t < best_t) {
        best = static_cast<int>(i);
        best_t = t;
      }
    }
    if (best < 0) break;
    const MuxTrack& t = tracks[static_cast<std::size_t>(best)];
    const std::size_t index = next[static_cast<std::size_t>(best)]++;
    const EncodedPacket& p = t.track->packets[index];
    if (av_new_packet(pkt.p, static_cast<int>(p.data.size())) < 0) fail("packet");
    std::memcpy(pkt.p->data, p.data.data(), p.data.size());
    if (std::find(t.damaged.begin(), t.damaged.end(), static_cast<int>(index)) != t.damaged.end()) {
      // Zeroes the payload but keeps its size and timestamps, so the container stays well formed
      // and only the decoder meets the damage.
      std::memset(pkt.p->data, 0, p.data.size());
    }
    // Hands the padding note on to the muxer; without it the MP3 header could not say how many
    // samples to trim at the end.
    if (!p.skip_samples.empty()) {
      std::uint8_t* side =
          av_packet_new_side_data(pkt.p, AV_PKT_DATA_SKIP_SAMPLES, p.skip_samples.size());
      if (side != nullptr) std::memcpy(side, p.skip_samples.data(), p.skip_samples.size());
    }
    // Using pts as dts requires packets in presentation order, so a track with reordered pictures
    // would not fit here.
    pkt.p->pts = pkt.p->dts = p.pts;
    pkt.p->duration = p.duration;
    pkt.p->stream_index = best;
    pkt.p->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(pkt.p, t.track->time_base, oc->streams[best]->time_base);
    // Takes over the packet's reference and leaves pkt blank, which is why the next pass can
    // allocate into it without an unref.
    if (int rc = av_interleaved_write_frame(oc, pkt.p); rc < 0) fail("write packet", rc);
  }
  if (int rc = av_write_trailer(oc); rc < 0) fail("write trailer", rc);
  // The tail of the file may still sit in the 64 KiB I/O buffer and has to reach the writer before
  // its bytes are copied out.
  avio_flush(io);
  return writer.bytes;
}

// --- zip ---

Bytes compress(ZipMethod method, const Bytes& data) {
  switch (method) {
    case ZipMethod::Stored:
      return data;
    case ZipMethod::Deflate: {
      z_stream z{};
      // Negative window bits give raw deflate, without the zlib header and checksum, which is the
      // form zip entries hold.
      if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflate");
      // Room for the worst case lets a single call with Z_FINISH complete; anything but
      // Z_STREAM_END is treated as an error.
      Bytes out(deflateBound(&z, data.size()) + 16);
      z.next_in = const_cast<Bytef*>(data.data());
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate finish");
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    }
    case ZipMethod::Bzip2: {
      // The worst case for bzip2 is 1 percent growth plus 600 bytes. len carries the capacity into
      // the call and the compressed size out of it.
      unsigned len = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
      Bytes out(len);
      if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                   const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                   static_cast<unsigned>(data.size()), 9, 0, 30) != BZ_OK) {
        fail("bzip2");
      }
      out.resize(len);
      return out;
    }
    case ZipMethod::Zstd: {
      Bytes out(ZSTD_compressBound(data.size()));
      std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      if (ZSTD_isError(n)) fail("zstd");
      out.resize(n);
      return out;
    }
  }
  // Reached only by a value outside the enum.
  fail("method");
}

}  // namespace

// --- files ---

TempDir::TempDir() {
  // The counter separates directories within a process, and the pid and random number separate
  // processes, so tests running in parallel don't share one.
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("orv-playback-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Replaces any existing file. A failed open also leaves the stream in a failed state, so the one
// check at the end covers it too.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// --- audio ---

std::vector<std::int16_t> sine_pcm(const Sine& sine) {
  // Rounds rather than truncates, so a product such as 0.3 * 32000 that lands just below a whole
  // number still gives 9600 frames.
  const auto frames = static_cast<std::size_t>(std::llround(sine.seconds * sine.sample_rate));
  std::vector<std::int16_t> out(frames * static_cast<std::size_t>(sine.channels));
  const double step = 2.0 * std::numbers::pi * sine.frequency / sine.sample_rate;
  for (std::size_t i = 0; i < frames; ++i) {
    // Scaling by 32767 keeps amplitude 1.0 within 16 bits; a larger amplitude would not fit.
    const auto v = static_cast<std::int16_t>(
        std::lround(std::sin(step * static_cast<double>(i)) * sine.amplitude * 32767.0));
    for (int c = 0; c < sine.channels; ++c) out[i * sine.channels + c] = v;
  }
  return out;
}

// Writes a 44-byte header and 16-bit PCM. The format is not checked, so tests can state absurd
// rates or channel counts; products too big for their field simply lose the upper bits.
Bytes wav_file(const std::vector<std::int16_t>& samples, int channels, int sample_rate) {
  Bytes out;
  const auto data_len = static_cast<std::uint32_t>(samples.size() * 2);
  put_bytes(out, "RIFF", 4);
  // Counts what follows this field: 4 bytes for WAVE, 24 for the format chunk, 8 for the data
  // chunk header, then the samples. 256 stereo frames are 1024 bytes, which gives 1060.
  put32(out, 36 + data_len);
  put_bytes(out, "WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(channels));
  put32(out, static_cast<std::uint32_t>(sample_rate));
  put32(out, static_cast<std::uint32_t>(sample_rate) * static_cast<std::uint32_t>(channels) * 2);
  put16(out, static_cast<std::uint32_t>(channels) * 2);
  put16(out, 16);
  put_bytes(out, "data", 4);
  put32(out, data_len);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

Bytes sine_wav(const Sine& sine) {
  return wav_file(sine_pcm(sine), sine.channels, sine.sample_rate);
}

Bytes sine_mp3(const Sine& sine, int bit_rate) {
  EncodedTrack track = encode_sine(sine, bit_rate);
  return mux("mp3", {MuxTrack{&track, std::nullopt, {}}}, false);
}

Bytes make_video(const VideoFixture& video) {
  std::optional<EncodedTrack> audio;
  std::optional<EncodedTrack> picture;
  // Without sound to set the length, the picture track runs for one second.
  const double seconds = video.audio ? video.audio->seconds : 1.0;
  if (video.audio) audio.emplace(encode_sine(*video.audio, 128000));
  if (video.video_track) picture.emplace(encode_picture_track(seconds));
  std::vector<MuxTrack> tracks;
  std::optional<std::uint32_t> tag;
  if (video.unknown_audio_codec) tag = 0x7777;  // a WAVE format tag nobody registered
  // The pointer is null when there is no sound, and the track is then never added to the list. The
  // optionals above own the tracks and outlive the call to mux.
  MuxTrack audio_track{audio ? &*audio : nullptr, tag, video.damaged_audio_packets};
  MuxTrack picture_track{picture ? &*picture : nullptr, std::nullopt, {}};
  // The order of insertion becomes the order of the streams in the file.
  if (picture && video.video_first) tracks.push_back(picture_track);
  if (audio) tracks.push_back(audio_track);
  if (picture && !video.video_first) tracks.push_back(picture_track);
  return mux(video.container.c_str(), tracks, video.unknown_audio_codec);
}

// --- CD+G ---

CdgPacket cdg_packet(std::uint8_t instruction, const std::array<std::uint8_t, 16>& data,
                     std::uint8_t command) {
  // Starts as 24 zero bytes. The payload fills bytes 4 to 19, and the parity bytes around it stay
  // zero.
  CdgPacket p{};
  p[0] = command;
  p[1] = instruction;
  std::memcpy(p.data() + 4, data.data(), 16);
  return p;
}

CdgPacket cdg_memory_preset(std::uint8_t color, std::uint8_t repeat) {
  return cdg_packet(1, {color, repeat});
}

CdgPacket cdg_border_preset(std::uint8_t color) {
  return cdg_packet(2, {color});
}

CdgPacket cdg_tile(std::uint8_t row, std::uint8_t col, std::uint8_t color0, std::uint8_t color1,
                   const std::array<std::uint8_t, 12>& rows, bool xor_mode) {
  // The payload holds both colours, then row and column, then twelve pixel rows. Row and column
  // are not limited here, so tests can place tiles off the grid.
  std::array<std::uint8_t, 16> data{color0, color1, row, col};
  std::memcpy(data.data() + 4, rows.data(), 12);
  return cdg_packet(xor_mode ? 38 : 6, data);
}

CdgPacket cdg_scroll(bool copy, std::uint8_t color, std::uint8_t h_cmd, std::uint8_t v_cmd,
                     std::uint8_t h_fine, std::uint8_t v_fine) {
  // The command sits above the fine offset in one byte: h_cmd 2 with h_fine 3 gives 0x23. The
  // masks allow fine offsets of 0 to 7 across and 0 to 15 down.
  return cdg_packet(copy ? 24 : 20, {color, static_cast<std::uint8_t>(h_cmd << 4 | (h_fine & 7)),
                                     static_cast<std::uint8_t>(v_cmd << 4 | (v_fine & 15))});
}

CdgPacket cdg_transparent(std::uint8_t color) {
  return cdg_packet(28, {color});
}

// Splits each 12-bit colour over two bytes of six used bits, with green divided between them.
// 0xABC has r 10, g 11 and b 12, which gives 0x2A and 0x3C. The instruction selects colours 0-7 or
// 8-15.
CdgPacket cdg_load_palette(bool high, const std::array<std::uint16_t, 8>& colors) {
  std::array<std::uint8_t, 16> data{};
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint16_t c = colors[i];
    const std::uint8_t r = (c >> 8) & 15, g = (c >> 4) & 15, b = c & 15;
    data[2 * i] = static_cast<std::uint8_t>(r << 2 | g >> 2);
    data[2 * i + 1] = static_cast<std::uint8_t>((g & 3) << 4 | b);
  }
  return cdg_packet(high ? 31 : 30, data);
}

// Command 0 is not the graphics command, so the packet only takes up time in the stream.
CdgPacket cdg_nop() {
  return cdg_packet(0, {}, 0);
}

// Packets follow each other with no header, so packet n starts at byte 24 * n.
Bytes cdg_stream(const std::vector<CdgPacket>& packets) {
  Bytes out;
  out.reserve(packets.size() * 24);
  for (const CdgPacket& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- zip ---

Bytes build_zip(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureOptions& options) {
  Bytes out = options.prefix;
  // Entry and directory offsets are counted from here, as if the prefix had been put in front of a
  // finished archive.
  const std::size_t base = out.size();
  // Filled alongside the local entries but appended after the last of them, since the directory
  // has to follow the data it points to.
  Bytes central;
  for (const ZipFixtureEntry& e : entries) {
    const Bytes packed = compress(e.method, e.data);
    // Taken over the uncompressed data; bad_crc then flips some bits so that the stored value
    // can't match.
    std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0L, e.data.data(), static_cast<uInt>(e.data.size())));
    if (e.bad_crc) crc ^= 0xDEADBEEF;
    // Only the uncompressed size can be made to differ from the data. The compressed size is
    // always the real one, so readers can still find the end of the entry.
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    const std::uint16_t method = e.method_id.value_or(static_cast<std::uint16_t>(e.method));
    // The encrypted option sets the flag only; the data itself stays in plain form.
    const std::uint16_t flags =
        static_cast<std::uint16_t>((e.encrypted ? 1 : 0) | (e.utf8_flag ? 0x0800 : 0));
    const std::uint16_t needed = options.zip64 ? 45 : (method == 93 ? 63 : 20);
    const std::uint64_t offset = out.size() - base;

    // Damage changes the signature here while the central directory stays intact, so the fault
    // appears only when the entry itself is opened.
    put32(out, e.damage_local_header ? 0x04034b51 : 0x04034b50);
    put16(out, needed);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    // All ones sends the reader to the zip64 extra field, where the real 64-bit sizes stand.
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    // The extra field takes 20 bytes: a 4-byte header and two 64-bit sizes. The directory's copy
    // also holds the offset, hence 28 there.
    put16(out, options.zip64 ? 20 : 0);
    put_bytes(out, e.name.data(), e.name.size());
    if (options.zip64) {
      put16(out, 1);
      put16(out, 16);
      put64(out, size);
      put64(out, packed.size());
    }
    put_bytes(out, packed.data(), packed.size());

    put32(central, 0x02014b50);
    put16(central, 0x031E);
    put16(central, needed);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
    put32(central, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, options.zip64 ? 28 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    put_bytes(central, e.name.data(), e.name.size());
    if (options.zip64) {
      put16(central, 1);
      put16(central, 24);
      put64(central, size);
      put64(central, packed.size());
      put64(central, offset);
    }
  }
  // Taken before the directory is appended, so it marks where the directory starts.
  const std::uint64_t cd_offset = out.size() - base;
  put_bytes(out, central.data(), central.size());
  if (options.zip64) {
    const std::uint64_t z64_offset = out.size() - base;
    put32(out, 0x06064b50);
    // Counts the rest of this record after the field itself: two 2-byte, two 4-byte and four
    // 8-byte values make 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64_offset + base);  // the locator holds an absolute offset
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // In zip64 mode the counts, size and offset here are all ones, which refers readers to the zip64
  // record above.
  put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
  put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
  // The length field has 16 bits, so a comment has to stay within 65535 bytes to match it.
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  put_bytes(out, options.comment.data(), options.comment.size());
  return out;
}

// Makes an entry whose headers state a size other than what it unpacks to. With actual 1000000 and
// declared 10, both headers say 10 while inflating yields a million bytes. The checksum still
// belongs to the real data, so the size is the only untruth.
ZipFixtureEntry lying_entry(const std::string& name, std::size_t actual, std::uint64_t declared) {
  ZipFixtureEntry e;
  e.name = name;
  e.data.assign(actual, 0x55);  // compresses to almost nothing: a small bomb
  e.method = ZipMethod::Deflate;
  e.declared_size = declared;
  return e;
}

}  // namespace orv::playback::fixtures
