// The client's abandon hook: it ends an exchange while the request is still going out, and never
// once the request has been sent whole (the peer may already be acting on it).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/http/client.hpp"
#include "support/fake_service.hpp"
#include "support/held_upload_service.hpp"
#include "support/wait.hpp"

namespace orv::http {
namespace {

using namespace std::chrono_literals;
using orv::testing::FakeResponse;
using orv::testing::FakeService;
using orv::testing::HeldUploadService;
using orv::testing::wait_until;

Client client_at(const std::string& base_url) {
  // The long time-out keeps the client's own limit out of play: an exchange that ends within the
  // 20 s waits below was ended by its hook or its answer.
  auto c = Client::create({.base_url = base_url, .timeout = 600s});
  // ASSERT_TRUE would not compile here, as it returns without a value from a function that must
  // return a Client.
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

Request post(std::string body) {
  Request r;
  r.method = Method::Post;
  r.path = "/api/jobs";
  r.set_raw_body(std::move(body));
  return r;
}

TEST(HttpAbandon, BeforeConnectingNothingIsSent) {
  FakeService service;
  service.route("POST", "/api/jobs", FakeResponse{.body = "{}"});
  Request r = post("song");
  // The hook says yes from its first asking, so the exchange has to end before the service counts
  // a request.
  r.abandon = [] { return true; };
  auto sent = client_at(service.base_url()).send(r);
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().abandoned);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(HttpAbandon, ABodyStillGoingOutIsGivenUp) {
  HeldUploadService held(HeldUploadService::Hold::Body, "{}", "{}");
  const Client client = client_at(held.base_url());
  std::atomic<bool> give_up{false};
  // 16u << 20 is 16,777,216 bytes, enough for the body to be still going out when the service
  // holds it. A short one could fit whole into socket buffers, and the hook would then no longer
  // count.
  Request r = post(std::string(16u << 20, 'a'));
  r.abandon = [&] { return give_up.load(); };
  auto sending = std::async(std::launch::async, [&] { return client.send(r); });
  ASSERT_TRUE(held.wait_until_held());
  give_up = true;
  // Measured before release(), so that a ready result cannot come from the service letting go. It
  // is checked only after get().
  const bool prompt = sending.wait_for(20s) == std::future_status::ready;
  held.release();
  auto sent = sending.get();
  EXPECT_TRUE(prompt);
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().abandoned);
}

// An empty body counts as sent whole once the connection is up: the answer is awaited.
TEST(HttpAbandon, ARequestSentWholeWaitsForItsAnswer) {
  for (const std::string body : {"", "whole song"}) {
    SCOPED_TRACE(body);
    HeldUploadService held(HeldUploadService::Hold::Answer, "{}", R"({"id":"j1"})");
    const Client client = client_at(held.base_url());
    std::atomic<int> asked_after_sent{0};
    std::atomic<bool> sent_whole{false};
    Request r = post(body);
    // Until the test thread sets sent_whole the hook must say no, since a yes while sending would
    // rightly end the exchange. From then on it says yes each time and counts the askings.
    r.abandon = [&] {
      if (!sent_whole) return false;
      ++asked_after_sent;
      return true;
    };
    auto sending = std::async(std::launch::async, [&] { return client.send(r); });
    ASSERT_TRUE(held.wait_until_held());
    sent_whole = true;
    // A second asking shows that the first yes did not end the exchange. The result is not checked
    // here, so the service is released even when the wait runs out.
    wait_until([&] { return asked_after_sent >= 2; }, 20s);
    held.release();
    auto sent = sending.get();
    EXPECT_GE(asked_after_sent, 2);
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_EQ(sent->body, R"({"id":"j1"})");
  }
}

// The stop hook, unlike abandon, also ends an exchange whose request was sent whole and waits
// for its answer.
TEST(HttpStop, EndsTheExchangeWhileSendingAndWhileWaiting) {
  for (const auto hold : {HeldUploadService::Hold::Body, HeldUploadService::Hold::Answer}) {
    SCOPED_TRACE(hold == HeldUploadService::Hold::Body ? "sending" : "waiting");
    HeldUploadService held(hold, "{}", R"({"id":"j1"})");
    const Client client = client_at(held.base_url());
    std::atomic<bool> stop{false};
    // The held body must be too large to leave at once, while "q" is soon sent whole and leaves
    // the client waiting for the answer.
    Request r = post(hold == HeldUploadService::Hold::Body ? std::string(16u << 20, 'a') : "q");
    r.stop = [&] { return stop.load(); };
    auto sending = std::async(std::launch::async, [&] { return client.send(r); });
    ASSERT_TRUE(held.wait_until_held());
    stop = true;
    const bool prompt = sending.wait_for(20s) == std::future_status::ready;
    held.release();
    auto sent = sending.get();
    EXPECT_TRUE(prompt);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().stopped);
    EXPECT_EQ(sent.error().message, "stopped");
  }
}

}  // namespace
}  // namespace orv::http
