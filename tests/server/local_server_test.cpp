// Starting and stopping the local server as the application does: address choice, the LAN
// link, the answers of the server commands, and the notice to phones when the show ends.
#include "server/local_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "server_test_support.hpp"

namespace orv::server::testing {
namespace {

namespace fs = std::filesystem;

// Tests set the public fields to play a link's state, and start_lan_server and
// shutdown_local_server read or stop it through the HostLink interface. Nothing is sent; messages
// pile up in queued for inspection.
class FakeLink final : public show::HostLink {
 public:
  bool connected() const override { return is_connected; }
  void stop() override {
    stopped = true;
    is_connected = false;
  }
  std::optional<std::string> show_id() const override { return id; }
  std::optional<std::string> show_code() const override { return code; }
  std::uint64_t lost_events() const override { return lost; }
  std::uint64_t failed_messages() const override { return failed; }
  // Messages are accepted even while is_connected is false, so a test sees what was queued for a
  // link that is not up yet.
  show::QueueOutcome try_queue(link::HostMessage m) override {
    queued.push_back(std::move(m));
    return show::QueueOutcome::Queued;
  }

  bool is_connected = false;
  bool stopped = false;
  std::optional<std::string> id, code;
  std::uint64_t lost = 0;
  std::uint64_t failed = 0;
  std::vector<link::HostMessage> queued;
};

// Holds the database state, the server state and a record of the LAN links asked for. A test calls
// start_lan_server with context(), then inspects handle and the lan_ lists.
class LocalServer : public ::testing::Test {
 protected:
  LocalServer() {
    db.lock()->db_path = "/data/karaoke_catalog.db";
    ctx_options.server = loopback_options();
    ctx_options.probe_target = "127.0.0.1";  // no usable answer: the interface list decides
  }
  ~LocalServer() override {
    std::shared_ptr<LinkRuntime> runtime;
    {
      // The order matters: release_idle_runtime gives nothing back while a server or a cloud link
      // remains, so both go first.
      auto s = handle.lock();
      shutdown_local_server(*s);
      s->cloud_client.reset();
      runtime = release_idle_runtime(*s);
    }
    // The shutdown runs after the lock is released, because handlers on the runtime may be waiting
    // for that same lock.
    if (runtime) runtime->shutdown();
  }

  // Builds a fresh start request from the current ctx_options. The address list replaces the PC's
  // real interfaces, so the chosen address does not depend on the machine.
  StartContext context(std::vector<Ipv4> interfaces = {{127, 0, 0, 1}, {192, 168, 1, 20}}) {
    StartContext ctx;
    ctx.runtime_workers = 2;
    ctx.db = &db;
    ctx.options = ctx_options;
    // The list is captured by value because the function is called after this method has returned.
    ctx.list_addresses = [interfaces] { return interfaces; };
    ctx.start_lan_link = [this](const LanLinkRequest& r) {
      lan_urls.push_back(r.url);
      lan_db_paths.push_back(r.db_path);
      auto link = std::make_shared<FakeLink>();
      // The test keeps a second owner of the link, so it can change or check it after the server
      // has dropped its own.
      lan_links.push_back(link);
      return link;
    };
    return ctx;
  }

  orv::Guarded<catalog::DbState> db;
  orv::Guarded<LocalServerState> handle;
  StartOptions ctx_options;
  std::vector<std::string> lan_urls;
  std::vector<fs::path> lan_db_paths;
  std::vector<std::shared_ptr<FakeLink>> lan_links;
};

TEST_F(LocalServer, StartChoosesTheAddressAndConnectsTheLanLink) {
  // Port 0 lets the system pick a free port, so the expected texts below are built from
  // info->port.
  auto info = start_lan_server(context(), handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value()) << info.error();
  ASSERT_NE(info->port, 0);
  const std::string addr = "192.168.1.20:" + std::to_string(info->port);
  EXPECT_EQ(info->addr, addr);
  EXPECT_EQ(info->qr_data, "ws://" + addr + "/singer");
  // The start reports a connection although the fake link's is_connected is still false.
  EXPECT_TRUE(info->connected);
  EXPECT_EQ(serialize_server_info(*info).dump(),
            R"({"addr":")" + addr + R"(","port":)" + std::to_string(info->port) +
                R"(,"qr_data":"ws://)" + addr +
                R"(/singer","connected":true,"cloud_qr_data":null,"cloud_show_code":null,)"
                R"("kiosk_only":false,"lost_link_events":0,"failed_link_messages":0})");

  const std::string token = handle.lock()->server->remote_token();
  ASSERT_EQ(lan_urls.size(), 1u);
  // The LAN link reaches the server over loopback, not over the address shown to phones, and
  // proves itself with the server's token.
  EXPECT_EQ(lan_urls[0], "ws://127.0.0.1:" + std::to_string(info->port) + "/host?token=" + token);
  EXPECT_EQ(lan_db_paths[0], "/data/karaoke_catalog.db");

