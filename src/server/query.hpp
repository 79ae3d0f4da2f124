#pragma once
// Reading request targets: form-decoding of query strings and the host socket's query record.
#include <expected>
#include <string>
#include <string_view>

namespace orv::server {

struct HostSocketQuery {
  std::string token;  // empty when the key is absent
};

// Reads the query string (without the "?"). Keys other than `token` are ignored; a second
// `token` is an error whose text is the reason ("duplicate field `token`").
std::expected<HostSocketQuery, std::string> parse_host_socket_query(std::string_view query);

// The path and the query of a request target ("/host?token=x" -> "/host", "token=x").
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

}  // namespace orv::server
