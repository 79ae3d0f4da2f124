#pragma once
// The singer web app's folder, served as static files. A request path never leads outside the
// folder: ".." and "." segments (written plainly or percent-encoded), backslashes, NUL bytes
// and links that point elsewhere all answer "not found".
//
// The interface build leaves a gzip copy beside each file it makes ("index.html.gz"): a client
// that takes gzip gets that copy, compressed once at build time and sent from disk like any
// file, so the server neither compresses at run time nor writes into the folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/content_type.hpp"

namespace orv::server {

// The file a request path names inside `root` (a directory's "index.html" for a directory
// path, "/" included), or none when the path is refused or no such file exists.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& root,
                                                         std::string_view request_path);

// A file a request path names, with the copy that may be sent in its place.
struct StaticFile {
  std::filesystem::path file;
  // "<file>.gz" when it is a regular file inside the folder and not older than the file (an
  // edited file whose copy was not made again goes plain).
  std::optional<std::filesystem::path> gzip;
};

// resolve_static_file's answer with the file's gzip copy, the folder resolved once for both.
std::optional<StaticFile> find_static_file(const std::filesystem::path& root,
                                           std::string_view request_path);

// True when an Accept-Encoding value takes gzip: "gzip" (or "x-gzip") with a q above zero or
// none; when neither is named, "*" likewise. Names and "q" in any case.
bool accepts_gzip(std::string_view accept_encoding);

using orv::content_type_for;

}  // namespace orv::server
