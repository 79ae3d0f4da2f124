#pragma once
// The singer web app's folder, served as static files. A request path never leads outside the
// folder: ".." and "." segments (written plainly or percent-encoded), backslashes, NUL bytes
// and links that point elsewhere all answer "not found".
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/content_type.hpp"

namespace orv::server {

// The file a request path names inside `root` (a directory's "index.html" for a directory
// path, "/" included), or none when the path is refused or no such file exists.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& root,
                                                         std::string_view request_path);

using orv::content_type_for;

}  // namespace orv::server
