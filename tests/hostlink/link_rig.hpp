#pragma once
// What the host link tests share: a runtime of two worker threads, a recording event sink and
// message handler, and short timings so reconnects and watchdogs happen in test time.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "hostlink/host_client.hpp"
#include "link_test_server.hpp"

namespace orv::hostlink::testing {

class RecordingHandler final : public ServerMessageHandler {
 public:
  // Called on the link's task for each message; may reply through the context.
  std::function<void(const link::ServerToHostMessage&, const LinkContext&)> on_message;

  void handle(link::ServerToHostMessage message, const LinkContext& link) override {
    if (on_message) on_message(message, link);
    std::lock_guard g(mutex_);
    messages_.push_back(std::move(message));
  }
  std::vector<link::ServerToHostMessage> messages() const {
    std::lock_guard g(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<link::ServerToHostMessage> messages_;
};

inline LinkTimings fast_timings() {
  LinkTimings t;
  t.tick = std::chrono::milliseconds(50);
  t.watchdog = std::chrono::seconds(10);
  t.ping_every = std::chrono::seconds(5);
  t.connect_limit = std::chrono::seconds(3);
  t.first_retry = std::chrono::milliseconds(50);
  t.lan_retry_cap = std::chrono::milliseconds(200);
  t.relay_retry_cap = std::chrono::milliseconds(200);
  t.stop_poll = std::chrono::milliseconds(20);
  t.close_grace = std::chrono::milliseconds(500);
  return t;
}

struct LinkRig {
  LinkRig() {
    for (auto& t : threads) t = std::thread([this] { io.run(); });
  }
  ~LinkRig() {
    for (auto& c : clients) c->stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  LinkSetup setup() const {
    LinkSetup s;
    s.events = events;
    s.show = show;
    s.handler = handler;
    s.greeting = greeting;
    s.timings = timings;
    return s;
  }

  std::shared_ptr<HostClient> start(std::string url, std::optional<std::string> bearer = {},
                                    bool is_cloud = false) {
    auto client = new_host_client(is_cloud);
    start_host_client(*client, io, setup(), std::move(url), std::move(bearer));
    clients.push_back(client);
    return client;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events->events()) names.push_back(e.name);
    return names;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : events->events()) n += e.name == name;
    return n;
  }
  std::optional<nlohmann::ordered_json> first_payload(std::string_view name) const {
    for (const auto& e : events->events())
      if (e.name == name) return e.payload;
    return std::nullopt;
  }
  bool saw(std::string_view name) const { return count(name) > 0; }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(io);
  std::thread threads[2];
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<show::LineShowState> show;                 // none unless a test sets one
  std::function<std::vector<link::HostMessage>()> greeting;  // none unless a test sets one
  LinkTimings timings = fast_timings();
  std::vector<std::shared_ptr<HostClient>> clients;
};

// A port that was free a moment ago: bound by a server that is then stopped.
inline std::uint16_t vacant_port() {
  LinkTestServer probe;
  return probe.port();
}

}  // namespace orv::hostlink::testing
