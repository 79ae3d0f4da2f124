// Claims of stage names by phone accounts, hidden avatars, the hosts' reserved stage names and
// the notice of a name the host gave a phone singer.
#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_merge.hpp"
#include "app/commands/singers_parts.hpp"
#include "core/text.hpp"

namespace orv::app {
namespace {

// Approval and denial share one message and differ only in the flag. The target name goes back
// exactly as it was received, without trimming.
void send_claim_verdict(LocalServerStateCell& server, const std::string& account_id,
                        const std::string& target_name, bool accepted) {
  send_to_show_servers(server, link::ClaimVerdict{account_id, target_name, accepted});
}

// The first singer of the line (slots, pause queue, idle list) linked to the account. A link
// left behind by a singer who is no longer in the line does not count: there is nobody to fold
// the claimed singer into.
std::optional<Uuid> line_singer_with_account(const show::LineShow& show,
                                             const std::string& account_id) {
  std::optional<Uuid> found;
  rotation::for_each_entry(show.line, [&](const rotation::LineEntry& e) {
    // The visit continues through the remaining entries after a match, so this guard is what makes
    // the first match win when several singers carry the same account.
    if (found) return;
    // The search goes from entries to links and not the other way round, which is how links of
    // departed singers are passed over.
    auto it = show.account_ids.find(e.singer);
    if (it != show.account_ids.end() && it->second == account_id) found = e.singer;
  });
  return found;
}

}  // namespace

void register_claim_commands(CommandRegistry& registry) {
  registry.immediate(
      "approve_claim", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto account_id = c.arg<std::string>("accountId");
        const auto target_name = c.arg<std::string>("targetName");
        // Used only in the refusal texts; the lookup and the verdict take the name as sent.
        const std::string trimmed(trim_unicode(target_name));
        {
          // One hold covers the lookup, the account check and the change, so the target cannot be
          // removed or linked elsewhere halfway through. The block ends before the verdict is
          // sent.
          auto show = show_cell.lock();
          const auto target = find_line_singer_by_name(show->line, target_name);
          if (!target)
            return std::unexpected(fmt::format("\"{}\" is no longer in the line", echoed(trimmed)));
          // A target linked to another account is refused, one linked to this account needs no
          // change, and an unlinked one is merged or linked below.
          if (auto held = show->account_ids.find(*target); held != show->account_ids.end()) {
            if (held->second != account_id)
              return std::unexpected(
                  fmt::format("\"{}\" is already linked to a different account", trimmed));
            // Already in force: answer the phone again, change nothing.
          } else {
            // Keeps the account from ending up with two singers in the line. If the account
            // already belongs to Sam and claims Sammy, Sammy is folded into Sam. The two cannot be
            // the same singer, since the target has no link at this point and the owner does.
            if (auto owner = line_singer_with_account(*show, account_id)) {
              if (auto merged = merge_singer_entries(*show, *owner, *target); !merged)
                return std::unexpected(rotation::display_line_error(merged.error()));
            } else {
              // No existing link is overwritten, because the search above found none for this
              // singer.
              show->account_ids[*target] = account_id;
            }
            // Covers both the merge and the plain link. A repeated approval does not get here, as
            // it changed nothing.
            push_rotation_update(server, *show);
          }
        }
        // Reached by new and repeated approvals alike. The refusals above return earlier, so in
        // those cases the host gets the error and no verdict is sent.
        send_claim_verdict(server, account_id, target_name, true);
        return nullptr;
      });

  // Only passes the denial on: no link is changed, and the target is not looked up, so a claim on
  // a singer who has left can still be denied.
  registry.immediate("deny_claim", {"serverState"},
                     [](CommandContext& c, LocalServerStateCell& server) -> Result {
                       const auto account_id = c.arg<std::string>("accountId");
                       const auto target_name = c.arg<std::string>("targetName");
                       send_claim_verdict(server, account_id, target_name, false);
                       return nullptr;
                     });

  registry.immediate(
      "set_avatar_hidden", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto account_id = c.arg<std::string>("accountId");
        const auto hidden = c.arg<bool>("hidden");
        auto show = show_cell.lock();
        // Hiding an account twice or showing one that is not hidden leaves the set as it is; the
        // rotation is pushed either way.
        if (hidden) {
          show->hidden_avatar_accounts.insert(account_id);
        } else {
          show->hidden_avatar_accounts.erase(account_id);
        }
        push_rotation_update(server, *show);
        return nullptr;
      });

  registry.immediate(
      "set_always_hidden_avatars", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        auto accounts = c.arg<std::vector<std::string>>("accounts");
        // Built before the lock is taken, so the show is held only for the move and the push.
        // Duplicates collapse in the set, and an empty list clears it.
        std::set<std::string> hidden(std::make_move_iterator(accounts.begin()),
                                     std::make_move_iterator(accounts.end()));
        auto show = show_cell.lock();
        // Replaces the whole set and leaves `hidden_avatar_accounts` alone, so the choices made
        // through `set_avatar_hidden` survive.
        show->always_hidden_avatars = std::move(hidden);
        push_rotation_update(server, *show);
        return nullptr;
      });

  registry.immediate("set_reserved_names", {"reserved"},
                     [](CommandContext& c, ReservedNamesState& reserved) -> Result {
                       auto names = c.arg<std::vector<std::string>>("names");
                       // The host profile in use; no check reads it, so it is decoded and not kept.
                       (void)c.arg<std::string>("active");
                       const auto linked = c.arg<std::map<std::string, std::string>>("linked");
                       std::map<std::string, std::string> holders;
                       // The holders are stored under `name_key` of each name, so readers must
                       // look them up by the same key. If two names give one key, the later in the
                       // map's byte order wins.
                       for (const auto& [name, account] : linked) holders[name_key(name)] = account;
                       auto locked = reserved.lock();
                       // Names and holders are replaced in one hold, so a reader cannot see the
                       // new names beside the old holders.
                       locked->names = std::move(names);
                       locked->holders = std::move(holders);
                       return nullptr;
                     });

  registry.dispatcher("notify_forced_rename", {"serverState"},
                      [](CommandContext& c, LocalServerStateCell& server) -> Result {
                        auto old_name = c.arg<std::string>("oldName");
                        auto new_name = c.arg<std::string>("newName");
                        auto reason = c.arg<std::string>("reason");
                        // Sends the notice only and renames nobody in the line. The third field is
                        // fixed to true, and the reason travels with it as given.
                        send_to_show_servers(
                            server, link::RenameResult{std::move(old_name), std::move(new_name),
                                                       true, std::move(reason)});
                        return nullptr;
                      });
}

}  // namespace orv::app
