/*
 * Checks how the client reads its stored key, sends requests with it and turns each answer or
 * failure into a JSON value or one error text. The fixture keeps a catalog in a temporary folder
 * and points the service address at a local fake. A test stores a key, reads it back, passes it to
 * a call and then looks at what the fake received. The address comes from an environment variable,
 * so a test can redirect later calls. Answer checking and path segments are tested as plain
 * functions, without traffic.
 */
#include "stems/client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace orv::stems {
namespace {

using orv::testing::FakeResponse;
using orv::testing::FakeService;

class StemClient : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1); }
  void TearDown() override { ::unsetenv("ORVELLA_NIMBRAL_URL"); }

  // With no value, the table is made but no row is written, so a missing key can be told apart
  // from a blank one. A later call replaces the earlier value. The assertions need a void function
  // and leave only this helper when they fail.
  void store_key(std::optional<std::string> value) {
    auto db = catalog::open_catalog_db(db_path());
    ASSERT_TRUE(db) << db.error();
    // A fresh catalog may lack the table, and both the write below and the read under test rely on
    // it.
    ASSERT_TRUE(catalog::ensure_app_settings_table(*db));
    if (value) {
      ASSERT_TRUE(catalog::write_app_setting(*db, "nimbral_api_key", *value));
    }
  }
  std::filesystem::path db_path() const { return dir / "catalog.db"; }

  orv::testing::TempDir dir{"orv-stems"};
  FakeService service;
};

TEST_F(StemClient, TheKeyIsReadTrimmedAndAMissingOrBlankOneIsNotSet) {
  const std::string not_set = "Nimbral API key is not set \u2014 paste it from your " +
                              std::string(nb_site_domain()) + " account page";
  store_key(std::nullopt);
  EXPECT_EQ(nb_read_api_key(db_path()).error(), not_set);
  // Blank means empty after trimming, so tabs and newlines count as well as spaces.
  for (const char* blank : {"", "   ", "\t\n "}) {
    store_key(blank);
    EXPECT_EQ(nb_read_api_key(db_path()).error(), not_set) << "value [" << blank << "]";
  }
  store_key("  nk_live_123 \n");
  EXPECT_EQ(nb_read_api_key(db_path()).value(), "nk_live_123");

  // The overload that takes the guarded state finds the catalog by the path held inside and must
  // give the same key.
  Guarded<catalog::DbState> state(catalog::DbState{db_path(), std::nullopt});
  EXPECT_EQ(nb_api_key(state).value(), "nk_live_123");
}

TEST_F(StemClient, ListingTracksSendsTheTrimmedKeyAsABearerAndNothingElse) {
  // Stored with spaces around it: an untrimmed key would show up in the bearer header checked
  // below.
  store_key(" secret-key ");
  service.route("GET", "/api/tracks",
                FakeResponse{.body = R"({"tracks":[{"id":"j1","status":"done"}]})"});
  auto key = nb_read_api_key(db_path());
  ASSERT_TRUE(key);
  auto tracks = nb_list_tracks(*key);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ((*tracks)["tracks"][0]["id"], "j1");

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/tracks");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer secret-key");
  // A GET without a body declares no content type, and the client adds no user agent of its own.
  EXPECT_FALSE(seen[0].header("content-type").has_value());
  EXPECT_FALSE(seen[0].header("user-agent").has_value());
  EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(StemClient, EveryAnswerBecomesAValueOrOneText) {
  struct Case {
    unsigned status;
    std::string body;
    std::string expected;  // "=" prefix: a value, dumped; otherwise the failure text
  };
  // An "error" member is used only if it is a string: 42 falls back to "request failed", while an
  // empty string is kept and leaves the text starting with a space. Success accepts any JSON, even
  // a bare 7, and keeps the members in the order sent, b before a.
  const Case cases[] = {
      {500, "{}", "request failed (HTTP 500 Internal Server Error)"},
      {401, R"({"error":"Invalid key"})", "Invalid key (HTTP 401 Unauthorized)"},
      {404, R"({"error":42})", "request failed (HTTP 404 Not Found)"},
      {599, "[1,2]", "request failed (HTTP 599 <unknown status code>)"},
      {403, R"({"error":""})", " (HTTP 403 Forbidden)"},
      {200, "[1,2]", "=[1,2]"},
      {201, "7", "=7"},
      {200, R"({"b":1,"a":2})", R"(={"b":1,"a":2})"},
  };
  for (const Case& c : cases) {
    http::Response response;
    response.status = static_cast<std::uint16_t>(c.status);
    response.body = c.body;
    auto got = nb_check_response(response);
    if (c.expected.starts_with('=')) {
      ASSERT_TRUE(got) << c.body << ": " << got.error();
      EXPECT_EQ(got->dump(), c.expected.substr(1));
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
  // Bodies that are not JSON fail the same way whatever the status, before it is looked at.
  for (unsigned status : {200u, 401u, 502u}) {
    for (const char* body : {"", "<html><body>Bad gateway</body></html>"}) {
      http::Response response;
      response.status = static_cast<std::uint16_t>(status);
      response.body = body;
      auto got = nb_check_response(response);
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with("Bad response from Nimbral Cloud: ")) << got.error();
      // The body is parsed first, so even a 401 with an HTML page reports the bad body and not the
      // status.
      EXPECT_EQ(got.error().find("HTTP 401"), std::string::npos);
    }
  }
}

TEST_F(StemClient, TransportFailuresAreNetworkErrorsAndABrokenBodyABadResponse) {
  // The headers arrive and the body is cut short, which counts as a bad response and not as a
  // network error.
  service.route("GET", "/api/tracks",
                FakeResponse{.body = R"({"tracks":[]})", .break_off_body = true});
  auto broken = nb_list_tracks("k");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Bad response from Nimbral Cloud: ")) << broken.error();

  service.route("GET", "/api/slow", FakeResponse{.body = "{}", .delay = std::chrono::seconds(3)});
  // One second of patience against a three-second delay forces the timeout.
  auto client = nb_http_client(std::chrono::seconds(1));
  ASSERT_TRUE(client);
  // The caller supplies the prefix for transport failures, so an upload can name itself here.
  auto slow = nb_send(*client, nb_request(http::Method::Get, "/api/slow", "k"), "Upload failed: ");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("Upload failed: ")) << slow.error();

  ::setenv("ORVELLA_NIMBRAL_URL", "http://127.0.0.1:1", 1);
  auto refused = nb_list_tracks("nk_secret_value");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Network error: ")) << refused.error();
  // The error text may reach a screen or a log, so the key must not be in it.
  EXPECT_EQ(refused.error().find("nk_secret_value"), std::string::npos);
}

TEST(StemPathSegment, IdsStayOneSegment) {
  EXPECT_EQ(nb_path_segment("job-42").value(), "job-42");
  // Escaping the slash is enough: "..%2Faccount" is one segment and no longer climbs to a parent.
  EXPECT_EQ(nb_path_segment("../account").value(), "..%2Faccount");
  EXPECT_EQ(nb_path_segment("a?b#c").value(), "a%3Fb%23c");
  // Escaping can't rescue these: an empty segment vanishes, and dot segments are resolved away
  // when a URL is normalised.
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(nb_path_segment(bad)) << bad;
}

}  // namespace
}  // namespace orv::stems
