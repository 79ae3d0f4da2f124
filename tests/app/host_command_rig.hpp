#pragma once
// The server, pairing and relay commands over the real shared states, driven the way a script
// drives the headless console (HTTP calls to the browser bridge), with a real local server on
// this machine and real host links on its dedicated runtime.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "app/command_fixture.hpp"
#include "app/commands/server.hpp"
#include "server/server_test_support.hpp"
#include "shell/bridge.hpp"
#include "shell/test_client.hpp"
#include "support/wait.hpp"

namespace orv::testing {

class HostCommandRig : public CommandFixture {
 public:
  // The adapters list_network_interfaces sees: loopback, a wired and a wireless network (the
  // latter's name not valid UTF-8), an adapter that is down and a link-local address.
  static std::vector<server::AdapterAddress> venue_adapters() {
    return {{"lo", {127, 0, 0, 1}, true},
            {"eth0", {192, 168, 1, 20}, true},
            {"wl\xff"
             "an",
             {10, 0, 0, 7},
             true},
            {"eth1", {10, 1, 1, 1}, false},
            {"usb0", {169, 254, 3, 4}, true},
            {"lo", {127, 0, 1, 1}, true}};
  }

 protected:
  HostCommandRig() : bridge_(shell::InvokeKey("test-key"), shell::BridgeOptions{.port = 0}) {
    app::HostCommandOptions options;
    options.runtime_workers = 2;
    options.start.probe_target = "127.0.0.1";  // no route answer: the interface list decides
    options.timings.first_retry = std::chrono::milliseconds(50);
    options.timings.tick = std::chrono::milliseconds(50);
    options.timings.stop_poll = std::chrono::milliseconds(20);
    options.timings.connect_limit = std::chrono::milliseconds(2000);
    options.list_adapters = [] { return venue_adapters(); };
    app::register_host_commands(registry(), options);
    // The bench's own dispatcher answers: events land in the recording sink, where the tests
    // read them.
    bridge_.set_invoke_handler(dispatcher().handler());
    auto port = bridge_.start();
    EXPECT_TRUE(port.has_value()) << port.error();
    port_ = port.value_or(0);
  }
  ~HostCommandRig() override {
    // The links and the server end before the states they use.
    ok("disconnect_cloud_server");
    ok("stop_local_server");
    bridge_.stop();
  }

  nlohmann::ordered_json invoke(const std::string& command, const nlohmann::ordered_json& args =
                                                                nlohmann::ordered_json::object()) {
    const auto r = testing::invoke(port_, command, args.dump(), std::string("test-key"));
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return nlohmann::ordered_json::parse(r.body, nullptr, false);
  }
  nlohmann::ordered_json result(const std::string& command, const nlohmann::ordered_json& args =
                                                                nlohmann::ordered_json::object()) {
    const auto answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", nlohmann::ordered_json());
  }
  std::string failure(const std::string& command,
                      const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    const auto answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("error")) << command << ": " << answer.dump();
    return answer.value("error", std::string());
  }

  bool saw_event(const std::string& name) const {
    for (const auto& e : events_.events())
      if (e.name == name) return true;
    return false;
  }
  std::string current_token() {
    auto s = server().lock();
    return s->server ? s->server->remote_token() : std::string();
  }
  bool lan_connected() {
    auto s = server().lock();
    return s->lan_client && s->lan_client->connected();
  }

  shell::Bridge bridge_;
  std::uint16_t port_ = 0;
};

}  // namespace orv::testing
