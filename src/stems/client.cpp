/*
 * Builds, sends and checks requests to the vocal-stem service. A caller reads the key, makes a
 * client, builds a bearer request and hands both to `nb_send`; `nb_list_tracks` does this for a
 * key it is given. `nb_send` passes the outcome to `nb_check_sent`, which words transport failures
 * and leaves complete responses to `nb_check_response`. Failures travel as plain texts in
 * `std::expected`, so each step can return the previous one's error unchanged.
 */
#include "stems/client.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/http/status.hpp"
#include "core/json/any.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#ifndef ORV_NIMBRAL_URL
// Applies when the build defines no address of its own; the environment variable read in
// `nb_api_base_url` still wins at run time.
#define ORV_NIMBRAL_URL "https://api.nimbral.com"
#endif
#ifndef ORV_NIMBRAL_SITE
// Independent of the API address: overriding that one leaves this domain as it is.
#define ORV_NIMBRAL_SITE "nimbral.com"
#endif

namespace orv::stems {

namespace {

constexpr std::string_view kKeySetting = "nimbral_api_key";
constexpr std::string_view kBadResponse = "Bad response from Nimbral Cloud: ";

}  // namespace

std::string nb_api_base_url() {
  if (const char* v = std::getenv("ORVELLA_NIMBRAL_URL"); v != nullptr && *v != '\0') {
    std::string url(v);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  }
  return ORV_NIMBRAL_URL;
}

std::string_view nb_site_domain() {
  return ORV_NIMBRAL_SITE;
}

std::string nb_key_not_set_text() {
  return fmt::format("Nimbral API key is not set \u2014 paste it from your {} account page",
                     nb_site_domain());
}

std::expected<std::string, std::string> nb_read_api_key(const std::filesystem::path& db_path) {
  auto db = catalog::open_catalog_db(db_path);
  if (!db) return std::unexpected(db.error());
  // Comes before the read so that a database without the table yet reports a missing key and not a
  // database error.
  if (auto made = catalog::ensure_app_settings_table(*db); !made)
    return std::unexpected(made.error());
  auto value = catalog::read_app_setting(*db, kKeySetting);
  if (!value) return std::unexpected(value.error());
  const std::optional<std::string>& stored = *value;
  if (!stored) return std::unexpected(nb_key_not_set_text());
  std::string_view key = trim_unicode(*stored);
  // A stored value of white space alone is empty after trimming and counts as not set.
  if (key.empty()) return std::unexpected(nb_key_not_set_text());
  return std::string(key);
}

std::expected<std::string, std::string> nb_api_key(Guarded<catalog::DbState>& db) {
  // The lock is a temporary that ends with this statement, so the database is opened and read
  // without holding it.
  std::filesystem::path path = db.lock()->db_path;
  return nb_read_api_key(path);
}

std::expected<http::Client, std::string> nb_http_client(std::chrono::seconds timeout) {
  auto client = http::Client::create({.base_url = nb_api_base_url(), .timeout = timeout});
  if (!client) return std::unexpected(fmt::format("HTTP client error: {}", client.error()));
  return std::move(*client);
}

http::Request nb_request(http::Method method, std::string path, std::string_view key) {
  http::Request r;
  r.method = method;
  r.path = std::move(path);
  r.bearer.emplace(std::string(key));
  return r;
}

std::expected<std::string, std::string> nb_path_segment(std::string_view id) {
  return id_path_segment(id);
}

JsonResult nb_check_response(const http::Response& response) {
  auto doc = json::parse(std::string_view(response.body));
  if (!doc) return std::unexpected(fmt::format("{}{}", kBadResponse, json::display(doc.error())));
  // `root` refers into `doc`, which therefore has to live until the value is converted or the
  // error text is built.
  const json::Value& root = doc->root();
  if (response.status >= 200 && response.status <= 299) return json::to_ordered_nlohmann(root);
  // Stays in place when "error" is missing or not a string. A 404 with {"error":"no such job"}
  // gives "no such job (HTTP 404 Not Found)".
  std::string message = "request failed";
  if (root.is_object()) {
    if (const json::Value* error = root.find("error"); error != nullptr && error->is_string())
      message = std::string(error->as_string());
  }
  return std::unexpected(
      fmt::format("{} (HTTP {})", message, http::status_display(response.status)));
}

JsonResult nb_send(const http::Client& client, const http::Request& request,
                   std::string_view network_prefix) {
  return nb_check_sent(client.send(request), network_prefix);
}

JsonResult nb_check_sent(const std::expected<http::Response, http::TransportError>& response,
                         std::string_view network_prefix) {
  if (!response) {
    if (response.error().status.has_value())
      return std::unexpected(fmt::format("{}{}", kBadResponse, response.error().message));
    return std::unexpected(fmt::format("{}{}", network_prefix, response.error().message));
  }
  return nb_check_response(*response);
}

JsonResult nb_list_tracks(std::string_view key) {
  auto client = nb_http_client(std::chrono::seconds(30));
  if (!client) return std::unexpected(client.error());
  return nb_send(*client, nb_request(http::Method::Get, "/api/tracks", key));
}

}  // namespace orv::stems
