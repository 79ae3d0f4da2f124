// What singers do on their phones that changes the line or the live show: pauses, applause,
// check-in, renames, reordering their own songs, group-song answers, presence and identity.
#include <fmt/format.h>

#include "app/commands/requests.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_edit.hpp"
#include "app/hostlink_dispatch_parts.hpp"
#include "app/hostlink_queries.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "show/host_links.hpp"
#include "show/reserved_names.hpp"

namespace orv::app::dispatch {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kCheckInFailed = "Check-in failed — see the host";
constexpr std::string_view kNameReserved = "That stage name is reserved by a host on this rig";
// Numbered variants tried for a reserved name: 1 to 999, each once, from a start taken from
// the clock, so a rig with every variant taken refuses instead of spinning.
constexpr std::uint32_t kNumberedVariants = 999;

// Gives the error as text for the log, with the singer's id for the two kinds that concern a
// particular member.
std::string line_error_debug(const rotation::LineError& e) {
  using K = rotation::LineError::Kind;
  switch (e.kind) {
    case K::IncomingRequestSettled:
      return "IncomingRequestSettled";
    case K::UnknownSinger:
      return "UnknownSinger";
    case K::TurnInProgress:
      return "TurnInProgress";
    case K::NoTurnInProgress:
      return "NoTurnInProgress";
    case K::BadGroupSize:
      return "BadGroupSize";
    case K::AlreadyInGroup:
      return fmt::format("AlreadyInGroup(SingerId({}))", e.singer.str());
    case K::MemberPaused:
      return fmt::format("MemberPaused(SingerId({}))", e.singer.str());
    case K::UnknownGroup:
      return "UnknownGroup";
    case K::DuplicateGroup:
      return "DuplicateGroup";
    case K::BadPosition:
      return "BadPosition";
    case K::CircularGroupOrder:
      return "CircularGroupOrder";
    case K::AlreadyInLine:
      return "AlreadyInLine";
  }
  return "LineError";
}

// Where the numbered variants start: the clock's nanoseconds within its second.
std::uint32_t first_variant(SysTime now) {
  const auto ns = now.time_since_epoch().count();
  // A clock before the epoch would leave a negative remainder, which the cast below would turn
  // into a huge number.
  if (ns < 0) return 2;
  // The remainder is 0 to 998, so the result is 1 to 999. For 5000 nanoseconds, 5000 % 999 is 5
  // and the start is 6.
  return static_cast<std::uint32_t>((ns % 1'000'000'000) % kNumberedVariants) + 1;
}

// The first "{base}{n}" no line singer has, trying every n once; none when all are taken.
std::optional<std::string> free_numbered_name(const rotation::Line& line, const std::string& base,
                                              SysTime now) {
  const std::uint32_t start = first_variant(now);
  for (std::uint32_t i = 0; i < kNumberedVariants; ++i) {
    // Counts up from the start and wraps to 1 after 999: a start of 998 tries 998, 999, 1, 2 and
    // so on, ending at 997.
    const std::uint32_t n = (start - 1 + i) % kNumberedVariants + 1;
    std::string candidate = base + std::to_string(n);
    if (!rotation::find_line_singer_by_name(line, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

void on_singer_connected(const Ctx& c, const link::SingerConnected& m) {
  if (m.account_id) {
    if (auto* show = c.show()) {
      auto s = show->lock();
      link_account_to_singer(*s, m.name, *m.account_id);
    }
  }
  // Sent whether or not an account came or a show is running, and after the show's lock is
  // released.
  c.emit("singer-connected", ordered_json(m.name));
}

void on_singer_paused(const Ctx& c, const link::SingerPaused& m) {
  bool paused = false;
  if (auto* show = c.show()) {
    auto s = show->lock();
    const auto singer = rotation::find_line_singer_by_name(s->line, m.name);
    // The flag is set only if the singer was found and the pause took effect, so the interface
    // hears of no pause that the line refused.
    if (singer && set_line_singer_paused(*s, *singer, c.clock)) {
      c.snapshot(*s);
      paused = true;
    }
  }
  if (paused) {
    c.emit("singer-paused", ordered_json(m.name));
  } else {
    logf(kHostlinkLog, "Refused pause for '{}': singing right now or not found", m.name);
  }
}

void on_singer_unpaused(const Ctx& c, const link::SingerUnpaused& m) {
  if (auto* show = c.show()) {
    auto s = show->lock();
    if (const auto singer = rotation::find_line_singer_by_name(s->line, m.name)) {
      (void)unpause_show_singer(*s, *singer);
      c.snapshot(*s);
    }
  }
  c.emit("singer-unpaused", ordered_json(m.name));
}

void on_applause(const Ctx& c) {
  std::optional<std::uint32_t> count;
  if (auto* show = c.show()) {
    auto s = show->lock();
    // Taps count only while a turn is in progress. Outside one the total is neither raised nor
    // sent, though "applause-received" still goes out at the end.
    if (s->line.in_progress) {
      show::add_applause_tap(*s);
      // Copied under the lock because the total is used after the show has been released.
      count = s->current_applause;
    }
  }
  // The show's lock is released before the server state's is taken.
  if (count) {
    if (auto* server = c.server()) {
      auto s = server->lock();
      // Either link may be absent, so each is tested before the message is queued on it.
      for (const auto* link : {&s->lan_client, &s->cloud_client})
        if (*link) show::queue_host_message(**link, link::ApplauseTotal{*count});
    }
    emit_applause_count(c.events, *count);
  }
  c.emit("applause-received", nullptr);
}

// Finds the singer, or adds a newcomer, then marks them present and answers with their place.
// `name` may change on the way to a numbered variant, and the adding, the reply and the event all
// use the name as it then stands.
void on_check_in(const Ctx& c, const link::CheckInRequested& m) {
  std::string name = m.singer_name;
  std::optional<std::uint32_t> slot;
  if (auto* show = c.show()) {
    auto s = show->lock();
    auto singer = rotation::find_line_singer_by_name(s->line, name);
    bool usable = true;
    // The test is for newcomers; a singer already in the line under that name is not renamed.
    // Without the reserved-names state the answer is none, taken here as not reserved.
    if (!singer && stage_name_reserved_elsewhere(c.reserved(), name, *s).value_or(false)) {
      const std::string base(trim_unicode(name));
      if (auto candidate = free_numbered_name(s->line, base, c.clock.now())) {
        c.reply(link::RenameResult{
            base, *candidate, true,
            fmt::format("\"{}\" is reserved by a host on this rig — you're checked in as {}. Pick "
                        "a different name in the app if you'd rather.",
                        base, *candidate)});
        // Moved from only after the rename reply has been built, since that reply quotes the
        // candidate twice.
        name = std::move(*candidate);
      } else {
        // With all 999 variants taken, this skips both the adding and the presence step, leaving
        // `slot` empty for the failure reply below.
        usable = false;
      }
    }
    if (usable && !singer) {
      // A refused add leaves `singer` empty, which ends in the same failure reply.
      if (auto added = add_show_singer(*s, name)) singer = *added;
    }
    if (usable && singer) {
      show::set_presence_within(*s, *singer, c.clock.now());
      slot = singer_spot(s->line, *singer);
      c.snapshot(*s);
    }
  }
  // One test covers every way to fail: no show, no free variant, a refused add, or no spot for the
  // singer.
  if (!slot) {
    c.reply(link::CheckInResult{name, false, 0, std::string(kCheckInFailed)});
    return;
  }
  c.reply(link::CheckInResult{name, true, *slot, fmt::format("You're in line — #{}", *slot)});
  c.emit("singer-checked-in", ordered_json(name));
}

void on_presence(const Ctx& c, const link::SingerPresence& m) {
  auto* show = c.show();
  if (show == nullptr) return;
  auto s = show->lock();
  if (const auto singer = rotation::find_line_singer_by_name(s->line, m.singer_name))
    show::update_singer_presence(*s, *singer, m.state, c.clock.now());
}

void on_group_invite_response(const Ctx& c, const link::GroupInviteResponse& m) {
  // Only a decline touches the line, by taking the singer out of the group song. An acceptance is
  // just passed on to the interface.
  if (!m.accept) {
    const auto group = Uuid::parse(m.request_id);
    auto* show = c.show();
    if (group && show != nullptr) {
      auto s = show->lock();
      if (const auto singer = rotation::find_line_singer_by_name(s->line, m.singer_name)) {
        if (auto left = rotation::leave_group_song(s->line, *group, *singer)) {
          c.snapshot(*s);
        } else {
          logf(kHostlinkLog, "Group decline for {} by {} not applied: {}", m.request_id,
               m.singer_name, line_error_debug(left.error()));
        }
      }
    }
  }
  // Sent even if the id could not be parsed or the line refused the decline, so it reports the
  // singer's answer and not a change of the line.
  c.emit("group-invite-response",
         ordered_json{
             {"request_id", m.request_id}, {"singer_name", m.singer_name}, {"accept", m.accept}});
}

void on_reorder(const Ctx& c, const link::ReorderQueueRequested& m) {
  const auto a = Uuid::parse(m.request_a);
  const auto b = Uuid::parse(m.request_b);
  auto* show = c.show();
  // A blank name, an id that does not parse or a missing show falls through to the denial log at
  // the end, without a reply to the phone.
  if (!trim_unicode(m.singer_name).empty() && a && b && show != nullptr) {
    auto s = show->lock();
    if (const auto singer = rotation::find_line_singer_by_name(s->line, m.singer_name)) {
      // Passing the singer confines the swap to their own pocket, so ids from someone else's
      // pocket are refused.
      if (auto swapped = swap_singer_requests(s->line, *singer, *a, *b)) {
        c.snapshot(*s);
      } else {
        c.reply(link::RequestRejected{m.singer_name,
                                      fmt::format("Queue unchanged: {}", swapped.error())});
      }
      // Once the singer is found, the request has been answered by a snapshot or a rejection; the
      // log below is for requests that never got that far.
      return;
    }
  }
  logf(kHostlinkLog, "Denying queue reorder for '{}': ownership check failed for {} / {}",
       m.singer_name, m.request_a, m.request_b);
}

// Checks run from cheap to costly: the text itself, then the reserved names, then the line. Each
// refusal replies with its reason and leaves the line unchanged.
void on_rename(const Ctx& c, const link::SingerRenameRequested& m) {
  const std::string new_name(trim_unicode(m.new_name));
  if (has_control_character(new_name)) {
    c.reply(
        link::RenameResult{m.old_name, new_name, false, std::string(kNameControlCharacterText)});
    return;
  }
  auto* show = c.show();

  // The reserved names are read on their own, then the old name's account under the show's
  // lock, so nobody waits for the show while holding the reserved names.
  std::optional<std::string> holder;
  bool reserved_elsewhere = false;
  if (auto* reserved = c.reserved()) {
    auto r = reserved->lock();
    const bool listed = std::ranges::any_of(
        r->names, [&](const std::string& n) { return ascii_iequals(n, new_name); });
    // A change of case alone is let through, so "dana" may become "Dana" even when that name is
    // reserved.
    if (listed && !ascii_iequals(new_name, trim_unicode(m.old_name))) {
      reserved_elsewhere = true;
      if (const std::string* h = show::find_reserved_name(*r, new_name)) holder = *h;
    }
  }
  if (reserved_elsewhere) {
    // The reserved names' lock has been released by now. Check-in takes that lock while holding
    // the show's, so taking the two in the opposite order here could deadlock.
    const auto account = show::account_id_for_name_locked(show, m.old_name);
    // The rename goes on only if both accounts are known and equal; a reserved name with no
    // recorded holder is refused.
    if (!(account && holder && *account == *holder)) {
      c.reply(link::RenameResult{m.old_name, new_name, false, std::string(kNameReserved)});
      return;
    }
  }

  // Stays true when there is no show or the old name is not in the line, so such a rename is
  // confirmed and announced without any change to the line.
  bool accepted = true;
  std::string reason;
  if (show != nullptr) {
    auto s = show->lock();
    if (const auto singer = rotation::find_line_singer_by_name(s->line, m.old_name)) {
      if (auto renamed = rename_singer_in_line(s->line, *singer, new_name)) {
        c.snapshot(*s);
      } else {
        accepted = false;
        reason = renamed.error();
      }
    }
  }
  c.reply(link::RenameResult{m.old_name, new_name, accepted, reason});
  if (accepted)
    c.emit("singer-renamed", ordered_json{{"old_name", m.old_name}, {"new_name", new_name}});
}

void on_identity(const Ctx& c, const link::SingerIdentity& m) {
  auto* show = c.show();
  if (show == nullptr) return;
  auto s = show->lock();
  // Device and account are independent: either may be missing, and both are recorded under one
  // hold of the show's lock.
  if (m.device_id) record_device_for_name(*s, m.name, *m.device_id);
  if (m.account_id) link_account_to_singer(*s, m.name, *m.account_id);
}

}  // namespace orv::app::dispatch
