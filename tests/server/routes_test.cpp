// The server's HTTP routes on a real listener: health probe, remote page, stub or app folder,
// methods, and the shutdown signal.
#include <gtest/gtest.h>

#include <fstream>

#include "server/remote_page.hpp"
#include "server/static_files.hpp"
#include "server_test_support.hpp"
#include "support/temp_dir.hpp"

namespace orv::server::testing {
namespace {

namespace fs = std::filesystem;

// Iterating a Beast response walks its header fields, so a name sent twice counts twice.
int header_count(const http::response<http::string_body>& res) {
  return static_cast<int>(std::distance(res.begin(), res.end()));
}

// Without an app folder `/` answers with the stub text and `/index.html` is no alias for it. Paths
// match exactly, so `/health/` is a different path from `/health`, but a query string plays no
// part in the match.
TEST(Routes, FixedAnswersWithoutTheAppFolder) {
  TestServer server;
  auto health = http_request(server.port, "/health");
  EXPECT_EQ(health.result_int(), 200);
  EXPECT_EQ(health.body(), "OK");
  EXPECT_EQ(health[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(header_count(health), 2);  // the content type and its length, nothing else

  // `http_request` tells its parser to skip the body for HEAD; otherwise it would wait for the
  // bytes that Content-Length announces and that never come.
  auto head = http_request(server.port, "/health", http::verb::head);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_TRUE(head.body().empty());

  auto post = http_request(server.port, "/health", http::verb::post);
  EXPECT_EQ(post.result_int(), 405);
  EXPECT_EQ(post[http::field::allow], "GET,HEAD");

  auto root = http_request(server.port, "/");
  EXPECT_EQ(root.body(), kRootStubText);
  EXPECT_EQ(http_request(server.port, "/index.html").result_int(), 404);
  EXPECT_EQ(http_request(server.port, "/health/").result_int(), 404);

  auto remote = http_request(server.port, "/remote?x=1");
  EXPECT_EQ(remote.result_int(), 200);
  EXPECT_EQ(remote[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(remote.body(), remote_page_html());
}

TEST(Routes, RemotePageIsSelfContainedAndStoredWithCrLf) {
  const std::string_view page = remote_page_html();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n"));
  // The first newline must directly follow a carriage return. A page with no newline at all fails
  // too: `npos` is then compared with `npos + 1`, which wraps to 0.
  EXPECT_EQ(page.find("\n"), page.find("\r\n") + 1);
  // Looks at every newline after that as well, and stops at the first bare one. A page that opens
  // with its doctype has no newline at index 0, so `page[i - 1]` stays in range.
  for (std::size_t i = page.find('\n'); i != std::string_view::npos; i = page.find('\n', i + 1))
    ASSERT_EQ(page[i - 1], '\r');
  EXPECT_NE(page.find("<title>Orvella Remote</title>"), std::string_view::npos);
  EXPECT_NE(page.find("orvella_remote_token"), std::string_view::npos);
  EXPECT_EQ(page.find("src=\"http"), std::string_view::npos);  // nothing loaded from elsewhere
  EXPECT_EQ(page.find("<link"), std::string_view::npos);
}

TEST(Routes, ServesTheAppFolderAndNothingOutsideIt) {
  const fs::path dir = fs::temp_directory_path() / ("orv-routes-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "singer-www" / "assets");
  std::ofstream(dir / "singer-www" / "index.html") << "<p>singer app</p>";
  std::ofstream(dir / "singer-www" / "assets" / "app.css") << "body{}";
  std::ofstream(dir / "outside.txt") << "private";
  {
    // The inner block ends the server before the folder is removed: its destructor joins the
    // runtime's threads, so no handler can still be reading these files.
    TestServer server(loopback_options(), dir / "singer-www");
    auto root = http_request(server.port, "/");
    EXPECT_EQ(root.body(), "<p>singer app</p>");
    EXPECT_EQ(root[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(http_request(server.port, "/index.html").body(), "<p>singer app</p>");
    auto css = http_request(server.port, "/assets/app.css");
    EXPECT_EQ(css.body(), "body{}");
    EXPECT_EQ(css[http::field::content_type], "text/css; charset=utf-8");
    auto head = http_request(server.port, "/assets/app.css", http::verb::head);
    // HEAD announces the length a GET would send, the 6 bytes of `body{}`, without sending them.
    EXPECT_EQ(head[http::field::content_length], "6");
    EXPECT_TRUE(head.body().empty());
    EXPECT_EQ(http_request(server.port, "/assets/app.css", http::verb::put).result_int(), 405);
    // The fixed routes still answer when a folder is served.
    EXPECT_EQ(http_request(server.port, "/health").body(), "OK");
    // The client sends these targets as written, without tidying the dots away. An escape gets the
    // same 404 as a missing file, so the answer doesn't tell whether something exists outside.
    for (const char* bad :
         {"/../outside.txt", "/%2e%2e/outside.txt", "/assets/..%2F..%2Foutside.txt", "/nope.js"})
      EXPECT_EQ(http_request(server.port, bad).result_int(), 404) << bad;
  }
  fs::remove_all(dir);
}

// Coding names are compared whole and without regard to case, so `gzipped` is no match while
// `x-gzip` counts as gzip. An entry that names gzip decides before `*` does. A weight that can't
// be read counts as a refusal, and a parameter other than `q` is ignored.
TEST(Routes, AcceptEncodingTakesGzipWhenItsWeightIsAboveZero) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0 , GZIP ;Q=0.5", true},
      {"x-gzip", true},
      {"deflate, br", false},
      {"identity", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000, deflate", false},
      {"gzip;q=0, *", false},  // named, and refused: the wildcard does not bring it back
      {"*", true},
      {"*;q=0", false},
      {"br, *;q=0.1", true},
      {"gzip;q=zero", false},
      {"gzipped", false},
      {"gzip;level=9", true},
  };
  for (const auto& [value, takes] : cases) EXPECT_EQ(accepts_gzip(value), takes) << value;
}

// Sets up each state a `.gz` neighbour can be in: usable for the page, older than its file for
// `old.js`, and a link leading outside for `app.css`.
TEST(Routes, AClientThatTakesGzipGetsTheFilesGzipCopy) {
  orv::testing::TempDir dir("orv-routes-gzip");
  const fs::path www = dir / "singer-www";
  fs::create_directories(www / "assets");
  const std::string page = "<p>singer app</p>";
  // This needn't be a valid gzip stream, as the Beast client doesn't unpack bodies and the test
  // only compares bytes. The space after `\x8b` ends the escape; a hex digit there would be read
  // as part of it.
  const std::string packed = "\x1f\x8b stands in for the compressed page";
  std::ofstream(www / "index.html") << page;
  std::ofstream(www / "index.html.gz") << packed;
  std::ofstream(www / "assets" / "app.css") << "body{}";  // no copy
  std::ofstream(www / "assets" / "old.js") << "go()";
  std::ofstream(www / "assets" / "old.js.gz") << "stale";
  // The time is set by hand because files written one after the other can carry times too close to
  // tell apart.
  fs::last_write_time(www / "assets" / "old.js.gz",
                      fs::last_write_time(www / "assets" / "old.js") - 1h);
  std::ofstream(dir / "secret.txt") << "private";
  fs::create_symlink(dir / "secret.txt", www / "assets" / "app.css.gz");

  // Declared after `dir`, so it is destroyed first and its threads are done with the files before
  // `dir` goes.
  TestServer server(loopback_options(), www);
  const Headers gzip = {{"Accept-Encoding", "gzip, deflate, br"}};
  for (const char* target : {"/", "/index.html"}) {
    auto res = http_request(server.port, target, http::verb::get, gzip);
    EXPECT_EQ(res.result_int(), 200) << target;
    EXPECT_EQ(res.body(), packed) << target;
    EXPECT_EQ(res[http::field::content_encoding], "gzip") << target;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8") << target;
    // Vary tells caches to keep answers apart by this request header, so a gzip body isn't handed
    // to a client that can't read it.
    EXPECT_EQ(res[http::field::vary], "Accept-Encoding") << target;
  }
  auto head = http_request(server.port, "/", http::verb::head, gzip);
  // The length is that of the packed copy, as a GET with the same headers would send.
  EXPECT_EQ(head[http::field::content_length], std::to_string(packed.size()));
  EXPECT_EQ(head[http::field::content_encoding], "gzip");
  EXPECT_TRUE(head.body().empty());

  // Not asked for, refused, or a byte range: the plain page, still marked as varying.
  const Headers plain_askers[] = {
      {}, {{"Accept-Encoding", "gzip;q=0"}}, {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-3"}}};
  // The range request gets the whole page with 200, not a 206 part. Vary has to be on the plain
  // answer too, or a cache could reuse it for every client whatever encoding they accept.
  for (const Headers& h : plain_askers) {
    auto res = http_request(server.port, "/", http::verb::get, h);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), page);
    EXPECT_EQ(res.count(http::field::content_encoding), 0u);
    EXPECT_EQ(res[http::field::vary], "Accept-Encoding");
  }
  auto plain_head = http_request(server.port, "/", http::verb::head);
  EXPECT_EQ(plain_head[http::field::content_length], std::to_string(page.size()));

  // A file without a copy, with one older than itself, or with a link that leads out of the
  // folder goes plain.
  auto css = http_request(server.port, "/assets/app.css", http::verb::get, gzip);
  EXPECT_EQ(css.body(), "body{}");
  EXPECT_EQ(css.count(http::field::content_encoding), 0u);
  // With no usable copy the answer is the same for every client, so there is nothing to vary on.
  EXPECT_EQ(css.count(http::field::vary), 0u);
  auto old = http_request(server.port, "/assets/old.js", http::verb::get, gzip);
  EXPECT_EQ(old.body(), "go()");
  EXPECT_EQ(old.count(http::field::content_encoding), 0u);
}

// Port 0 lets the system pick a free port. Binding that same port again while `first` still
// listens must then fail, and the system's own error text comes back in place of a router.
TEST(Routes, BindErrorsAndShutdown) {
  Runtime rt;
  auto state = std::make_shared<ServerState>("t");
  auto first = build_router(rt.io, state, 0, std::nullopt, loopback_options());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->address, "127.0.0.1");
  auto busy = build_router(rt.io, state, first->port, std::nullopt, loopback_options());
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "Address already in use");

  // A phone connected before the signal stays connected.
  auto phone = join_phone(first->port, "Ann");
  ASSERT_TRUE(phone);
  EXPECT_TRUE(first->shutdown.listening());
  first->shutdown.fire();
  EXPECT_FALSE(first->shutdown.listening());
  // Each probe opens a fresh connection, and `http_request` throws once the server no longer takes
  // it. Polling allows the listener up to 3 s to go away after the signal.
  EXPECT_TRUE(wait_until(
      [&] {
        try {
          http_request(first->port, "/health");
          return false;
        } catch (const std::exception&) {
          return true;
        }
      },
      3s));
  // The message travels from the state's channel through the phone's open session, which shows
  // that the signal ended only the listening and left both of these working.
  state->publish_to_singers(link::PauseExpired{"Ann"});
  EXPECT_TRUE(phone->recv_type("pause_expired").has_value());
}

}  // namespace
}  // namespace orv::server::testing
