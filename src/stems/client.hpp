#pragma once
// The common ground of every request to the vocal-stem service: the operator's API key, one HTTP
// client per operation, the bearer request, and the check that turns every answer into a JSON
// value or one text for the operator.
//
//   auto key = nb_api_key(db);                        // read afresh every time
//   if (!key) return std::unexpected(key.error());
//   auto client = nb_http_client(std::chrono::seconds(30));
//   if (!client) return std::unexpected(client.error());
//   auto tracks = nb_send(*client, nb_request(http::Method::Get, "/api/tracks", *key));
//
// The key leaves only as the Authorization header (a `Sensitive` value): it is never put in a
// text, a log line or an event.
#include <chrono>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"
#include "core/guarded.hpp"
#include "core/http/client.hpp"

namespace orv::stems {

using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, std::string>;

// The service's API origin ("https://host", no trailing slash); ORVELLA_NIMBRAL_URL overrides
// the built-in one (deployments, tests against a fake service).
std::string nb_api_base_url();
// The service's web-site domain, as the "is not set" text names it.
std::string_view nb_site_domain();
// "Nimbral API key is not set — paste it from your {domain} account page".
std::string nb_key_not_set_text();

// The setting `nimbral_api_key`, trimmed; fails with the "is not set" text when it is missing or
// blank, or with the database's own text.
std::expected<std::string, std::string> nb_read_api_key(const std::filesystem::path& db_path);
// The same, for the location held in `db` (locked only to copy the path).
std::expected<std::string, std::string> nb_api_key(Guarded<catalog::DbState>& db);

// A new client whose whole exchange is limited to `timeout`; "HTTP client error: {}" otherwise.
std::expected<http::Client, std::string> nb_http_client(std::chrono::seconds timeout);

// A request for `path` (which begins with "/api/"; ids in it already encoded by
// `nb_path_segment`) carrying the key as its bearer credential.
http::Request nb_request(http::Method method, std::string path, std::string_view key);

// An id as one encoded path segment, so no id can reach another route: "." and ".." and an
// empty id are refused with "invalid id for a URL path: \"{}\"".
std::expected<std::string, std::string> nb_path_segment(std::string_view id);

// The body as JSON when the status is 2xx; otherwise "{message} (HTTP {code} {reason})" with the
// service's "error" text or "request failed". A body that is not JSON (an empty one included)
// fails with "Bad response from Nimbral Cloud: {}" whatever the status.
JsonResult nb_check_response(const http::Response& response);

// Sends and checks. A failure before the response head answers `network_prefix` followed by
// the transfer library's text; a body that broke off after the head is a bad response.
JsonResult nb_send(const http::Client& client, const http::Request& request,
                   std::string_view network_prefix = "Network error: ");
// The check of `nb_send`, for an exchange the caller made itself.
JsonResult nb_check_sent(const std::expected<http::Response, http::TransportError>& sent,
                         std::string_view network_prefix = "Network error: ");

// GET /api/tracks with a 30 s client: the account's tracks as the service lists them.
JsonResult nb_list_tracks(std::string_view key);

}  // namespace orv::stems
