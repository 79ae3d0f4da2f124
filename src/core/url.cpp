#include "core/url.hpp"

#include <fmt/format.h>

namespace orv {

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::expected<std::string, std::string> id_path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..")
    return std::unexpected(fmt::format("invalid id for a URL path: \"{}\"", id));
  return encode_path_segment(id);
}

}  // namespace orv
