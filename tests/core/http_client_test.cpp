// The HTTP client against a fake service on 127.0.0.1: what goes on the wire, what comes back,
// and the safety rules (no redirects, certificates checked, time-outs); plus the status texts,
// the form encoder and path segments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http/client.hpp"
#include "core/http/form.hpp"
#include "core/http/status.hpp"
#include "core/url.hpp"
#include "support/fake_service.hpp"
#include "support/test_certificate.hpp"

namespace orv::http {
namespace {

using namespace std::chrono_literals;
using orv::testing::FakeResponse;
using orv::testing::FakeService;

// The base URL is replaced by the service's whatever the caller passed. A zero time-out becomes 20
// s, while a test's own value, such as 300 ms, stands.
Client client_for(const FakeService& service, ClientOptions o = {}) {
  o.base_url = service.base_url();
  if (o.timeout.count() == 0) o.timeout = 20s;
  auto c = Client::create(std::move(o));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(HttpClient, SendsPathQueryHeadersAndCredentialAndReadsTheWholeAnswer) {
  FakeService service;
  // The route is registered in its encoded form, as the id "j 1" arrives as "j%201". The two
  // Set-Cookie lines stand apart, around X-Trace, to show that repeated headers are neither merged
  // nor reordered.
  service.route("GET", "/api/jobs/j%201",
                FakeResponse{.status = 201,
                             .body = "made",
                             .headers = {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"},
                                         {"X-Trace", "t1"},
                                         {"Set-Cookie", "theme=dark"}}});
  const Client client = client_for(service, {.user_agent = "Orvella/1.30.0 (test)"});
  Request r;
  r.path = "/api/jobs/" + id_path_segment("j 1").value();
  r.query = {{"q", "a b&c"}, {"name", "é"}};
  r.add_header("X-Client", "orvella");
  r.bearer = Sensitive("secret-key");

  auto answer = client.send(r);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "made");
  // The header was sent as "X-Trace", so this lookup must ignore case.
  EXPECT_EQ(answer->header("x-trace"), "t1");
  EXPECT_EQ(answer->set_cookies(),
            (std::vector<std::string>{"sid=abc; Path=/; HttpOnly", "theme=dark"}));

  ASSERT_EQ(service.request_count(), 1u);
  const auto seen = service.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  // A space is written in two ways here: %20 in the path and + in the query. The & inside the
  // value becomes %26 so that it does not start a new pair, and é becomes its two UTF-8 bytes, C3
  // A9.
  EXPECT_EQ(seen.target, "/api/jobs/j%201?q=a+b%26c&name=%C3%A9");
  EXPECT_EQ(seen.header("User-Agent"), "Orvella/1.30.0 (test)");
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret-key");
  EXPECT_EQ(seen.header("X-Client"), "orvella");
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
  EXPECT_EQ(seen.body, "");
  // The credential never shows when printed.
  EXPECT_EQ(fmt::format("{}", *r.bearer), "[redacted]");
}

TEST(HttpClient, NoUserAgentUnlessOneIsGiven) {
  FakeService service;
  service.route("GET", "/", FakeResponse{});
  ASSERT_TRUE(client_for(service).send(Request{.path = "/"}).has_value());
  EXPECT_EQ(service.requests().at(0).header("User-Agent"), std::nullopt);
}

TEST(HttpClient, BodiesGoOutAsTheirKindSays) {
  // One request to send and what the service must see of it. An empty content_type means that the
  // header must be absent, not merely blank.
  struct Case {
    const char* name;
    Method method;
    std::function<void(Request&)> fill;
    std::string body;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {"raw bytes", Method::Post, [](Request& r) { r.set_raw_body(std::string("PK\0\x01zip", 6)); },
       std::string("PK\0\x01zip", 6), std::nullopt},
      {"json", Method::Post,
       [](Request& r) {
         // The ordered type keeps "b" before "a" as inserted. The plain nlohmann::json sorts its
         // keys and would give "a" first.
         r.set_json_body(nlohmann::ordered_json{{"b", 1}, {"a", "x"}});
       },
       R"({"b":1,"a":"x"})", "application/json"},
      {"form", Method::Put,
       [](Request& r) {
         // The separators inside the password are escaped, so "p&=*" goes out as "p%26%3D*" and
         // still reads as one value; the asterisk needs no escape.
         r.set_form_body({{"user", "a b"}, {"pw", "p&=*"}});
       },
       "user=a+b&pw=p%26%3D*", "application/x-www-form-urlencoded"},
      {"no body", Method::Post, [](Request&) {}, "", std::nullopt},
      {"delete", Method::Delete, [](Request&) {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case makes requests().at(0) the request of that case.
    FakeService service;
    service.route(std::string(method_name(c.method)), "/x", FakeResponse{.body = "{}"});
    Request r{.method = c.method, .path = "/x"};
    c.fill(r);
    auto answer = client_for(service).send(r);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    const auto seen = service.requests().at(0);
    EXPECT_EQ(seen.method, method_name(c.method));
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("Content-Type"), c.content_type);
  }
}

TEST(HttpClient, RedirectsAreAnsweredNotFollowed) {
  FakeService service;
  service.route("GET", "/old", FakeResponse{.status = 302, .headers = {{"Location", "/new"}}});
  // This route exists to expose a followed redirect: the answer would then carry this body instead
  // of the 302, and the service would count two requests.
  service.route("GET", "/new", FakeResponse{.body = "moved here"});
  auto answer = client_for(service).send(Request{.path = "/old"});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->header("Location"), "/new");
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(HttpClient, AnUntrustedCertificateFailsTheExchange) {
  // The certificate names the very address the client connects to, so the name matches and only
  // the missing trust in its issuer is left to fail.
  const auto cert = orv::testing::make_self_signed_certificate("IP:127.0.0.1");
  FakeService service({.cert_pem = cert.cert_pem, .key_pem = cert.key_pem});
  service.route("GET", "/", FakeResponse{.body = "should not be read"});
  auto answer = client_for(service).send(Request{.path = "/"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().message.find("certificate"), std::string::npos)
      << answer.error().message;
  // The handshake fails before any HTTP is exchanged, so there is no status to report and the
  // service never sees a request.
  EXPECT_EQ(answer.error().status, std::nullopt);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(HttpClient, TransportFailuresCarryTheLibrarysDescription) {
  {
    FakeService service;
    service.route("GET", "/slow", FakeResponse{.body = "late", .delay = 5s});
    // 300 ms runs out long before the 5 s delay, so the time-out ends this exchange and not the
    // answer.
    auto answer = client_for(service, {.timeout = 300ms}).send(Request{.path = "/slow"});
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message.find("timed out"), std::string::npos)
        << answer.error().message;
  }
  {
    FakeService service;
    service.route("GET", "/cut", FakeResponse{.body = "partial", .break_off_body = true});
    auto answer = client_for(service).send(Request{.path = "/cut"});
    ASSERT_FALSE(answer.has_value());
    // An error keeps the status once the head has been read, so a caller can tell a broken answer
    // from none at all.
    EXPECT_EQ(answer.error().status, 200) << "the head had arrived";
    EXPECT_FALSE(answer.error().message.empty());
  }
  // The port is taken from a service that is destroyed at the end of the block. Nothing should be
  // listening there afterwards, so connecting fails.
  std::uint16_t closed_port = 0;
  {
    FakeService gone;
    closed_port = gone.port();
  }
  auto client = Client::create({.base_url = "http://127.0.0.1:" + std::to_string(closed_port),
                                .timeout = 10s,
                                .connect_timeout = 5s});
  ASSERT_TRUE(client.has_value());
  auto answer = client->send(Request{.path = "/"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().message.find("127.0.0.1"), std::string::npos) << answer.error().message;
}

TEST(HttpClient, OnlyHttpAndHttpsBaseUrls) {
  // The scheme is refused when the client is created, before there is a request to send.
  EXPECT_EQ(Client::create({.base_url = "file:///etc"}).error(),
            "unsupported base URL (http or https only): file:///etc");
  EXPECT_TRUE(Client::create({.base_url = "https://example.org"}).has_value());
}

TEST(HttpStatus, ReasonPhrases) {
  // The last two codes have no phrase of their own: status_display still gives the number with a
  // fallback text, whereas reason_phrase, as with 99 below, gives nothing.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_display(code), text) << code;
  EXPECT_EQ(reason_phrase(100), "Continue");
  EXPECT_EQ(reason_phrase(99), std::nullopt);
}

TEST(FormEncoding, FollowsTheWhatwgSerializer) {
  // Letters, digits and *-._ pass unchanged, a space becomes +, and the rest is escaped byte by
  // byte: € is three bytes in UTF-8 and so gives %E2%82%AC.
  const std::pair<const char*, const char*> cases[] = {
      {"azAZ09*-._", "azAZ09*-._"},
      {"a b", "a+b"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"é€", "%C3%A9%E2%82%AC"},
      {"/?#", "%2F%3F%23"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_encode_component(in), out) << in;
  // Pairs keep their order, a repeated name stays repeated, and an empty value still gets its
  // equals sign.
  EXPECT_EQ(form_urlencode({{"b", "2"}, {"a b", ""}, {"b", "3"}}), "b=2&a+b=&b=3");
}

TEST(UrlPieces, IdsBecomeOneSegmentAndDotSegmentsAreRefused) {
  // Unlike the form encoder, this one keeps ~ and writes a space as %20, because a + in a path
  // stands for itself.
  EXPECT_EQ(percent_encode("a/b c~é"), "a%2Fb%20c~%C3%A9");
  EXPECT_EQ(id_path_segment("2f7a-91").value(), "2f7a-91");
  // Escaping the slash is enough here: "..%2Fadmin" is one segment that merely begins with dots,
  // not a step up to the parent.
  EXPECT_EQ(id_path_segment("../admin").value(), "..%2Fadmin");
  // Escaping cannot help with these. Dots are left as they are, so a whole segment of "." or ".."
  // could be resolved away and reach another path, and an empty id would leave no segment to
  // address.
  for (const char* bad : {"", ".", ".."})
    EXPECT_EQ(id_path_segment(bad).error(), fmt::format("invalid id for a URL path: \"{}\"", bad));
}

}  // namespace
}  // namespace orv::http
