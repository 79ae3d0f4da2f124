/*
 * Cuts request targets and query strings with views into the caller's text, decoding only keys and
 * the token's value.
 */
#include "server/query.hpp"

#include "core/url.hpp"

namespace orv::server {

std::expected<HostSocketQuery, std::string> parse_host_socket_query(std::string_view query) {
  HostSocketQuery out;
  bool seen = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Decoding comes before the comparison, so an escaped spelling of the key counts as `token`,
    // and as a duplicate too.
    const std::string key = percent_decode_lenient(pair.substr(0, eq), true);
    if (key != "token") continue;
    if (seen) return std::unexpected(std::string("duplicate field `token`"));
    seen = true;
    out.token = eq == std::string_view::npos ? std::string{}
                                             : percent_decode_lenient(pair.substr(eq + 1), true);
  }
  return out;
}

// In "/host?token=x" the "?" is at 5, so this gives the first five characters; without one, npos
// keeps the whole target.
std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string_view target_query(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

}  // namespace orv::server
