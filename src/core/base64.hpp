#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding, one line), for bytes put into JSON texts:
// CD+G frames for the windows and binary command answers for the page.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace orv
