/*
 * Starts, describes and stops the one local server, whose pieces sit together in a
 * LocalServerState under one lock. A start checks the requested network, takes the lock, makes or
 * reuses the runtime, binds the listener, picks the address phones are told and connects the LAN
 * link over loopback. A stop undoes this but keeps the runtime, which release_idle_runtime hands
 * out separately so that its threads can be joined once the lock is released. The remaining
 * functions turn the state into records and JSON.
 */
#include "server/local_server.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "core/uuid.hpp"

namespace orv::server {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_singer_app(const std::optional<fs::path>& resource_dir) {
  if (resource_dir) {
    // The error_code overload makes a missing or unreadable path count as not found instead of
    // throwing.
    std::error_code ec;
    fs::path folder = *resource_dir / "singer-www";
    if (fs::is_regular_file(folder / "index.html", ec)) return folder;
  }
  std::cerr << "singer-www resource not found \u2014 LAN root will serve the text stub (QR flow "
               "degraded)\n";
  return std::nullopt;
}

}  // namespace

std::string new_remote_token() {
  std::uint64_t bits[2]{};
  // RAND_bytes reports success with 1; any other result throws, so the zero-filled bits cannot
  // turn into a predictable token.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bits), sizeof bits) != 1)
    throw std::runtime_error("the system's random source failed");
  return Uuid::v4_from_bits(bits[0], bits[1]).str();
}

void drop_host_link(std::shared_ptr<show::HostLink>& link) {
  if (auto held = std::move(link)) held->stop();
  link.reset();
}

