/*
 * Produces the checklist a host sees before a show, in two stages. Probing touches the outside
 * world: it looks at the library folder, reads the catalog and asks for the audio devices, and
 * puts the answers in PreShowFacts. Building then turns those facts and the caller's inputs into
 * rows with a status, a text and often an action id, without any further reads. Both stages must
 * be given the same inputs, since the texts combine the two. The JSON descriptions at the top map
 * the row and frontend state types to their field names.
 */
#include "backup/preshow.hpp"

#include <fmt/format.h>

#include <system_error>

#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/song_queries.hpp"
#include "core/text.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

// The pointer argument is not read; its type selects the overload. The table is built on the first
// call and shared afterwards.
const json::Enum& json_enum(const PreShowStatus*) {
  static const json::Enum e =
      json::enumeration<PreShowStatus>("PreShowStatus", {{"pass", PreShowStatus::pass},
                                                         {"warn", PreShowStatus::warn},
                                                         {"fail", PreShowStatus::fail}});
  return e;
}

const json::Record& json_record(const PreShowItem*) {
  using R = PreShowItem;
  static const json::Record r = json::record<R>("PreShowItem")
                                    .field("id", &R::id)
                                    .field("label", &R::label)
                                    .field("status", &R::status)
                                    .field("detail", &R::detail)
                                    .field("action", &R::action);
  return r;
}

const json::Record& json_record(const PreShowFrontendState*) {
  using R = PreShowFrontendState;
  // The strings are the JSON keys and the members are their C++ counterparts, so renaming a member
  // leaves the JSON unchanged while editing a string changes the format.
  static const json::Record r = json::record<R>("PreShowFrontendState")
                                    .field("savedKaraokeDevice", &R::saved_karaoke_device)
                                    .field("selectedGig", &R::selected_gig)
                                    .field("acceptingRequests", &R::accepting_requests)
                                    .field("lyricsWindowOpen", &R::lyrics_window_open)
                                    .field("rotationWindowOpen", &R::rotation_window_open)
                                    .field("updateAvailable", &R::update_available)
                                    .field("updateCheckError", &R::update_check_error);
  return r;
}

namespace {

// The text when it holds more than white space, else null.
const std::string* filled(const std::optional<std::string>& text) {
  // Points into the caller's optional, so the result is valid only as long as that object is. The
  // text comes back untrimmed; trimming serves the test alone.
  return text && !trim_unicode(*text).empty() ? &*text : nullptr;
}

std::optional<std::string> setting(catalog::Connection& db, std::string_view key) {
  auto value = catalog::read_app_setting(db, key);
  // A read that gives no value becomes null, which missing_device treats as no device chosen.
  if (!value) return std::nullopt;
  return *value;
}

PreShowItem row(std::string id, std::string label, PreShowStatus status, std::string detail,
                std::optional<std::string> action = std::nullopt) {
  return PreShowItem{std::move(id), std::move(label), status, std::move(detail), std::move(action)};
}

}  // namespace

// Gives the saved device's trimmed name when it is not in the list, and null when it is there or
// nothing was saved. With " USB " saved, a list holding "USB" gives null, while a list holding
// only "Speakers" gives "USB". The comparison is exact, including case, and the list's own names
// are not trimmed.
std::optional<std::string> missing_device(const std::optional<std::string>& saved,
                                          const std::vector<std::string>& available) {
  if (!saved) return std::nullopt;
  const std::string_view name = trim_unicode(*saved);
  if (name.empty()) return std::nullopt;
  for (const auto& a : available)
    if (a == name) return std::nullopt;
  // Copied into a string of its own, because name is only a view into the saved text.
  return std::string(name);
}

// Gathers what the rows need to know from the disk, the catalog and the device callbacks. A
// catalog that is absent or does not open is no error here: the facts that depend on it keep their
// initial values.
PreShowFacts probe_preshow_facts(const PreShowInputs& in) {
  PreShowFacts facts;
  std::error_code ec;
  // The error code overload keeps an unreadable path from throwing; it simply counts as not
  // reachable.
  facts.library_reachable = in.library_folder && fs::is_directory(*in.library_folder, ec);
  // A connection of its own that never creates the file: a check only reads.
  auto open = [&]() -> std::optional<catalog::Connection> {
    // Tested before opening, so that a wrong path leads to no database rather than to a new one.
    if (!fs::exists(in.db_path, ec)) return std::nullopt;
    auto db = catalog::open_connection(in.db_path);
    if (!db) return std::nullopt;
    return std::move(*db);
  };
  // The connection lives only inside this block, so none is held open while the device callbacks
  // below run.
  if (auto db = open()) {
    facts.song_count = catalog::count_songs(*db).value_or(0);
    // Songs are compared with the disk only when their folder can be reached.
    if (facts.library_reachable) {
      auto missing = catalog::find_missing_songs(*db, in.library_folder);
      facts.missing_files = missing ? missing->size() : 0;
    }
  }
  // Both callbacks are optional, and one that is not set is skipped rather than called.
  if (in.karaoke_devices) facts.karaoke_devices = in.karaoke_devices();
  if (in.dj_devices) facts.dj_devices = in.dj_devices();
  // A second, equally short connection for the two saved device names.
  if (auto db = open()) {
    facts.dj_output = setting(*db, "dj_output_device");
    facts.dj_cue = setting(*db, "dj_cue_device");
  }
  return facts;
}

