/*
 * Carries out the host's control of requests and bans, and passes each change on to the show
 * servers. The accepting flag lives in the server state and the ban list in the show state, each
 * changed under its own lock. Ban commands copy the list while the show is held and send it after
 * release, so sending does not hold up the show. `resend_show_state` repeats the rotation, the
 * flag and the bans together, queueing them on the links directly.
 */
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/server.hpp"
#include "core/ascii.hpp"
#include "core/text.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "server/server_state.hpp"

namespace orv::app {

namespace {

using BanList = std::vector<link::BannedSingerView>;

// A missing text becomes null, which keeps it distinct from an empty one. The text is sanitised
// first because nlohmann's JSON writer by default throws on invalid UTF-8.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(sanitize_utf8(*text)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json ban_list_json(const BanList& banned) {
  // Starting from an explicit array makes an empty ban list answer `[]`; a default-constructed
  // value would answer null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : banned) {
    nlohmann::ordered_json row;
    row["name"] = sanitize_utf8(entry.name);
    row["device_id"] = optional_text(entry.device_id);
    row["account_id"] = optional_text(entry.account_id);
    out.push_back(std::move(row));
  }
  return out;
}

// Drops every entry naming `trimmed` (trimmed, equal ignoring ASCII case), keeping the order
// of the others.
void remove_banned(BanList& banned, std::string_view trimmed) {
  // Only the stored name is trimmed here, so the caller must pass `trimmed` already trimmed. With
  // "Bob" as the argument, stored entries "bob" and " BOB " both go.
  std::erase_if(banned, [&](const link::BannedSingerView& entry) {
    return ascii_iequals(trim_unicode(entry.name), trimmed);
  });
}

// The ban list always goes to the servers whole.
Result send_ban_list(LocalServerStateCell& server, BanList banned) {
  // The answer has to be built before the list is moved into the message.
  auto answer = ban_list_json(banned);
  send_to_show_servers(server, link::SetBannedSingers{std::move(banned)});
  return answer;
}

// Answers whether the show's accepting state changed.
bool set_accepting(LocalServerStateCell& server, bool accepting) {
  // Comparing and writing under one lock means that two equal toggles arriving together cannot
  // both count as a change. The lock ends with this function, so callers send and emit without it.
  auto links = server.lock();
  const bool changed = links->accepting_requests != accepting;
  links->accepting_requests = accepting;
  return changed;
}

// Every open console shows the show's one accepting state, whichever of them changed it.
void announce_accepting(CommandContext& c, bool accepting) {
  c.events().emit("requests-accepting-changed", nlohmann::ordered_json{{"accepting", accepting}});
}

}  // namespace

void register_show_control_commands(CommandRegistry& registry) {
  registry.immediate(
      "reject_singer_request", {"serverState"},
      [](CommandContext& c, LocalServerStateCell& server) -> Result {
        auto singer = c.arg<std::string>("singerName");
        auto reason = c.arg<std::string>("reason");
        send_to_show_servers(server, link::RequestRejected{std::move(singer), std::move(reason)});
        return nullptr;
      });

  registry.immediate("toggle_requests_accepting", {"serverState"},
                     [](CommandContext& c, LocalServerStateCell& server) -> Result {
                       const bool accepting = c.arg<bool>("accepting");
                       const bool changed = set_accepting(server, accepting);
                       // Sent even when the flag already had this value, so repeating the command
                       // tells the servers again. The event to the consoles goes out only on a
                       // change.
                       send_to_show_servers(server, link::RequestsToggled{accepting});
                       if (changed) announce_accepting(c, accepting);
                       return nullptr;
                     });

  registry.immediate("get_requests_accepting", {"serverState"},
                     [](CommandContext&, LocalServerStateCell& server) -> Result {
                       return server.lock()->accepting_requests;
                     });

  registry.immediate(
      "resend_show_state", {"serverState", "session"},
      [](CommandContext& c, LocalServerStateCell& server, LineShowState& show_cell) -> Result {
        const bool accepting = c.arg<bool>("accepting");
        link::HostMessage snapshot;
        BanList banned;
        {
          // Rotation and bans are copied in one hold, so they describe the same moment. The show
          // is released before the server state is locked below.
          auto show = show_cell.lock();
          snapshot = hostlink::build_rotation_update(*show);
          banned = show->banned_singers;
        }
        bool changed = false;
        {
          // Each link gets its three in order before the next link gets any.
          auto links = server.lock();
          // The flag is written here and not through `set_accepting`, so that it changes in the
          // same hold that queues the messages. Another toggle therefore cannot slip in between
          // the flag and what the links are told.
          changed = links->accepting_requests != accepting;
          links->accepting_requests = accepting;
          for (const auto* held : {&links->lan_client, &links->cloud_client}) {
            // A link that is not set up is skipped. With neither present, the flag is still stored
            // and a change still announced.
            if (!*held) continue;
            (*held)->queue(snapshot);
            (*held)->queue(link::RequestsToggled{accepting});
            (*held)->queue(link::SetBannedSingers{banned});
          }
        }
        if (changed) announce_accepting(c, accepting);
        return nullptr;
      });

  registry.immediate(
      "ban_singer", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto name = c.arg<std::string>("name");
        const std::string trimmed(trim_unicode(name));
        // Tested after trimming, so a name made only of spaces is refused as well.
        if (trimmed.empty()) return std::unexpected(std::string("No singer name to ban"));
        if (has_control_character(trimmed))
          return std::unexpected(std::string(kNameControlCharacterText));

        BanList banned;
        {
          auto show = show_cell.lock();
          // Device ids and pending account links are looked up by the lower-cased name, while
          // linked accounts are looked up by singer id. That is why the line has to be searched in
          // between.
          const std::string key = lower_unicode(trimmed);
          // Starts with the name alone, and the lookups fill in what is known. A name that nobody
          // in the line bears can still be banned, with both ids left empty if no lookup finds
          // one.
          link::BannedSingerView entry{trimmed, std::nullopt, std::nullopt};
          if (auto it = show->device_ids_by_name.find(key); it != show->device_ids_by_name.end())
            entry.device_id = it->second;
          if (auto singer = find_line_singer_by_name(show->line, trimmed)) {
            if (auto it = show->account_ids.find(*singer); it != show->account_ids.end())
              entry.account_id = it->second;
          }
          // An account linked to a singer in the line takes precedence; a pending link is used
          // only when that search gave none.
          if (!entry.account_id) {
            if (auto it = show->pending_account_links.find(key);
                it != show->pending_account_links.end())
              entry.account_id = it->second;
          }
          // Removing first keeps one entry for the name and moves it to the end: banning "bob" in
          // the list Bob, Ann gives Ann, bob, with the ids found just now.
          remove_banned(show->banned_singers, trimmed);
          show->banned_singers.push_back(std::move(entry));
          banned = show->banned_singers;
        }
        return send_ban_list(server, std::move(banned));
      });

  registry.immediate(
      "unban_singer", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto name = c.arg<std::string>("name");
        BanList banned;
        {
          auto show = show_cell.lock();
          // A name that is not on the list changes nothing, and the list is still sent and
          // answered.
          remove_banned(show->banned_singers, trim_unicode(name));
          banned = show->banned_singers;
        }
        return send_ban_list(server, std::move(banned));
      });

  registry.immediate("list_banned_singers", {"state"},
                     [](CommandContext&, LineShowState& show_cell) -> Result {
                       return ban_list_json(show_cell.lock()->banned_singers);
                     });
}

}  // namespace orv::app