  // The listener really serves on that port; the LAN link's URL admits a host peer.
  EXPECT_EQ(http_request(info->port, "/health").body(), "OK");
  WsClient peer;
  // 101 is the HTTP status for an accepted WebSocket upgrade.
  EXPECT_EQ(peer.connect(info->port, "/host?token=" + token), 101);

  auto pairing = remote_pairing_info(*handle.lock());
  ASSERT_TRUE(pairing.has_value());
  // The token follows a "#", and browsers do not send that part of an address to the server.
  EXPECT_EQ(
      serialize_remote_pairing_info(*pairing).dump(),
      R"({"url":"http://)" + addr + "/remote#token=" + token + R"(","addr":")" + addr + "\"}");
}

TEST_F(LocalServer, ASecondStartAnswersTheRunningServer) {
  auto first = start_lan_server(context(), handle, 0, std::nullopt);
  ASSERT_TRUE(first.has_value());
  const std::string token = handle.lock()->server->remote_token();
  auto cloud = std::make_shared<FakeLink>();
  cloud->is_connected = true;
  cloud->id = "show-9";
  handle.lock()->cloud_client = cloud;

  // Port 9 is not used: with a server running, the start answers from its state, and address, port
  // and token stay as they were.
  auto second = start_lan_server(context(), handle, 9, std::string("192.168.1.20"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->addr, first->addr);
  EXPECT_EQ(second->port, first->port);
  EXPECT_EQ(handle.lock()->server->remote_token(), token);
  EXPECT_TRUE(second->connected);  // through the cloud link: the fake LAN link is not connected
  EXPECT_EQ(second->cloud_qr_data, ctx_options.singer_site_base + "/?show=show-9");
  EXPECT_EQ(second->cloud_show_code, std::nullopt);
  // Without a code the join link falls back to the show's id; once there is a code, the code takes
  // its place.
  cloud->code = "ABCD";
  auto third = start_lan_server(context(), handle, 0, std::nullopt);
  EXPECT_EQ(third->cloud_qr_data, ctx_options.singer_site_base + "/?show=ABCD");
  EXPECT_EQ(third->cloud_show_code, "ABCD");
  EXPECT_EQ(lan_urls.size(), 1u);
  // The events both links could not give the interface are told together, and so are the
  // server messages the host failed on.
  cloud->lost = 3;
  lan_links.back()->lost = 2;
  cloud->failed = 1;
  lan_links.back()->failed = 4;
  const auto counted = start_lan_server(context(), handle, 0, std::nullopt);
  // 3 + 2 lost events make 5, and so do 1 + 4 failed messages.
  EXPECT_EQ(counted->lost_link_events, 5u);
  EXPECT_EQ(counted->failed_link_messages, 5u);
}

TEST_F(LocalServer, PreferredAddressMustBeUsableAndAssigned) {
  // In turn: loopback, link-local, unspecified, well formed but not on this PC, a leading zero,
  // and no address at all. They share one error text.
  for (const char* bad :
       {"127.0.0.1", "169.254.1.1", "0.0.0.0", "10.1.1.1", "192.168.01.20", "banana"}) {
    auto r = start_lan_server(context(), handle, 0, std::string(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), kNetworkUnavailableText);
  }
  EXPECT_FALSE(handle.lock()->server);
  auto empty = start_lan_server(context({{127, 0, 0, 1}, {10, 0, 0, 7}, {192, 168, 1, 20}}), handle,
                                0, std::string(""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->addr.starts_with("10.0.0.7:"));
  // Without this stop the next start would answer with the running server and ignore the address
  // asked for. The temporary lock lasts until the call has returned.
  shutdown_local_server(*handle.lock());
  auto chosen = start_lan_server(context(), handle, 0, std::string("192.168.1.20"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_TRUE(chosen->addr.starts_with("192.168.1.20:"));
}

TEST_F(LocalServer, WithoutAUsableInterfaceTheJoinLinkIsEmpty) {
  auto info = start_lan_server(context({{127, 0, 0, 1}}), handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value());
  // The server still runs, but it has no address that a phone could be given.
  EXPECT_EQ(info->addr, "0.0.0.0:" + std::to_string(info->port));
  EXPECT_EQ(info->qr_data, "");
}

TEST_F(LocalServer, BusyPortFailsWithTheSystemsText) {
  // Declared before the blocker, so it is destroyed after the listener that uses its io.
  Runtime other;
  auto blocker = build_router(other.io, std::make_shared<ServerState>("x"), 0, std::nullopt,
                              loopback_options());
  ASSERT_TRUE(blocker.has_value());
  auto r = start_lan_server(context(), handle, blocker->port, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Address already in use");
  // A failed bind must leave nothing half started: no server in the state, no pairing data and no
  // LAN link.
  EXPECT_FALSE(handle.lock()->server);
  EXPECT_EQ(remote_pairing_info(*handle.lock()).error(), kServerNotRunningText);
  EXPECT_TRUE(lan_urls.empty());
}

TEST_F(LocalServer, StopTellsPhonesTheShowEndedAndClosesEverything) {
  auto cloud = std::make_shared<FakeLink>();
  handle.lock()->cloud_client = cloud;
  auto info = start_lan_server(context(), handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value());
  // The start tells the cloud link the address at which phones on the same network can join.
  ASSERT_EQ(cloud->queued.size(), 1u);
  EXPECT_EQ(std::get<link::LanJoinUrl>(cloud->queued[0]).url,
            "http://192.168.1.20:" + std::to_string(info->port) + "/");

  auto phone = join_phone(info->port, "Ann");
  ASSERT_TRUE(phone);
  WsClient peer;
  ASSERT_EQ(peer.connect(info->port, "/host?token=" + handle.lock()->server->remote_token()), 101);

  shutdown_local_server(*handle.lock());
  EXPECT_EQ(phone->recv_type("show_ended"),
            R"({"type":"show_ended","reason":"The host ended the show.","host_lost":false})");
  EXPECT_TRUE(phone->wait_closed());
  EXPECT_TRUE(peer.wait_closed());
  EXPECT_TRUE(lan_links[0]->stopped);
  EXPECT_FALSE(handle.lock()->addr.has_value());
  ASSERT_EQ(cloud->queued.size(), 2u);
  // A message with no address withdraws the one sent at the start, so the relay stops offering a
  // server that is gone.
  EXPECT_EQ(std::get<link::LanJoinUrl>(cloud->queued[1]).url, std::nullopt);
  EXPECT_THROW(http_request(info->port, "/health"), std::exception);

  // A new start makes a new token.
  auto again = start_lan_server(context(), handle, 0, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(lan_urls[1], lan_urls[0]);
}

TEST_F(LocalServer, StartReturnsEvenWhenNoRuntimeWorkerIsFree) {
  // Every worker of the runtime is busy (as when the links' handlers wait for the server
  // state's lock that the start holds): the bind must not wait for one.
  auto runtime = *ensure_link_runtime(*handle.lock(), 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Two blocking tasks take both workers. If the start waited for a worker it would hang, since
  // the release comes after it returns.
  for (int i = 0; i < 2; ++i) net::post(runtime->io(), [released] { released.wait(); });
  auto info = start_lan_server(context(), handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->port, 0);
  // Once a worker is free, the server answers.
  release.set_value();
  EXPECT_EQ(http_request(info->port, "/health").body(), "OK");
}

TEST_F(LocalServer, TheRuntimeIsKeptWhileAServerOrALinkNeedsIt) {
  ASSERT_TRUE(start_lan_server(context(), handle, 0, std::nullopt).has_value());
  std::shared_ptr<LinkRuntime> taken;
  {
    auto s = handle.lock();
    EXPECT_EQ(release_idle_runtime(*s), nullptr) << "a server runs";
    auto cloud = std::make_shared<FakeLink>();
    s->cloud_client = cloud;
    shutdown_local_server(*s);
    EXPECT_TRUE(s->runtime);
    // The link counts by being present: its is_connected is false, yet the runtime must stay.
    EXPECT_EQ(release_idle_runtime(*s), nullptr) << "the relay link still runs on it";
    drop_host_link(s->cloud_client);
    EXPECT_TRUE(cloud->stopped);
    // With the server and the link gone, the runtime passes to the caller and the state's own
    // pointer is cleared.
    taken = release_idle_runtime(*s);
    EXPECT_FALSE(s->runtime);
  }
  ASSERT_TRUE(taken);
  // The caller shuts it down after the block above has given up the lock.
  taken->shutdown();
}

TEST_F(LocalServer, ThePairingTokenIsNeverWrittenToTheLog) {
  ::testing::internal::CaptureStderr();
  auto info = start_lan_server(context(), handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value());
  const std::string token = handle.lock()->server->remote_token();
  WsClient wrong, right;
  // Leaving out the first character gives a wrong token that still holds most of the real one, so
  // the log is searched for it as well.
  EXPECT_EQ(wrong.connect(info->port, "/host?token=" + token.substr(1)), 401);
  // The token is right but given twice, which is refused as a malformed request and not as a wrong
  // token.
  EXPECT_EQ(right.connect(info->port, "/host?token=" + token + "&token=" + token), 400);
  EXPECT_EQ(right.upgrade_response.body().find(token), std::string::npos);
  // The server stops before the log is read, so lines written while closing are searched too.
  shutdown_local_server(*handle.lock());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(token.substr(1)), std::string::npos);
}

TEST_F(LocalServer, SingerAppFolderIsUsedOnlyWithItsIndex) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("orv-res-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "singer-www");
  auto ctx = context();
  ctx.resource_dir = dir;
  auto info = start_lan_server(ctx, handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value());
  // The folder exists but has no index.html yet, so the root page is the built-in text.
  EXPECT_EQ(http_request(info->port, "/").body(), kRootStubText);
  // The stop is needed because a start with a server running would not take up the new index.
  shutdown_local_server(*handle.lock());

  std::ofstream(dir / "singer-www" / "index.html") << "app";
  info = start_lan_server(ctx, handle, 0, std::nullopt);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(http_request(info->port, "/").body(), "app");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orv::server::testing
