#pragma once
// Small URL helpers of the browser bridge: query parameters and mapping a
// request path onto the interface folder without ever leaving it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/content_type.hpp"
#include "core/url.hpp"

namespace orv::shell {

// Paths and query values are decoded alike, with the strict `percent_decode` ('+' stays '+').

// Splits "path?query" at the first '?'.
struct Target {
  std::string_view path;
  std::string_view query;
};
Target split_target(std::string_view target);

// The decoded value of the first `name=value` pair of a query, or none when it is absent or its
// escapes are malformed. A bare `name` gives "".
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// Maps a request path ("/", "/assets/app.js", ...) to a file below `root`. None when the path,
// once decoded, holds a NUL, a backslash, a ".." segment, or leads outside `root` through a
// link. "/" and paths ending in '/' name the folder's "index.html".
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root,
                                                         std::string_view request_path);

using orv::content_type_for;

}  // namespace orv::shell
