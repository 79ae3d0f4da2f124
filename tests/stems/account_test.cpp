// Sign-in with its session-cookie fallback and the account gateway's fixed routes, against a
// fake service on 127.0.0.1.
#include "stems/account.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/fake_service.hpp"

namespace orv::stems {
namespace {

using nlohmann::ordered_json;
using orv::testing::FakeResponse;
using orv::testing::FakeService;
using ::testing::HasSubstr;

// Each test gets its own fake service, and the code under test finds it through the environment
// variable. The variable is read when a call is made, which lets tests point it elsewhere midway.
class StemAccount : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1); }
  // Without this, a later test in the process would inherit the address of a service that is gone.
  void TearDown() override { ::unsetenv("ORVELLA_NIMBRAL_URL"); }
  FakeService service;
};

// A header value counts only if its first part, up to the ';', starts with "nb_session=" and holds
// visible text. The first value that qualifies wins.
TEST_F(StemAccount, SessionCookieIsTheFirstVisibleNbSessionPart) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> cookie;
  };
  // A name without '=' is passed over in favour of a later value, and a cookie further along in
  // one value is not looked for. A control byte or a non-ASCII byte disqualifies a value, but a
  // tab does not. The \x01 literal is split because "bad" would otherwise be read as more hex
  // digits.
  const Case cases[] = {
      {{"nb_session=abc; Path=/; HttpOnly"}, "nb_session=abc"},
      {{"other=1", "nb_session=x"}, "nb_session=x"},
      {{"nb_session", "nb_session=late"}, "nb_session=late"},
      {{"nb_session=; Path=/"}, "nb_session="},  // the name alone is the 11 bytes needed
      {{"nb_sessionx=abc"}, std::nullopt},
      {{"a=1; nb_session=abc"}, std::nullopt},
      {{"nb_session=\x01"
        "bad",
        "nb_session=\tok"},
       "nb_session=\tok"},
      {{"nb_session=caf\xc3\xa9"}, std::nullopt},
      {{"nb_session=first", "nb_session=second"}, "nb_session=first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.front());
    EXPECT_EQ(session_cookie(c.values), c.cookie);
  }
}

// The answer offers both a key and a cookie; the key wins, and the single request shows that the
// cookie was not used.
TEST_F(StemAccount, SignInAnswersTheKeyOfTheAnswerWithoutASecondRequest) {
  service.route("POST", "/api/auth/login",
                FakeResponse{.body = R"({"user":{"api_key":"nk_1","email":"a@b"}})",
                             .headers = {{"Set-Cookie", "nb_session=s1; Path=/"}}});
  auto key = nb_cloud_login("kj@example.org", "pa ss\"word", false);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "nk_1");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The quote in the password must arrive escaped, or the body would stop being valid JSON.
  EXPECT_EQ(seen[0].body, R"({"email":"kj@example.org","password":"pa ss\"word"})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // Signing in is what obtains the key, so there is none to send yet.
  EXPECT_FALSE(seen[0].header("authorization"));
}

TEST_F(StemAccount, SignInFallsBackToTheSessionCookieForTheKey) {
  // A null key counts as missing. The wanted cookie is in the second Set-Cookie header, so reading
  // just the first would find no session.
  service.route("POST", "/api/auth/register",
                FakeResponse{.body = R"({"user":{"api_key":null}})",
                             .headers = {{"Set-Cookie", "theme=dark"},
                                         {"Set-Cookie", "nb_session=s-42; HttpOnly"}}});
  service.route("POST", "/api/auth/api-key", FakeResponse{.body = R"({"api_key":"nk_2"})"});
  // The last argument picks the route: true registers, false logs in.
  auto key = nb_cloud_login("kj@example.org", "pw", true);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "nk_2");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/auth/register");
  // Only the name and value go back; the HttpOnly attribute is cut off.
  EXPECT_EQ(seen[1].header("cookie"), "nb_session=s-42");
  EXPECT_FALSE(seen[1].header("authorization"));
  // This request goes out with an empty body, whereas the gateway's call to the same path sends
  // "{}".
  EXPECT_EQ(seen[1].body, "");
  EXPECT_THAT(seen[1].body, ::testing::Not(HasSubstr("pw")));
}

