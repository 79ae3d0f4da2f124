/*
 * Puts zlib, bzip2, zstd and a plain copy behind one interface. make_zip_decompressor picks the
 * class by method id; the caller then calls run repeatedly, each time passing the input not yet
 * consumed, until a step reports ended. Library state lives in the object between calls, so one
 * object serves one member from first byte to last. In the three library decoders, input that
 * stops before the stream is complete is an error.
 */
#include "zip/zip_decompress.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "zip/zip_archive.hpp"

namespace orv::zip {
namespace {

// Chunks handed to the C libraries fit their 32-bit counters.
std::size_t clamp_uint(std::size_t n) {
  // A 5 GiB span is offered as 4294967295 bytes; the step's consumed count tells the caller where
  // to go on.
  return std::min<std::size_t>(n, UINT_MAX);
}

class StoredCopy final : public ZipDecompressor {
 public:
  std::expected<Step, std::string> run(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, bool input_is_last) override {
    std::size_t n = std::min(in.size(), out.size());
    if (n > 0) std::memcpy(out.data(), in.data(), n);
    // Stored data has no end marker, so the end is the last input byte copied. With 10 bytes in
    // and room for 4 the step is {4, 4, false} and the other 6 must be offered again; an empty
    // last input ends at once.
    return Step{n, n, input_is_last && n == in.size()};
  }
};

class Inflate final : public ZipDecompressor {
 public:
  Inflate() {
    // Null allocator fields select zlib's default allocator. The state zlib sets up points back to
    // z_, so the object must stay at one address; checked() builds it on the heap.
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;  // raw deflate, no zlib header
  }
  ~Inflate() override {
    if (ok_) inflateEnd(&z_);
  }
  bool ok() const { return ok_; }

  std::expected<Step, std::string> run(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, bool input_is_last) override {
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(clamp_uint(in.size()));
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(clamp_uint(out.size()));
    uInt in_before = z_.avail_in;
    uInt out_before = z_.avail_out;
    int rc = inflate(&z_, Z_NO_FLUSH);
    Step step{in_before - z_.avail_in, out_before - z_.avail_out, rc == Z_STREAM_END};
    if (rc == Z_OK || rc == Z_STREAM_END) return step;
    // No progress was possible, which is not fatal: with more input or output room the next call
    // goes on. It means truncation only when no input is left, none will follow and there was room
    // to write.
    if (rc == Z_BUF_ERROR) {
      if (input_is_last && step.consumed == in.size() && step.produced == 0 && !out.empty()) {
        return std::unexpected("deflate data ends early");
      }
      return step;
    }
    return std::unexpected(std::string("invalid deflate data: ") +
                           (z_.msg != nullptr ? z_.msg : "stream error"));
  }

 private:
  z_stream z_;
  bool ok_ = false;
};

class Bunzip final : public ZipDecompressor {
 public:
  Bunzip() {
    std::memset(&bz_, 0, sizeof bz_);
    ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
  }
  ~Bunzip() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  bool ok() const { return ok_; }

  std::expected<Step, std::string> run(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, bool input_is_last) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    bz_.avail_in = static_cast<unsigned>(clamp_uint(in.size()));
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = static_cast<unsigned>(clamp_uint(out.size()));
    unsigned in_before = bz_.avail_in;
    unsigned out_before = bz_.avail_out;
    int rc = BZ2_bzDecompress(&bz_);
    Step step{in_before - bz_.avail_in, out_before - bz_.avail_out, rc == BZ_STREAM_END};
    // bzip2 answers BZ_OK even when it made no progress, so truncation has to be looked for here:
    // nothing written despite free room means the decoder wants more input.
    if (rc == BZ_OK || rc == BZ_STREAM_END) {
      if (!step.ended && input_is_last && step.consumed == in.size() && step.produced == 0 &&
          !out.empty()) {
        return std::unexpected("bzip2 data ends early");
      }
      return step;
    }
    return std::unexpected(rc == BZ_MEM_ERROR ? "bzip2 decoder out of memory"
                                              : "invalid bzip2 data");
  }

 private:
  bz_stream bz_;
  bool ok_ = false;
};

class Unzstd final : public ZipDecompressor {
 public:
  Unzstd() : ds_(ZSTD_createDStream()) {
    if (ds_ != nullptr) ZSTD_initDStream(ds_);
  }
  ~Unzstd() override { ZSTD_freeDStream(ds_); }
  bool ok() const { return ds_ != nullptr; }

  std::expected<Step, std::string> run(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, bool input_is_last) override {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    std::size_t rc = ZSTD_decompressStream(ds_, &ob, &ib);
    if (ZSTD_isError(rc)) {
      return std::unexpected(std::string("invalid zstd data: ") + ZSTD_getErrorName(rc));
    }
    // zstd returns 0 once a frame is fully decoded and flushed; a positive value is only a hint
    // for the next input size.
    Step step{ib.pos, ob.pos, rc == 0};
    if (!step.ended && input_is_last && step.consumed == in.size() && step.produced == 0 &&
        !out.empty()) {
      return std::unexpected("zstd data ends early");
    }
    return step;
  }

 private:
  ZSTD_DStream* ds_;
};

template <typename T>
std::unique_ptr<ZipDecompressor> checked() {
  auto d = std::make_unique<T>();
  if (!d->ok()) return nullptr;
  return d;
}

}  // namespace

// Keep these ids in step with the switch below: make_zip_decompressor returns null both for an
// unknown method and for a failed setup, and this tells the two apart.
bool zip_method_supported(std::uint16_t method) {
  return method == kZipStored || method == kZipDeflate || method == kZipBzip2 ||
         method == kZipZstd || method == kZipZstdLegacy;
}

std::unique_ptr<ZipDecompressor> make_zip_decompressor(std::uint16_t method) {
  switch (method) {
    case kZipStored:
      return std::make_unique<StoredCopy>();
    case kZipDeflate:
      return checked<Inflate>();
    case kZipBzip2:
      return checked<Bunzip>();
    case kZipZstd:
    case kZipZstdLegacy:
      return checked<Unzstd>();
    default:
      return nullptr;
  }
}

}  // namespace orv::zip
