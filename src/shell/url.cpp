/*
 * Splits request targets, looks up query values and maps paths to files under a root. The views
 * from split_target point into the caller's text, which must outlive them. Queries are split
 * before decoding, so an encoded '&' stays inside its value, while paths are decoded before
 * splitting, so an encoded ".." is still recognised.
 */
#include "shell/url.hpp"

#include <cctype>
#include <system_error>

namespace orv::shell {

Target split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // Keys are compared undecoded, and the first match wins. A key without '=' yields an empty
    // string, unlike an absent one.
    if (key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root,
                                                         std::string_view request_path) {
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  const std::string& p = *decoded;
  if (p.find('\0') != std::string::npos || p.find('\\') != std::string::npos) return std::nullopt;

  std::filesystem::path relative;
  std::size_t start = 1;
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    std::string_view segment =
        std::string_view(p).substr(start, slash == std::string::npos ? p.npos : slash - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") relative /= std::string(segment);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A folder address gets its index page: "/docs/" becomes "docs/index.html".
  if (relative.empty() || p.back() == '/') relative /= "index.html";

  // A link inside the folder must not lead out of it.
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  auto full = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  // With root "/srv/www", a link leading to "/srv/other" gives "../other" and is refused.
  auto rel = full.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return full;
}

}  // namespace orv::shell
