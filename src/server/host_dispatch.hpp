#pragma once
// Acting on what a host peer tells the server: passing answers and show events on to the
// phones, relaying remote-control commands to every host peer, and applying bans, name claims,
// renames, the accepting switch, applause resets, the blocked song keys and the cached rotation
// snapshots to the server state.
#include <string>
#include <string_view>
#include <vector>

#include "link/host_message.hpp"
#include "server/server_state.hpp"

namespace orv::server {

inline constexpr std::string_view kConnectionRejectedText = "Connection rejected";

// Never fails; messages of one peer are applied in order, each completely.
void dispatch_host_message(ServerState& state, link::HostMessage message);

// The phones a new banned list matches: their stage names (ascending bytes, no repeats) and,
// for turning them away, their connection ids.
struct BanMatches {
  std::vector<std::string> names;
  std::vector<std::string> connection_ids;
};

// Bans (or unbans) one stage name, keeping the other entries in their order.
BanMatches set_singer_banned(ServerState& state, std::string_view name, bool banned);
// Stores the whole list and answers which registered phones it matches.
BanMatches replace_banned_singers(ServerState& state, std::vector<link::BannedSingerView> list);
void clear_applause_counts(ServerState& state);

// Publishes "Connection rejected" for each name, then turns the matched phones away: nothing
// more of theirs is handled, they are unregistered (the host peers hear they left), and each
// closes once the rejection has been written to it.
void reject_banned_connections(ServerState& state, const BanMatches& matches);

}  // namespace orv::server
