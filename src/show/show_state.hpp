#pragma once
// The live show: the line of singers and everything else the night remembers around it. One
// `LineShow` exists while the application runs; the app layer shares it under one lock, and
// every function here runs while the caller holds that lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "link/views.hpp"
#include "rotation/line.hpp"
#include "rotation/performed_log.hpp"
#include "show/session_states.hpp"

namespace orv::show {

// The host's tip handles; an unset handle is the empty text.
struct TipConfig {
  std::string venmo;
  std::string paypal;
  std::string cashapp;
  std::string custom_url;
  std::string custom_label;

  friend bool operator==(const TipConfig&, const TipConfig&) = default;
};

// The presence a singer's phone last reported: "within" (at the venue), "beyond" (away) or any
// other text as it came.
struct PresenceRecord {
  std::string state;
  SysTime since{};       // when the present state began
  bool alerted = false;  // the departure alert was raised for the present absence

  friend bool operator==(const PresenceRecord&, const PresenceRecord&) = default;
};

inline constexpr std::string_view kPresenceWithin = "within";
inline constexpr std::string_view kPresenceBeyond = "beyond";

using link::BannedSingerView;

// The fields in their saved order; `always_hidden_avatars` is the one field the session file
// never holds. Map keys built from stage names are `name_key` folds.
struct LineShow {
  rotation::Line line;
  rotation::PerformedSongLog performed_log;
  rotation::DuplicatePolicy duplicate_policy = rotation::DuplicatePolicy::session_ban();
  std::map<Uuid, SysTime> pause_deadlines;
  std::vector<Uuid> pause_expired;  // in order of expiry, no repeats
  std::uint32_t current_applause = 0;
  bool show_applause = false;
  std::map<Uuid, std::string> account_ids;
  std::map<std::string, std::string> pending_account_links;
  std::set<std::string> hidden_avatar_accounts;
  std::set<std::string> always_hidden_avatars;
  std::string on_deck_message;
  std::string singer_theme;
  TipConfig tip_config;
  std::string kj_name;
  std::uint8_t max_singers = 4;
  std::map<Uuid, PresenceRecord> presence;
  std::vector<BannedSingerView> banned_singers;  // in ban order
  std::map<std::string, std::string> device_ids_by_name;
  std::map<std::string, std::string> blocked_songs;  // song key text -> "{artist} - {title}"

  friend bool operator==(const LineShow&, const LineShow&) = default;
};

using LineShowState = Guarded<LineShow>;

LineShow new_line_show();

// The show a reset starts: fresh, keeping only the old line's join policy, guest tax (limited
// to 1..100) and alternation (ratio limited to 1..4).
LineShow reset_line_show(const LineShow& old);

// A check-in: the singer is at the venue from now on, with no alert pending.
void set_presence_within(LineShow& show, const Uuid& singer, SysTime now);
// A presence report for a singer who already has a record; others are ignored.
void update_singer_presence(LineShow& show, const Uuid& singer, std::string_view state,
                            SysTime now);

// The account linked to a stage name: the line singer's own link, else a pending link of the
// folded name.
std::optional<std::string> account_id_for_name(const LineShow& show, std::string_view name);
// The same, taking the show's lock for the lookup; nothing without a show.
std::optional<std::string> account_id_for_name_locked(LineShowState* show, std::string_view name);

// Every hidden avatar account (hidden tonight or always), once each, ascending by bytes.
std::vector<std::string> hidden_avatar_accounts_view(const LineShow& show);

// One applause tap from a phone: counted only during a turn, saturating.
void add_applause_tap(LineShow& show);

// Records a completed turn: its performers leave `pause_expired` and `pause_deadlines`, the
// applause is taken (and reset) and logged with the song. Answers the applause count.
std::uint32_t record_turn_performed(LineShow& show, const rotation::Turn& turn, const Clock& clock);

// How many songs the show can name at most: every queued copy (pockets, blocks' and pending
// groups' songs, in every list), the turn being sung, and every performed song. Walks the line,
// not the song files.
std::size_t named_song_bound(const LineShow& show);

// The song key texts of the songs the show names (as counted by `named_song_bound`).
std::set<std::string> named_song_keys(const LineShow& show);

// Song files outlive their requests: a removed singer's or cancelled request's entry stays in the
// map. Before a new file is registered, the entries no song of the show names are dropped once
// the map has grown past twice what the show can name (plus 64), so the map stays within a
// bound of the line and the night's performed songs while the sweeps cost O(1) per request over
// time. `labels`, when given, loses the same keys. Answers how many entries were dropped.
std::size_t sweep_song_files(const LineShow& show, SongFiles& files, SongFiles* labels = nullptr);

// Whether the song is on the gig's blocked list.
bool session_has_song_key(const LineShow& show, const Uuid& song_id);

}  // namespace orv::show