// Turns inputs and facts into rows in a fixed order. Twelve rows are present on each call; the two
// DJ device rows and the blocked songs row are added only when they have something to say, so a
// list has 12 to 15 rows. The ids are fixed strings, and a row without an action argument carries
// a null action.
std::vector<PreShowItem> build_preshow_items(const PreShowInputs& in, const PreShowFacts& f) {
  using S = PreShowStatus;
  const PreShowFrontendState& fe = in.frontend;
  std::vector<PreShowItem> rows;

  // Empty only when no folder is set, and that branch does not print it.
  const std::string folder = in.library_folder ? in.library_folder->string() : std::string();
  // The order matters: a missing setting is told apart from an unreachable folder, and the song
  // count is consulted only once the folder is known to be there. A reachable folder with 1200
  // songs passes, and with 0 songs it fails and offers a scan.
  if (!in.library_folder) {
    rows.push_back(row("library", "Song library", S::fail,
                       "No karaoke library folder is set \u2014 browse and scan your library "
                       "before the show.",
                       "scan-library"));
  } else if (!f.library_reachable) {
    rows.push_back(row("library", "Song library", S::fail,
                       fmt::format("The library folder {} is not reachable \u2014 the drive may "
                                   "be unplugged or its letter changed. Plug it in, or relink "
                                   "the library to its new location.",
                                   folder),
                       "relink-library"));
  } else if (f.song_count > 0) {
    rows.push_back(row("library", "Song library", S::pass,
                       fmt::format("{} songs indexed from {}.", f.song_count, folder)));
  } else {
    rows.push_back(
        row("library", "Song library", S::fail,
            fmt::format("{} is reachable but the catalog is empty \u2014 run a scan.", folder),
            "scan-library"));
  }

  if (f.missing_files > 0) {
    rows.push_back(row("library-files", "Missing song files", S::warn,
                       fmt::format("{} catalog entries point at files that are gone \u2014 "
                                   "they'll fail if someone requests them. Review them in "
                                   "Library \u2192 Missing Files.",
                                   f.missing_files),
                       "library-missing"));
  } else {
    rows.push_back(row("library-files", "Missing song files", S::pass,
                       "Every catalog entry's file is present."));
  }

  // A missing karaoke output is a failure, whereas the DJ devices below only warn.
  if (auto gone = missing_device(fe.saved_karaoke_device, f.karaoke_devices)) {
    rows.push_back(row("audio", "Karaoke audio output", S::fail,
                       fmt::format("Your saved output \"{}\" isn't connected \u2014 playback "
                                   "will fall back to the system default until you plug it in "
                                   "or pick another device.",
                                   *gone),
                       "audio-device"));
  } else {
    // Reached when the saved device is connected or none was chosen. A null or blank name is shown
    // as "System default"; otherwise the saved text appears as stored.
    const std::string* saved = filled(fe.saved_karaoke_device);
    const std::string name = saved ? *saved : std::string("System default");
    rows.push_back(
        row("audio", "Karaoke audio output", S::pass, fmt::format("Playing through {}.", name)));
  }

  // There is no passing counterpart: a connected or unset DJ device adds no row. The same goes for
  // the cue device below.
  if (auto gone = missing_device(f.dj_output, f.dj_devices)) {
    rows.push_back(row("dj-audio", "Lullmix output", S::warn,
                       fmt::format("Lullmix's output \"{}\" isn't connected \u2014 break music "
                                   "will use the system default.",
                                   *gone),
                       "dj-device"));
  }
  if (auto gone = missing_device(f.dj_cue, f.dj_devices)) {
    rows.push_back(row("dj-cue", "Headphone cue output", S::warn,
                       fmt::format("The headphone cue device \"{}\" isn't connected \u2014 "
                                   "pre-cueing is unavailable.",
                                   *gone),
                       "dj-device"));
  }

  // The relay alone is enough to pass. With only the LAN server the row warns, and with neither it
  // fails, so the order of these branches covers the four combinations.
  if (in.cloud_relay_connected && in.lan_server_running) {
    rows.push_back(row("connectivity", "Singer connections", S::pass,
                       "Cloud relay connected; LAN fallback running."));
  } else if (in.cloud_relay_connected) {
    rows.push_back(row("connectivity", "Singer connections", S::pass, "Cloud relay connected."));
  } else if (in.lan_server_running) {
    rows.push_back(row("connectivity", "Singer connections", S::warn,
                       "Cloud relay is down but the LAN server is running \u2014 phones on the "
                       "venue Wi-Fi still work via the LAN QR.",
                       "network"));
  } else {
    rows.push_back(row("connectivity", "Singer connections", S::fail,
                       "Neither the cloud relay nor the LAN server is up \u2014 singer phones "
                       "have no way in.",
                       "network"));
  }

  if (fe.selected_gig) {
    rows.push_back(
        row("gig", "Venue / gig", S::pass, fmt::format("Hosting: {}.", *fe.selected_gig)));
  } else {
    rows.push_back(row("gig", "Venue / gig", S::warn,
                       "No gig selected \u2014 GPS discovery and the venue show code won't point "
                       "singers here.",
                       "gig"));
  }

  // A view into the inputs, used only within this call. A name of nothing but white space counts
  // as no profile, and the text shows the trimmed name.
  const std::string_view kj = trim_unicode(in.kj_name);
  if (!kj.empty()) {
    rows.push_back(row("dj-profile", "DJ profile", S::pass, fmt::format("Tonight's KJ: {}.", kj)));
  } else {
    rows.push_back(row("dj-profile", "DJ profile", S::warn,
                       "No DJ profile active \u2014 singer phones won't show \"Your KJ tonight\" "
                       "or your tip line.",
                       "dj-profile"));
  }

  if (fe.accepting_requests) {
    rows.push_back(row("requests", "Requests", S::pass, "Accepting song requests."));
  } else {
    rows.push_back(row("requests", "Requests", S::warn,
                       "Requests are shut off \u2014 flip them on when doors open.", "requests"));
  }

  // Purely informative: the policy is quoted as given and the row passes whatever it says.
  rows.push_back(row("duplicate-policy", "Duplicate policy", S::pass,
                     fmt::format("Duplicate songs: {}.", in.duplicate_policy)));

  if (in.tip_links_configured) {
    rows.push_back(row("tips", "Tip links", S::pass,
                       "Tip links configured \u2014 phones show the tip button."));
  } else {
    rows.push_back(row("tips", "Tip links", S::warn,
                       "No tip links configured \u2014 singer phones won't show a tip button.",
                       "tips"));
  }

  // Zero blocked songs leave the row out altogether instead of reporting a count of 0.
  if (in.blocked_songs > 0) {
    rows.push_back(row("blocklist", "Blocked songs", S::pass,
                       fmt::format("{} songs blocked for this gig.", in.blocked_songs)));
  }

  if (fe.lyrics_window_open) {
    rows.push_back(row("lyrics-screen", "Lyrics screen", S::pass, "Lyrics window is open."));
  } else {
    rows.push_back(row("lyrics-screen", "Lyrics screen", S::warn,
                       "Lyrics window is closed \u2014 open it from the header if the venue has "
                       "a singer screen.",
                       "screens"));
  }

  // Both branches pass, so a closed rotation display is mentioned without a warning, unlike the
  // lyrics window above.
  if (fe.rotation_window_open) {
    rows.push_back(
        row("rotation-screen", "Rotation display", S::pass, "Rotation display is open."));
  } else {
    rows.push_back(row("rotation-screen", "Rotation display", S::pass,
                       "Rotation display is closed (open it from the header if the venue has a "
                       "bar TV)."));
  }

  // A failed check is tested first, so when both an error and a waiting version are present only
  // the error is shown. Blank texts count as absent in both tests, which is how the row can reach
  // its passing branch.
  if (const std::string* error = filled(fe.update_check_error)) {
    rows.push_back(row("update", "App update", S::warn,
                       fmt::format("Orvella couldn't check for updates ({}) \u2014 retry while "
                                   "you still have time before the show.",
                                   *error),
                       "update"));
  } else if (const std::string* version = filled(fe.update_available)) {
    rows.push_back(row("update", "App update", S::warn,
                       fmt::format("Orvella {} is waiting \u2014 install it before the show or "
                                   "after, not during.",
                                   *version),
                       "update"));
  } else {
    rows.push_back(row("update", "App update", S::pass, "Up to date (as of the last check)."));
  }
  return rows;
}

// Runs both stages on the same inputs; build_preshow_items can also be called directly with facts
// prepared by the caller.
std::vector<PreShowItem> evaluate_preshow_checks(const PreShowInputs& inputs) {
  return build_preshow_items(inputs, probe_preshow_facts(inputs));
}

}  // namespace orv::backup
