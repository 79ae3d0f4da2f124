#pragma once
// A fake outside web service for tests: a real HTTP/1.1 server on 127.0.0.1 (plain, or TLS with a
// given certificate) that answers canned routes and keeps a log of every request it saw. It runs
// on a thread of its own; tests point a client's base URL at `base_url()`.
//
//   FakeService service;
//   service.route("POST", "/v2/lookup", {{.status = 503}, {.body = R"({"status":"ok"})"}});
//   ... run the code under test against service.base_url() ...
//   EXPECT_EQ(service.requests().at(0).body, "client=...");
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::testing {

struct FakeRequest {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // the target before "?"
  std::string query;                                         // the target after "?", as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::chrono::steady_clock::time_point received;  // when the whole request had been read

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering
  // Announces more body than it sends, then closes the connection.
  bool break_off_body = false;
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

struct FakeServiceOptions {
  // Both set: TLS with this certificate and key (PEM).
  std::optional<std::string> cert_pem;
  std::optional<std::string> key_pem;
};

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();  // stops at once; connections in progress are dropped
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" ("https://..." with TLS).
  std::string base_url() const;

  // Answers `method` on exactly `path` (the query does not count) with the answers in turn; the
  // last one is repeated. A later route for the same method and path replaces the earlier one.
  void route(std::string method, std::string path, std::vector<FakeResponse> answers);
  void route(std::string method, std::string path, FakeResponse answer) {
    route(std::move(method), std::move(path), std::vector<FakeResponse>{std::move(answer)});
  }
  // Answers every `method` request whose path begins with `prefix` (exact routes first), on the
  // service's thread.
  void route_prefix(std::string method, std::string prefix, FakeHandler handler);

  // Every request seen, in order of arrival; one that matched no route was answered 404.
  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  // Waits until `count` requests have arrived, at most `limit`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orv::testing