TEST_F(StemAccount, SignInFailures) {
  struct Case {
    const char* name;
    FakeResponse login;
    // Set only where sign-in should get as far as asking for a key.
    std::optional<FakeResponse> key;
    std::string text;
    std::size_t requests;
  };
  // The first two cases stop after one request: a refusal, and a cookie whose name merely begins
  // like the right one. The other two reach the key request and fail there, once because the key
  // is a number instead of a string and once because the service refuses.
  const Case cases[] = {
      {"refused",
       {.status = 401, .body = R"({"error":"Wrong password"})"},
       std::nullopt,
       "Wrong password (HTTP 401 Unauthorized)",
       1},
      {"no session",
       {.body = R"({"user":{}})", .headers = {{"Set-Cookie", "nb_sessionx=1"}}},
       std::nullopt,
       "Signed in, but the server sent no session",
       1},
      {"no key",
       {.body = "{}", .headers = {{"Set-Cookie", "nb_session=abc"}}},
       FakeResponse{.body = R"({"api_key":7})"},
       "Server returned no API key",
       2},
      {"key refused",
       {.body = "{}", .headers = {{"Set-Cookie", "nb_session=abc"}}},
       FakeResponse{.status = 403, .body = "{}"},
       "request failed (HTTP 403 Forbidden)",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service per case starts its request count at zero and carries no routes over from the case
    // before.
    FakeService fresh;
    ::setenv("ORVELLA_NIMBRAL_URL", fresh.base_url().c_str(), 1);
    fresh.route("POST", "/api/auth/login", c.login);
    if (c.key) fresh.route("POST", "/api/auth/api-key", *c.key);
    auto key = nb_cloud_login("a@b", "pw", false);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.text);
    EXPECT_EQ(fresh.request_count(), c.requests);
  }
}

TEST_F(StemAccount, SignInWithoutAServiceIsANetworkError) {
  ::setenv("ORVELLA_NIMBRAL_URL", "http://127.0.0.1:1", 1);
  // Nothing is expected to listen on port 1, so the connection itself fails. Only the prefix is
  // checked, as the rest comes from the transport.
  auto key = nb_cloud_login("a@b", "pw", false);
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error(), ::testing::StartsWith("Network error: "));
}

// The path alone decides the method, so a caller can't choose one.
TEST_F(StemAccount, TheGatewayKnowsExactlyFiveRoutes) {
  EXPECT_EQ(gateway_route("/api/billing/packages")->method, http::Method::Get);
  EXPECT_EQ(gateway_route("/api/auth/me")->method, http::Method::Get);
  EXPECT_EQ(gateway_route("/api/billing/checkout")->method, http::Method::Post);
  EXPECT_EQ(gateway_route("/api/auth/api-key")->method, http::Method::Post);
  EXPECT_EQ(gateway_route("/api/auth/resend-verification")->method, http::Method::Post);
  // Matching is exact: a trailing slash, a query, another case, dot segments or a newline all
  // miss, even when the rest names a known route.
  for (const char* refused : {"/api/auth/me/", "/api/billing/packages?x=1", "/API/auth/me",
                              "/api/jobs", "/api/auth/../jobs", "", "/api/auth/me\n"})
    EXPECT_FALSE(gateway_route(refused)) << refused;
  EXPECT_EQ(not_allowed_call_text("/api/jobs"), "Not an allowed Nimbral call: /api/jobs");
}

TEST_F(StemAccount, GatewayCallsSendTheKeyAndTheirBodies) {
  service.route("GET", "/api/auth/me", FakeResponse{.body = R"({"email":"a@b"})"});
  service.route("POST", "/api/auth/api-key", FakeResponse{.body = R"({"api_key":"nk_3"})"});
  service.route("POST", "/api/billing/checkout",
                FakeResponse{.status = 402, .body = R"({"error":"Card declined"})"});

  // The body passed here must be dropped because the route is a GET; the fake sees an empty one.
  auto me = nb_cloud_call(*gateway_route("/api/auth/me"), R"({"ignored":1})", "k1");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(*me, (ordered_json{{"email", "a@b"}}));
  // A POST without a body still sends "{}" with a JSON content type.
  auto renewed = nb_cloud_call(*gateway_route("/api/auth/api-key"), std::nullopt, "k1");
  ASSERT_TRUE(renewed);
  auto declined =
      nb_cloud_call(*gateway_route("/api/billing/checkout"), R"({"credits": 50})", "k1");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), "Card declined (HTTP 402 Payment Required)");

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k1");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  // The space after the colon survives, so the caller's text is forwarded as given and not parsed
  // and written again.
  EXPECT_EQ(seen[2].body, R"({"credits": 50})");
}

}  // namespace
}  // namespace orv::stems
