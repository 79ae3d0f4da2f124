/*
 * Answers a web view's requests for interface files. An HTML page is read whole, because the
 * hashes of its inline scripts must go into its policy header; other files are answered with a
 * FileSegment, so their content is not read here. A file that cannot be found or read gives the
 * plain 404.
 */
#include "shell/desktop/scheme.hpp"

#include <openssl/evp.h>

#include <cctype>

#include "core/ascii.hpp"
#include "core/files.hpp"
#include "shell/desktop/app_config.hpp"
#include "shell/url.hpp"

namespace orv::shell::desktop {

namespace fs = std::filesystem;

namespace {

// True when the opening tag text (between "<script" and ">") names a src attribute.
bool has_src_attribute(std::string_view tag) {
  for (std::size_t at = ascii_ifind(tag, "src", 0); at != std::string_view::npos;
       at = ascii_ifind(tag, "src", at + 1)) {
    // A match counts only at the start or after white space, so the "src" inside `data-src="x"` is
    // passed over and the search goes on.
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(tag[at - 1]));
    std::size_t after = at + 3;
    while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
    if (starts && after < tag.size() && tag[after] == '=') return true;
  }
  return false;
}

std::string sha256_source(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  // A SHA-256 digest has 32 bytes, which encode to 44 characters; `n` leaves out the NUL that
  // EVP_EncodeBlock adds.
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace

const std::string* SchemeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The comparison is exact, so `name` must be in lower case like the stored names. The pointer
    // leads into this request's headers.
    if (k == name) return &v;
  }
  return nullptr;
}

SchemeResponse not_found_response() {
  return SchemeResponse{404, {}, std::string()};
}

std::string inline_script_hashes(std::string_view html) {
  std::string out;
  std::size_t at = 0;
  while ((at = ascii_ifind(html, "<script", at)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(at + 7, tag_end - at - 7);
    const std::size_t close = ascii_ifind(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    if (!tag.empty() && !std::isspace(static_cast<unsigned char>(tag.front())) &&
        tag.front() != '/') {
      at = tag_end;  // "<scripts>" or similar: not a script element
      continue;
    }
    if (!has_src_attribute(tag)) {
      if (!out.empty()) out.push_back(' ');
      // Browsers hash the exact text between the tags, so nothing is trimmed. In
      // `<script>a()</script>`, tag_end is 7 and close is 11, which gives the three characters
      // `a()`.
      out += sha256_source(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close + 8;
  }
  return out;
}

SchemeResponse serve_interface_file(const fs::path& root, std::string_view path, bool development) {
  std::optional<fs::path> file;
  if (!root.empty()) file = resolve_static_path(root, path);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return not_found_response();
  const std::string type(content_type_for(*file));
  SchemeResponse r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back("Cache-Control", "no-cache");
  if (type.starts_with("text/html")) {
    auto text = read_file(*file);
    if (!text) return not_found_response();
    // Hashes and body come from the same read, so they agree even if the file changes meanwhile.
    r.headers.emplace_back("Content-Security-Policy",
                           content_security_policy(development, inline_script_hashes(*text)));
    r.body = std::move(*text);
    return r;
  }
  const auto size = fs::file_size(*file, ec);
  if (ec) return not_found_response();
  r.body = FileSegment{*file, 0, size};
  return r;
}

}  // namespace orv::shell::desktop
