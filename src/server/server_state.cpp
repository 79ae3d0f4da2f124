/*
 * Keeps what the server's connections share: the remote token, the registered phones with their
 * direct messages, the blocklist and the last rotation. Methods take what they need under one lock
 * and release it before they wake, send or publish, so no two of these mutexes are held together
 * here.
 */
#include "server/server_state.hpp"

#include <mutex>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace orv::server {

void ConnectionControl::send_direct(std::string text) {
  {
    std::lock_guard lock(direct_mutex_);
    direct_.push_back(std::move(text));
    while (direct_.size() > kDirectCapacity) direct_.pop_front();
  }
  // Called after the lock is released, so that a wake leading straight to take_direct cannot
  // deadlock on it.
  if (wake) wake();
}

std::optional<std::string> ConnectionControl::take_direct() {
  std::lock_guard lock(direct_mutex_);
  if (direct_.empty()) return std::nullopt;
  std::string text = std::move(direct_.front());
  direct_.pop_front();
  return text;
}

ServerState::ServerState(std::string remote_token) : remote_token_(std::move(remote_token)) {}

std::string ServerState::remote_token() const {
  std::shared_lock lock(token_mutex_);
  return remote_token_;
}

bool ServerState::token_matches(std::string_view presented) const {
  std::shared_lock lock(token_mutex_);
  if (presented.size() != remote_token_.size()) return false;
  // Gathers the differing bits of all bytes without stopping at the first difference, so that for
  // equal lengths the time does not tell how much matched. "ab" against "ac" leaves 'b' ^ 'c' = 1,
  // so no match.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < presented.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i] ^ remote_token_[i]);
  return diff == 0;
}

void ServerState::replace_remote_token(std::string token) {
  {
    std::unique_lock lock(token_mutex_);
    remote_token_ = std::move(token);
  }
  // Raised after the new token is in place: whoever sees the new generation no longer reads the
  // old token.
  token_generation.fetch_add(1);
}

std::uint64_t ServerState::read_connected_singers() const {
  std::shared_lock lock(connections_mutex);
  return connections.size();
}

std::optional<std::string> ServerState::connection_account_id(
    const std::string& connection_id) const {
  std::shared_lock lock(connections_mutex);
  auto it = connections.find(connection_id);
  if (it == connections.end()) return std::nullopt;
  return it->second.account_id;
}

std::optional<std::string> ServerState::connection_name(const std::string& connection_id) const {
  std::shared_lock lock(connections_mutex);
  auto it = connections.find(connection_id);
  if (it == connections.end()) return std::nullopt;
  return it->second.name;
}

bool ServerState::send_to_connection(const std::string& connection_id,
                                     const ServerToSingerMessage& message) {
  std::shared_ptr<ConnectionControl> control;
  {
    std::shared_lock lock(connections_mutex);
    auto it = connections.find(connection_id);
    if (it == connections.end()) return false;
    // The copied pointer keeps the control alive if the phone unregisters before the send. A true
    // result means queued, not delivered.
    control = it->second.control;
  }
  if (!control) return false;
  control->send_direct(serialize_server_to_singer_message(message));
  return true;
}

void ServerState::forward_phone_browse(const std::string& connection_id,
                                       link::BrowseLibraryForwarded browse) {
  // Copied first, as `browse` is moved away before unsent needs the id.
  std::string id = browse.request_id;
  if (!publish_to_hosts(std::move(browse))) phone_browses.unsent(connection_id, id);
}

void ServerState::unregister_connection(const std::string& connection_id) {
  std::optional<SingerConnection> removed;
  {
    std::unique_lock lock(connections_mutex);
    auto it = connections.find(connection_id);
    // A second call for the same id ends here, so one registration gives one SingerDisconnected.
    if (it == connections.end()) return;
    removed = std::move(it->second);
    connections.erase(it);
  }
  phone_browses.forget(connection_id);
  // Claims held under the connection's own id end with it; those under another device key stay.
  if (removed->device_key == connection_id) {
    std::unique_lock lock(claims_mutex);
    std::erase_if(name_claims, [&](const auto& kv) { return kv.second == connection_id; });
  }
  publish_to_hosts(link::SingerDisconnected{removed->name});
}

void ServerState::set_server_blocklist(const std::vector<std::int64_t>& song_ids) {
  // Built before locking, so readers wait only for the swap; the old set is freed after the lock
  // is released.
  std::unordered_set<std::int64_t> fresh(song_ids.begin(), song_ids.end());
  std::unique_lock lock(blocked_ids_mutex);
  blocked_song_ids.swap(fresh);
}

std::optional<ServerToSingerMessage> ServerState::read_cached_singer_rotation() const {
  std::shared_lock lock(singer_rotation_mutex);
  return last_singer_rotation;
}

std::string claim_key(std::string_view name) {
  return name_key(name);
}

// One match is enough, and a differing id does not clear the singer: the name is still compared.
// Empty ids never match, nor does a banned name that is empty after trimming, which would
// otherwise ban every singer with an empty name.
bool banned_singer_matches(const link::BannedSingerView& entry, std::string_view stage_name,
                           std::string_view device_id,
                           const std::optional<std::string>& account_id) {
  if (entry.device_id && !device_id.empty() && *entry.device_id == device_id) return true;
  if (entry.account_id && account_id && !account_id->empty() && *entry.account_id == *account_id)
    return true;
  const std::string_view banned = trim_unicode(entry.name);
  return !banned.empty() && ascii_iequals(banned, trim_unicode(stage_name));
}

}  // namespace orv::server