std::expected<LinkRuntime*, std::string> ensure_link_runtime(LocalServerState& s,
                                                             unsigned workers) {
  // An existing runtime is reused and `workers` is then ignored. The pointer handed back stays
  // owned by the state, so it lasts while `s.runtime` does.
  if (!s.runtime) {
    try {
      s.runtime = std::make_shared<LinkRuntime>(workers);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  return s.runtime.get();
}

std::shared_ptr<LinkRuntime> release_idle_runtime(LocalServerState& s) {
  if (s.server || s.lan_client || s.cloud_client) return nullptr;
  // The move leaves `s.runtime` null, so the next ensure_link_runtime builds a new one. The result
  // is also null when there was no runtime.
  return std::move(s.runtime);
}

std::string qr_data_for(std::string_view addr) {
  auto parsed = parse_ipv4_socket_address(addr);
  if (!parsed || !is_usable_lan_address(parsed->first)) return {};
  return fmt::format("ws://{}:{}/singer", ipv4_text(parsed->first), parsed->second);
}

void announce_lan_join_url(LocalServerState& s) {
  if (!s.cloud_client) return;
  std::optional<std::string> url;
  if (s.addr) {
    auto parsed = parse_ipv4_socket_address(*s.addr);
    if (parsed && is_usable_lan_address(parsed->first))
      url = fmt::format("http://{}:{}/", ipv4_text(parsed->first), parsed->second);
  }
  show::queue_host_message(*s.cloud_client, link::LanJoinUrl{std::move(url)});
}

std::shared_ptr<ServerState> shutdown_local_server(LocalServerState& s) {
  // Comes first because the notice has to be in the singers' queue before `singer_tx` closes
  // below. The null checks let this run on a state where nothing was started.
  if (s.server) s.server->publish_to_singers(ShowEnded{std::string(kShowEndedText), false});
  drop_host_link(s.lan_client);
  if (s.shutdown) s.shutdown->fire();
  s.shutdown.reset();
  auto server = std::move(s.server);
  if (server) {
    // Open sockets write what is already queued for them (the show_ended above), then close:
    // the server is gone even when the runtime they run on lives on.
    server->singer_tx.close();
    server->host_tx.close();
  }
  s.server.reset();
  s.addr.reset();
  s.kiosk_only.reset();
  // With the address already cleared, this sends the relay link a null URL.
  announce_lan_join_url(s);
  return server;
}

bool await_phones_released(const ServerState& stopped, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The count is read before the clock, so a limit of zero still gets one look; the wait can
    // overrun the limit by about one sleep.
    if (stopped.read_connected_singers() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<ServerInfo> running_server_info(const LocalServerState& s,
                                              const StartOptions& options) {
  if (!s.server || !s.addr) return std::nullopt;
  ServerInfo info;
  info.addr = *s.addr;
  if (auto parsed = parse_ipv4_socket_address(*s.addr)) info.port = parsed->second;
  info.qr_data = qr_data_for(*s.addr);
  if (s.lan_client && s.lan_client->connected())
    info.connected = true;
  else
    info.connected = s.cloud_client && s.cloud_client->connected();
  if (s.cloud_client) {
    auto code = s.cloud_client->show_code();
    // The join link takes the show code when there is one and the show id otherwise;
    // cloud_show_code stays empty in the second case.
    auto id = code ? code : s.cloud_client->show_id();
    if (id) info.cloud_qr_data = fmt::format("{}/?show={}", options.singer_site_base, *id);
    info.cloud_show_code = code;
  }
  info.kiosk_only = s.kiosk_only.value_or(false);
  for (const auto* link : {s.lan_client.get(), s.cloud_client.get()}) {
    if (!link) continue;
    info.lost_link_events += link->lost_events();
    info.failed_link_messages += link->failed_messages();
  }
  return info;
}

std::expected<RemotePairingInfo, std::string> remote_pairing_info(const LocalServerState& s) {
  if (!s.server || !s.addr) return std::unexpected(std::string(kServerNotRunningText));
  // The token sits in the URL fragment, which browsers do not send, so it is not part of the HTTP
  // request for the page.
  return RemotePairingInfo{
      fmt::format("http://{}/remote#token={}", *s.addr, s.server->remote_token()), *s.addr};
}

std::expected<ServerInfo, std::string> start_lan_server(const StartContext& ctx,
                                                        orv::Guarded<LocalServerState>& handle,
                                                        std::uint16_t port,
                                                        std::optional<std::string> preferred_ip,
                                                        bool kiosk_only) {
  auto list = ctx.list_addresses ? ctx.list_addresses : &list_local_ipv4_addrs;
  std::optional<Ipv4> preferred;
  // Checked before the lock and before a running server is touched, so a refused network changes
  // nothing. An empty string counts as no preference; otherwise the address has to be usable and
  // currently assigned to this machine.
  if (preferred_ip && !preferred_ip->empty()) {
    auto ip = parse_ipv4(*preferred_ip);
    bool assigned = false;
    if (ip && is_usable_lan_address(*ip))
      for (const auto& a : list())
        if (a == *ip) assigned = true;
    if (!assigned) return std::unexpected(std::string(kNetworkUnavailableText));
    preferred = ip;
  }

  auto s = handle.lock();
  // Only the mode is compared: a different port or preferred address does not restart a running
  // server.
  if (s->server && s->addr && s->kiosk_only.value_or(false) == kiosk_only)
    return *running_server_info(*s, ctx.options);
  if (s->server) shutdown_local_server(*s);
  auto runtime = ensure_link_runtime(*s, ctx.runtime_workers);
  if (!runtime) return std::unexpected(runtime.error());
  boost::asio::io_context& io = (*runtime)->io();

  auto state = std::make_shared<ServerState>(new_remote_token());
  auto app_folder = find_singer_app(ctx.resource_dir);
  auto bound = build_router(io, state, port, std::move(app_folder), ctx.options.server);
  if (!bound) return std::unexpected(bound.error());
  const std::uint16_t real_port = bound->port;
  s->shutdown = std::move(bound->shutdown);

  std::optional<Ipv4> probed;
  if (!preferred)
    if (auto target = parse_ipv4(ctx.options.probe_target))
      probed = probe_route_address(*target, ctx.options.probe_port);
  const Ipv4 ip = choose_lan_address(preferred, probed, preferred ? std::vector<Ipv4>{} : list());
  const std::string addr = fmt::format("{}:{}", ipv4_text(ip), real_port);

  drop_host_link(s->lan_client);
  if (ctx.start_lan_link) {
    fs::path db_path;
    // The database lock is taken inside the server state lock and released once the path is
    // copied; code that takes both has to keep this order to avoid a deadlock.
    if (ctx.db) db_path = ctx.db->lock()->db_path;
    const std::string url =
        fmt::format("ws://127.0.0.1:{}/host?token={}", real_port, state->remote_token());
    s->lan_client = ctx.start_lan_link(LanLinkRequest{io, std::move(db_path), url});
  }
  // The state lock is still held, so a link task that takes it sees the server, address and mode
  // set together.
  s->server = std::move(state);
  s->addr = addr;
  s->kiosk_only = kiosk_only;
  announce_lan_join_url(*s);
  return ServerInfo{addr,         real_port,    qr_data_for(addr), true,
                    std::nullopt, std::nullopt, kiosk_only};
}

nlohmann::ordered_json serialize_server_info(const ServerInfo& info) {
  nlohmann::ordered_json j;
  j["addr"] = info.addr;
  j["port"] = info.port;
  j["qr_data"] = info.qr_data;
  j["connected"] = info.connected;
  // Absent values are written as null, so the keys of the record are the same with or without a
  // relay link.
  j["cloud_qr_data"] = info.cloud_qr_data ? nlohmann::ordered_json(*info.cloud_qr_data) : nullptr;
  j["cloud_show_code"] =
      info.cloud_show_code ? nlohmann::ordered_json(*info.cloud_show_code) : nullptr;
  j["kiosk_only"] = info.kiosk_only;
  j["lost_link_events"] = info.lost_link_events;
  j["failed_link_messages"] = info.failed_link_messages;
  return j;
}

nlohmann::ordered_json serialize_remote_pairing_info(const RemotePairingInfo& info) {
  nlohmann::ordered_json j;
  j["url"] = info.url;
  j["addr"] = info.addr;
  return j;
}

std::expected<nlohmann::ordered_json, std::string> respond_server_info(
    const std::expected<ServerInfo, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return serialize_server_info(*result);
}

std::expected<nlohmann::ordered_json, std::string> respond_remote_pairing_info(
    const std::expected<RemotePairingInfo, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return serialize_remote_pairing_info(*result);
}

}  // namespace orv::server
