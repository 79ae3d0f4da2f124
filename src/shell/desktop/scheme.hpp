#pragma once
// Requests a web view makes on one of the application's own URI schemes, and their answers.
// Kept free of any toolkit type so that the code answering a scheme (the interface files, the
// karaoke video) can be written and tested without a window.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/shell/call.hpp"

namespace orv::shell::desktop {

struct SchemeRequest {
  std::string method = "GET";
  std::string path = "/";  // percent-escapes left as they came
  std::string query;       // without the '?'
  Headers headers;         // names in lower case

  const std::string* header(std::string_view name) const;
};

// Part of a file, read when the web view wants it, so a large video is never held in memory.
struct FileSegment {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::variant<std::string, FileSegment> body;
};

// Answers one request before it returns; called on the event-loop thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// 404 with no headers and an empty body: what the video scheme answers until its handler is set.
SchemeResponse not_found_response();

// A file of the interface folder for `path` ("/" is its index.html), never one outside it.
// HTML pages carry the content security policy, with the hashes of their own inline scripts
// admitted, since the pages' script source is otherwise limited to files of the origin.
SchemeResponse serve_interface_file(const std::filesystem::path& root, std::string_view path,
                                    bool development = false);

// "'sha256-<base64>'" for each inline <script> element of `html`, separated by spaces.
std::string inline_script_hashes(std::string_view html);

}  // namespace orv::shell::desktop
