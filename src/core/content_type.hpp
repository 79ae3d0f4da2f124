#pragma once
// The Content-Type a static file is served with, shared by the operator console and the
// phones' server.
#include <filesystem>
#include <string_view>

namespace orv {

// By extension, ignoring letter case; "application/octet-stream" for anything unknown.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace orv
