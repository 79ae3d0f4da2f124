#pragma once
// The shared state of one running local server: the two broadcast channels through which
// everything leaves it, the registry of connected phones, stage-name claims, the banned list,
// the show's blocked songs, the last rotation snapshots for late joiners, the pairing token, the
// applause counts and the accepting switch. Built fresh by every start and shared by reference
// count with the router, every connection and the message handling.
//
// Each member has its own lock, held for one read or one update and never while publishing or
// writing to a socket. Where two are held together the order is: ban_edit, banned_singers,
// name_claims, connections.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "link/server_message.hpp"
#include "link/views.hpp"
#include "server/broadcast.hpp"
#include "server/phone_browses.hpp"
#include "server/singer_message.hpp"

namespace orv::server {

inline constexpr std::size_t kChannelCapacity = 256;

using SingerChannel = Broadcast<ServerToSingerMessage>;
using HostChannel = Broadcast<link::ServerToHostMessage>;

// A phone connection's switch for being turned away while it runs: once silenced, nothing more
// of its messages is handled; it closes once it has been handed every channel message
// numbered below `close_at`. `wake` lets the connection notice a change while it waits.
//
// It is also the phone's own outlet: answers meant for this phone alone (its library pages, the
// refusals of what it sent) wait here and are written ahead of anything broadcast, so they never
// queue behind the line snapshots every phone gets.
struct ConnectionControl {
  std::atomic<bool> silenced{false};
  std::atomic<std::uint64_t> close_at{UINT64_MAX};
  std::function<void()> wake;  // set once by the connection before it is registered

  // At most this many answers wait for one phone; a phone that asks faster than it reads loses
  // its oldest answers, not the server's memory.
  static constexpr std::size_t kDirectCapacity = 64;
  // Queues one frame's text for this phone alone and wakes its connection.
  void send_direct(std::string text);
  // The oldest answer still to be written, if any.
  std::optional<std::string> take_direct();

 private:
  mutable std::mutex direct_mutex_;
  std::deque<std::string> direct_;
};

struct SingerConnection {
  std::string name;        // current stage name (trimmed, or "anonymous")
  std::string device_key;  // the phone's device id, or the connection id when it sent none
  std::optional<std::string> account_id;
  std::shared_ptr<ConnectionControl> control;  // may be null (tests, tools)
};

class ServerState {
 public:
  explicit ServerState(std::string remote_token);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  SingerChannel singer_tx{kChannelCapacity};
  HostChannel host_tx{kChannelCapacity};

  // ---- members, each behind its own lock ----
  mutable std::shared_mutex connections_mutex;
  std::map<std::string, SingerConnection> connections;  // connection id -> entry

  std::mutex applause_mutex;
  std::unordered_map<std::string, std::uint32_t> applause_counts;

  mutable std::shared_mutex blocked_keys_mutex;
  std::unordered_set<std::string> blocked_song_keys;

  mutable std::shared_mutex singer_rotation_mutex;
  std::optional<ServerToSingerMessage> last_singer_rotation;

  mutable std::shared_mutex host_rotation_mutex;
  std::optional<link::ServerToHostMessage> last_host_rotation;

  mutable std::shared_mutex claims_mutex;
  std::unordered_map<std::string, std::string> name_claims;  // claim key -> device key

  // Serialises whole ban edits (copy, edit, match, store), so two host peers editing the list
  // at once cannot lose one of the edits.
  std::mutex ban_edit_mutex;
  mutable std::shared_mutex banned_mutex;
  std::vector<link::BannedSingerView> banned_singers;

  mutable std::shared_mutex blocked_ids_mutex;
  std::unordered_set<std::int64_t> blocked_song_ids;

  // The phones' catalog browsing: one browse per phone with the host at a time, and where each
  // page goes back.
  PhoneBrowses phone_browses;

  std::atomic<bool> accepting_requests{true};
  std::atomic<std::uint64_t> token_generation{0};

  // ---- the pairing token ----
  std::string remote_token() const;
  // Constant-time comparison with the current token (lengths first).
  bool token_matches(std::string_view presented) const;
  // Puts a new token in place, then raises the generation, so every connection admitted with
  // the old one ends at its next frame.
  void replace_remote_token(std::string token);

  // ---- shared operations ----
  bool host_connected() const { return host_tx.receiver_count() > 0; }
  std::uint64_t read_connected_singers() const;
  std::optional<std::string> connection_account_id(const std::string& connection_id) const;
  // The registered stage name of a connection, or none when it is not registered.
  std::optional<std::string> connection_name(const std::string& connection_id) const;
  // Removes the entry; releases claims held by a phone without device id; tells the host peers.
  void unregister_connection(const std::string& connection_id);
  void set_server_blocklist(const std::vector<std::int64_t>& song_ids);
  std::optional<ServerToSingerMessage> read_cached_singer_rotation() const;

  // Publishing; a message without receivers is dropped. The sequence number identifies the
  // message on its channel.
  std::optional<std::uint64_t> publish_to_singers(ServerToSingerMessage message) {
    return singer_tx.send(std::move(message));
  }
  std::optional<std::uint64_t> publish_to_hosts(link::ServerToHostMessage message) {
    return host_tx.send(std::move(message));
  }
  // The line snapshots replace one another: each receiver is handed only the newest it has not
  // had, so a phone or peer that cannot keep up gets the latest line, never a backlog.
  bool publish_rotation_to_singers(ServerToSingerMessage message) {
    return singer_tx.send_latest(std::move(message));
  }
  bool publish_rotation_to_hosts(link::ServerToHostMessage message) {
    return host_tx.send_latest(std::move(message));
  }
  // Sends a phone's browse to the host peers; with none connected it is lost, and the phone has
  // no browse with the host.
  void forward_phone_browse(const std::string& connection_id, link::BrowseLibraryForwarded browse);
  // Writes the message to that one phone, ahead of its broadcasts. False when the connection is
  // not registered or has no outlet of its own.
  bool send_to_connection(const std::string& connection_id, const ServerToSingerMessage& message);

 private:
  mutable std::shared_mutex token_mutex_;
  std::string remote_token_;
};

// The ban test of one banned entry against one phone.
bool banned_singer_matches(const link::BannedSingerView& entry, std::string_view stage_name,
                           std::string_view device_id,
                           const std::optional<std::string>& account_id);

// Trimmed of Unicode white space, then fully lower-cased: the key of name claims and applause.
std::string claim_key(std::string_view name);

}  // namespace orv::server
