#pragma once
// The PC's IPv4 addresses, and the choice of the one phones on the venue network are told to
// use.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::server {

using Ipv4 = std::array<std::uint8_t, 4>;

std::string ipv4_text(const Ipv4& ip);
// Strict dotted decimal: four numbers 0-255, no leading zeros, nothing else (at most 15 chars).
std::optional<Ipv4> parse_ipv4(std::string_view text);
// "a.b.c.d:port" with a decimal port of at most 16 bits.
std::optional<std::pair<Ipv4, std::uint16_t>> parse_ipv4_socket_address(std::string_view text);

// Not 0.0.0.0, not 255.255.255.255, not loopback (127/8), not link-local (169.254/16).
bool is_usable_lan_address(const Ipv4& ip);
// 10/8, 172.16/12 or 192.168/16.
bool is_private_address(const Ipv4& ip);

// One IPv4 address of a network adapter as the system lists it.
struct AdapterAddress {
  std::string name;  // the adapter's name as the system reports it
  Ipv4 ip{};
  bool up = false;
};

// Every IPv4 address of the host's adapters in the system's order, loopback and adapters that
// are down included; empty when they cannot be listed.
std::vector<AdapterAddress> list_adapter_addresses();

// The addresses of list_adapter_addresses() alone.
std::vector<Ipv4> list_local_ipv4_addrs();

// One IPv4 address of a network adapter, for the operator's choice of the singer network.
struct NetworkInterfaceEntry {
  std::string name;  // the adapter's name as the system reports it
  std::string ip;    // dotted decimal
  friend bool operator==(const NetworkInterfaceEntry&, const NetworkInterfaceEntry&) = default;
};

// The addresses of the adapters that are up, loopback (127/8) left out and link-local kept, one
// entry per address in the given order.
std::vector<NetworkInterfaceEntry> network_interface_entries(
    const std::vector<AdapterAddress>& adapters);
// network_interface_entries of the system's adapters.
std::vector<NetworkInterfaceEntry> list_network_interfaces();

// The local address of a UDP socket connected to `target` (connecting sends nothing), when the
// system has a route there.
std::optional<Ipv4> probe_route_address(const Ipv4& target, std::uint16_t port);

// First match wins: the preferred address; the probe's answer when usable; the first usable
// private interface address; the first usable interface address; 0.0.0.0.
Ipv4 choose_lan_address(const std::optional<Ipv4>& preferred, const std::optional<Ipv4>& probed,
                        const std::vector<Ipv4>& interfaces);

}  // namespace orv::server
