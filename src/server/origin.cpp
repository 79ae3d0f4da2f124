/*
 * Decides whether a websocket request's Origin is acceptable by reducing it to a lower-case host
 * name and comparing that with the Host header, the vendor domain and the local names. Schemes and
 * ports are not compared.
 */
#include "server/origin.hpp"

#include <string>

#include "core/ascii.hpp"

namespace orv::server {

namespace {

std::string_view before(std::string_view s, char c) {
  const auto i = s.find(c);
  return i == std::string_view::npos ? s : s.substr(0, i);
}

}  // namespace

bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

bool is_allowed_origin(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                       std::string_view vendor_web_domain) {
  if (!origin) return true;
  // An Origin we cannot read is refused: a browser never sends one like it.
  if (!is_visible_header_text(*origin)) return false;

  std::string_view rest = *origin;
  if (const auto i = rest.find("://"); i != std::string_view::npos) rest = rest.substr(i + 3);
  // Cuts the path, then the port: "Venue:8080/a" becomes "venue".
  const std::string origin_host = ascii_lower(before(before(rest, '/'), ':'));
  if (origin_host.empty()) return false;

  if (host && is_visible_header_text(*host) && ascii_lower(before(*host, ':')) == origin_host)
    return true;

  const std::string domain = ascii_lower(vendor_web_domain);
  if (!domain.empty()) {
    if (origin_host == domain) return true;
    // The byte before the suffix has to be a dot: with domain example.org, a.example.org passes
    // and myexample.org, with a y there, does not.
    if (origin_host.size() > domain.size() + 1 && origin_host.ends_with(domain) &&
        origin_host[origin_host.size() - domain.size() - 1] == '.')
      return true;
  }
  return origin_host == "localhost" || origin_host == "127.0.0.1";
}

}  // namespace orv::server
