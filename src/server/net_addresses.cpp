/*
 * Reads, checks and ranks IPv4 addresses. The parsers turn text into four bytes in written order,
 * which is also network order, so they can be copied into socket structures without swapping.
 * Adapter addresses from getifaddrs and the source address the system would use towards a target
 * are the candidates that choose_lan_address ranks with the usable and private tests.
 */
#include "server/net_addresses.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace orv::server {

std::string ipv4_text(const Ipv4& ip) {
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  Ipv4 out{};
  std::size_t part = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    // Up to 15 digits may have wrapped `value`, which does no harm because more than three digits
    // are refused whatever the value.
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  // The loop ends after the fourth number: for "1.2.3.4.5" it stops at index 7 of 9, and the
  // leftover makes the text invalid.
  if (i != text.size()) return std::nullopt;
  return out;
}

std::optional<std::pair<Ipv4, std::uint16_t>> parse_ipv4_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv4(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  if (!ip || port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  // Five digits reach at most 99999, so `port` cannot overflow; 70000 and 080 are refused here,
  // while a lone 0 passes.
  if (port > 65535 || (port_text.size() > 1 && port_text.front() == '0')) return std::nullopt;
  return std::pair{*ip, static_cast<std::uint16_t>(port)};
}

bool is_usable_lan_address(const Ipv4& ip) {
  if (ip == Ipv4{0, 0, 0, 0} || ip == Ipv4{255, 255, 255, 255}) return false;
  if (ip[0] == 127) return false;
  if (ip[0] == 169 && ip[1] == 254) return false;
  return true;
}

bool is_private_address(const Ipv4& ip) {
  // The mask keeps the high half of the second byte: 31 & 0xF0 is 16 and belongs to 172.16/12, 32
  // & 0xF0 is 32 and does not.
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

namespace {
Ipv4 from_in_addr(const in_addr& a) {
  Ipv4 out{};
  std::memcpy(out.data(), &a.s_addr, 4);  // network order is the text order
  return out;
}
}  // namespace

std::vector<AdapterAddress> list_adapter_addresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // getifaddrs may list an adapter with no address at all, so the pointer is tested before
    // sa_family is read.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(
        AdapterAddress{p->ifa_name ? p->ifa_name : "",
                       from_in_addr(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr),
                       (p->ifa_flags & IFF_UP) != 0});
  }
  freeifaddrs(list);
  return out;
}

std::vector<Ipv4> list_local_ipv4_addrs() {
  std::vector<Ipv4> out;
  for (const auto& a : list_adapter_addresses()) out.push_back(a.ip);
  return out;
}

std::vector<NetworkInterfaceEntry> network_interface_entries(
    const std::vector<AdapterAddress>& adapters) {
  std::vector<NetworkInterfaceEntry> out;
  for (const auto& a : adapters) {
    if (!a.up || a.ip[0] == 127) continue;
    out.push_back(NetworkInterfaceEntry{a.name, ipv4_text(a.ip)});
  }
  return out;
}

std::vector<NetworkInterfaceEntry> list_network_interfaces() {
  return network_interface_entries(list_adapter_addresses());
}

std::optional<Ipv4> probe_route_address(const Ipv4& target, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<Ipv4> result;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr.s_addr, target.data(), 4);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // The bind leaves address and port to the system, connect makes it choose a route, and
  // getsockname reads the source address of that route. A failing step skips the rest, leaves
  // `result` empty and still reaches close.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      local.sin_family == AF_INET)
    result = from_in_addr(local.sin_addr);
  ::close(fd);
  return result;
}

Ipv4 choose_lan_address(const std::optional<Ipv4>& preferred, const std::optional<Ipv4>& probed,
                        const std::vector<Ipv4>& interfaces) {
  // Returned unchecked; start_lan_server has already matched it against the interface list.
  if (preferred) return *preferred;
  if (probed && is_usable_lan_address(*probed)) return *probed;
  // Two passes, so that a private address wins even when a public one is listed before it.
  for (const auto& ip : interfaces)
    if (is_usable_lan_address(ip) && is_private_address(ip)) return ip;
  for (const auto& ip : interfaces)
    if (is_usable_lan_address(ip)) return ip;
  return Ipv4{0, 0, 0, 0};
}

}  // namespace orv::server
