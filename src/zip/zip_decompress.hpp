#pragma once
// The decompressors behind zip members: one object per member, fed compressed chunks and
// producing decompressed bytes into the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace orv::zip {

class ZipDecompressor {
 public:
  struct Step {
    std::size_t consumed = 0;  // input bytes used
    std::size_t produced = 0;  // output bytes written
    bool ended = false;        // the compressed stream is complete
  };
  virtual ~ZipDecompressor() = default;
  // `input_is_last`: no compressed bytes follow `in`. The error is a short description of the
  // damage ("invalid deflate data: ...").
  virtual std::expected<Step, std::string> run(std::span<const std::uint8_t> in,
                                               std::span<std::uint8_t> out, bool input_is_last) = 0;
};

// Whether `method` is one we can decompress.
bool zip_method_supported(std::uint16_t method);
// A decompressor for a supported method; null when the library cannot allocate one.
std::unique_ptr<ZipDecompressor> make_zip_decompressor(std::uint16_t method);

}  // namespace orv::zip
