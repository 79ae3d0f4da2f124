#pragma once
// HTTP status codes as people read them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::http {

// The standard reason phrase of a registered status code ("Not Found" for 404), none otherwise.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// The code and its phrase: "404 Not Found", "599 <unknown status code>".
std::string status_display(std::uint16_t status);

}  // namespace orv::http
