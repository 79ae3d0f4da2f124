#pragma once
// Member names as text: UTF-8 when the archive says so (general-purpose flag bit 11) or carries
// an Info-ZIP Unicode path for the name, otherwise the original IBM PC code page 437.
#include <cstdint>
#include <span>
#include <string>

namespace orv::zip {

std::string decode_zip_name(std::span<const std::uint8_t> raw, std::uint16_t flags,
                            std::span<const std::uint8_t> extra);

}  // namespace orv::zip
