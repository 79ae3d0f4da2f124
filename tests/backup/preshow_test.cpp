// The pre-show checklist: every row rule with its exact texts, the rows that only appear when
// something is wrong, the device comparison, and the probes on a real folder and catalog.
#include "backup/preshow.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "backup_fixture.hpp"
#include "catalog/host_tables.hpp"

namespace orv::backup {
namespace {

namespace fs = std::filesystem;
using S = PreShowStatus;
using testing::write_text;

// Baseline for most tests here: the policy text is the one field given a value, because the
// duplicate-policy row copies it into its detail after "Duplicate songs: ". Whatever a test sets
// on top of this is then the sole cause of a row that differs.
PreShowInputs nothing_set_up() {
  PreShowInputs in;
  in.duplicate_policy = "once per night (session ban)";
  return in;
}

std::vector<std::string> ids(const std::vector<PreShowItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Gives back a copy of the first item with this id, or nullopt when the list has no such row.
// Tests use the empty result to prove that an optional row is absent.
std::optional<PreShowItem> row(const std::vector<PreShowItem>& items, std::string_view id) {
  for (const auto& i : items)
    if (i.id == id) return i;
  return std::nullopt;
}

TEST(PreShowCheck, NothingSetUpGivesTwelveRowsInOrder) {
  const auto items = build_preshow_items(nothing_set_up(), PreShowFacts{});
  EXPECT_EQ(
      json::write(items),
      R"([{"id":"library","label":"Song library","status":"fail","detail":"No karaoke library folder is set — browse and scan your library before the show.","action":"scan-library"},)"
      R"({"id":"library-files","label":"Missing song files","status":"pass","detail":"Every catalog entry's file is present.","action":null},)"
      R"({"id":"audio","label":"Karaoke audio output","status":"pass","detail":"Playing through System default.","action":null},)"
      R"({"id":"connectivity","label":"Singer connections","status":"fail","detail":"Neither the cloud relay nor the LAN server is up — singer phones have no way in.","action":"network"},)"
      R"({"id":"gig","label":"Venue / gig","status":"warn","detail":"No gig selected — GPS discovery and the venue show code won't point singers here.","action":"gig"},)"
      R"({"id":"dj-profile","label":"DJ profile","status":"warn","detail":"No DJ profile active — singer phones won't show \"Your KJ tonight\" or your tip line.","action":"dj-profile"},)"
      R"({"id":"requests","label":"Requests","status":"warn","detail":"Requests are shut off — flip them on when doors open.","action":"requests"},)"
      R"({"id":"duplicate-policy","label":"Duplicate policy","status":"pass","detail":"Duplicate songs: once per night (session ban).","action":null},)"
      R"({"id":"tips","label":"Tip links","status":"warn","detail":"No tip links configured — singer phones won't show a tip button.","action":"tips"},)"
      R"({"id":"lyrics-screen","label":"Lyrics screen","status":"warn","detail":"Lyrics window is closed — open it from the header if the venue has a singer screen.","action":"screens"},)"
      R"({"id":"rotation-screen","label":"Rotation display","status":"pass","detail":"Rotation display is closed (open it from the header if the venue has a bar TV).","action":null},)"
      R"({"id":"update","label":"App update","status":"pass","detail":"Up to date (as of the last check).","action":null}])");
}

// Runs a table of single changes to the baseline and checks one row for each. The rows are built
// from inputs and facts filled in by hand, so no folder, catalog or audio device is touched.
TEST(PreShowCheck, EachRowRule) {
  struct Case {
    const char* name;
    // Changes the inputs, the facts or both; the generic lambdas below take whichever of the two
    // they need and leave the other parameter unnamed.
    std::function<void(PreShowInputs&, PreShowFacts&)> set;
    const char* id;
    S status;
    std::string detail;
    std::optional<std::string> action;
  };
  // This path need not exist, because the builder takes reachability from the facts and not from
  // the disk.
  const auto folder = [](PreShowInputs& in) { in.library_folder = fs::path("/media/karaoke"); };
  const Case cases[] = {
      {"library reachable with songs",
       [&](auto& in, auto& f) {
         folder(in);
         f.library_reachable = true;
         // The count is printed as plain digits, so 1234 appears without a thousands separator.
         f.song_count = 1234;
       },
       "library", S::pass, "1234 songs indexed from /media/karaoke.", std::nullopt},
      {"library reachable but empty",
       [&](auto& in, auto& f) {
         // The song count keeps its default here, so a reachable folder alone is not enough for a
         // pass: the remedy offered is a scan.
         folder(in);
         f.library_reachable = true;
       },
       "library", S::fail,
       "/media/karaoke is reachable but the catalog is empty \u2014 run a scan.", "scan-library"},
      {"library unplugged",
       [&](auto& in, auto& f) {
         folder(in);
         // Fifty indexed songs do not save the row. An unreachable folder fails whatever the
         // catalog holds, and the action becomes relinking instead of scanning.
         f.song_count = 50;
       },
       "library", S::fail,
       "The library folder /media/karaoke is not reachable \u2014 the drive may be unplugged or "
       "its letter changed. Plug it in, or relink the library to its new location.",
       "relink-library"},
      {"missing files", [](auto&, auto& f) { f.missing_files = 7; }, "library-files", S::warn,
       "7 catalog entries point at files that are gone \u2014 they'll fail if someone requests "
       "them. Review them in Library \u2192 Missing Files.",
       "library-missing"},
      {"saved output connected, blanks kept in the detail",
       [](auto& in, auto& f) {
         // The name is trimmed for the comparison, so it matches "USB Audio", but the passing text
         // repeats the saved value as it is. That is why the expected detail has three blanks
         // after "through" and two before the full stop.
         in.frontend.saved_karaoke_device = "  USB Audio  ";
         f.karaoke_devices = {"Speakers", "USB Audio"};
       },
       "audio", S::pass, "Playing through   USB Audio  .", std::nullopt},
      {"saved output absent, named trimmed",
       [](auto& in, auto& f) {
         // Same saved value as in the case before, but now absent from the list: the failing text
         // quotes the trimmed name, without the blanks.
         in.frontend.saved_karaoke_device = "  USB Audio  ";
         f.karaoke_devices = {"Speakers"};
       },
       "audio", S::fail,
       "Your saved output \"USB Audio\" isn't connected \u2014 playback will fall back to the "
       "system default until you plug it in or pick another device.",
       "audio-device"},
      {"saved output with no devices at all",
       [](auto& in, auto&) { in.frontend.saved_karaoke_device = "Speakers"; }, "audio", S::fail,
       "Your saved output \"Speakers\" isn't connected \u2014 playback will fall back to the "
       "system default until you plug it in or pick another device.",
       "audio-device"},
      {"blank saved output", [](auto& in, auto&) { in.frontend.saved_karaoke_device = " "; },
       "audio", S::pass, "Playing through System default.", std::nullopt},
      {"lullmix output absent",
       [](auto&, auto& f) {
         // Lullmix devices are compared with dj_devices, a separate list from karaoke_devices. A
         // missing one is a warning, while a missing karaoke output is a failure.
         f.dj_output = "Mixer Out";
         f.dj_devices = {"Speakers"};
       },
       "dj-audio", S::warn,
       "Lullmix's output \"Mixer Out\" isn't connected \u2014 break music will use the system "
       "default.",
       "dj-device"},
      {"cue absent, output present",
       [](auto&, auto& f) {
         // The output is in the list and the cue is not, which shows that the two names are judged
         // separately. Both rows lead to the same action, dj-device.
         f.dj_output = "Speakers";
         f.dj_cue = "Headphones";
         f.dj_devices = {"Speakers"};
       },
       "dj-cue", S::warn,
       "The headphone cue device \"Headphones\" isn't connected \u2014 pre-cueing is unavailable.",
       "dj-device"},
      {"relay and LAN",
       [](auto& in, auto&) { in.cloud_relay_connected = in.lan_server_running = true; },
       "connectivity", S::pass, "Cloud relay connected; LAN fallback running.", std::nullopt},
      {"relay only", [](auto& in, auto&) { in.cloud_relay_connected = true; }, "connectivity",
       S::pass, "Cloud relay connected.", std::nullopt},
      {"LAN only", [](auto& in, auto&) { in.lan_server_running = true; }, "connectivity", S::warn,
       "Cloud relay is down but the LAN server is running \u2014 phones on the venue Wi-Fi still "
       "work via the LAN QR.",
       "network"},
      {"gig chosen", [](auto& in, auto&) { in.frontend.selected_gig = "The Anchor, Friday"; },
       "gig", S::pass, "Hosting: The Anchor, Friday.", std::nullopt},
      {"KJ name trimmed", [](auto& in, auto&) { in.kj_name = "  DJ Marla "; }, "dj-profile",
       S::pass, "Tonight's KJ: DJ Marla.", std::nullopt},
      {"blank KJ name", [](auto& in, auto&) { in.kj_name = " \t"; }, "dj-profile", S::warn,
       "No DJ profile active \u2014 singer phones won't show \"Your KJ tonight\" or your tip line.",
       "dj-profile"},
      {"requests open", [](auto& in, auto&) { in.frontend.accepting_requests = true; }, "requests",
       S::pass, "Accepting song requests.", std::nullopt},
      {"cooldown", [](auto& in, auto&) { in.duplicate_policy = "cooldown, 90 min"; },
       "duplicate-policy", S::pass, "Duplicate songs: cooldown, 90 min.", std::nullopt},
      {"tips", [](auto& in, auto&) { in.tip_links_configured = true; }, "tips", S::pass,
       "Tip links configured \u2014 phones show the tip button.", std::nullopt},
      {"blocked songs", [](auto& in, auto&) { in.blocked_songs = 3; }, "blocklist", S::pass,
       "3 songs blocked for this gig.", std::nullopt},
      {"lyrics open", [](auto& in, auto&) { in.frontend.lyrics_window_open = true; },
       "lyrics-screen", S::pass, "Lyrics window is open.", std::nullopt},
      {"rotation open", [](auto& in, auto&) { in.frontend.rotation_window_open = true; },
       "rotation-screen", S::pass, "Rotation display is open.", std::nullopt},
      {"update check failed",
       [](auto& in, auto&) {
         // Both update fields are set to show which wins: the failed check hides the waiting
         // version. The error text is quoted untrimmed, hence the blanks inside the parentheses.
         in.frontend.update_check_error = " timed out ";
         in.frontend.update_available = "1.31.0";
       },
       "update", S::warn,
       "Orvella couldn't check for updates ( timed out ) \u2014 retry while you still have time "
       "before the show.",
       "update"},
      {"update waiting after a blank error",
       [](auto& in, auto&) {
         // An error of blanks counts as no error, so the row falls through to the waiting version.
         in.frontend.update_check_error = "  ";
         in.frontend.update_available = "1.31.0";
       },
       "update", S::warn,
       "Orvella 1.31.0 is waiting \u2014 install it before the show or after, not during.",
       "update"},
      {"blank update fields",
       [](auto& in, auto&) {
         in.frontend.update_check_error = "";
         // A version of blanks counts as none, even though the optional holds a value, and the row
         // passes.
         in.frontend.update_available = " ";
       },
       "update", S::pass, "Up to date (as of the last check).", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs and facts for each case, so a change made by one cannot reach the next.
    PreShowInputs in = nothing_set_up();
    PreShowFacts facts;
    c.set(in, facts);
    const auto items = build_preshow_items(in, facts);
    const auto r = row(items, c.id);
    // A missing row ends the whole test here, which keeps the dereferences below valid.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->detail, c.detail);
    EXPECT_EQ(r->action, c.action);
    // The label must not depend on the status, so it is compared with the same row of the baseline
    // list. Rows that the baseline lacks, such as dj-audio, dj-cue and blocklist, skip this
    // comparison.
    const auto other = build_preshow_items(nothing_set_up(), PreShowFacts{});
    if (auto same = row(other, c.id)) {
      EXPECT_EQ(same->label, r->label);
    }
  }
}

// The same device names are used twice, first connected and then not, so the extra rows can come
// only from the condition and not from a name being configured.
TEST(PreShowCheck, OptionalRowsAppearOnlyWhenTheirConditionHolds) {
  PreShowInputs in = nothing_set_up();
  PreShowFacts f;
  f.dj_output = "Speakers";
  f.dj_cue = "Headphones";
  f.dj_devices = {"Speakers", "Headphones"};
  // Two configured and connected devices and no blocked songs add nothing to the twelve base rows.
  EXPECT_EQ(build_preshow_items(in, f).size(), 12u);
  // With an empty device list both configured names become missing, which adds dj-audio and
  // dj-cue; one blocked song adds blocklist, making 15 rows.
  f.dj_devices.clear();
  in.blocked_songs = 1;
  const auto items = build_preshow_items(in, f);
  // The order matters as well as the presence: the two device rows follow audio, and blocklist
  // follows tips.
  EXPECT_EQ(ids(items), (std::vector<std::string>{
                            "library", "library-files", "audio", "dj-audio", "dj-cue",
                            "connectivity", "gig", "dj-profile", "requests", "duplicate-policy",
                            "tips", "blocklist", "lyrics-screen", "rotation-screen", "update"}));
}

// The result is the trimmed name of a device that is missing, or nullopt when there is nothing to
// report: no name saved, a blank one, or one that is in the list.
TEST(PreShowCheck, MissingDeviceComparesTheTrimmedNameExactly) {
  const std::vector<std::string> available{"USB Audio", " Padded "};
  EXPECT_EQ(missing_device(std::nullopt, available), std::nullopt);
  EXPECT_EQ(missing_device("   ", available), std::nullopt);
  EXPECT_EQ(missing_device(" USB Audio\t", available), std::nullopt);
  // The comparison is case-sensitive, so "usb audio" does not match the listed "USB Audio".
  EXPECT_EQ(missing_device("usb audio", available), "usb audio");
  EXPECT_EQ(missing_device(" Padded ", available), "Padded");  // available names are not trimmed
  EXPECT_EQ(missing_device("X", {}), "X");
}

class PreShowProbes : public testing::BackupTest {};

// Goes through the real probes once for the raw facts and once more through the full evaluation,
// which must turn the same facts into rows.
TEST_F(PreShowProbes, ReadTheFolderCatalogSettingsAndDevices) {
  add_songs(4);
  // An existing but empty folder is enough to count as reachable.
  fs::create_directories(root() / "library");
  {
    // The inner scope closes this connection before the probes read the same database file.
    auto db = connection();
    ASSERT_TRUE(catalog::ensure_app_settings_table(db));
    ASSERT_TRUE(catalog::write_app_setting(db, "dj_output_device", "Mixer"));
    ASSERT_TRUE(catalog::write_app_setting(db, "dj_cue_device", "Phones"));
  }
  PreShowInputs in = nothing_set_up();
  in.db_path = db_path();
  in.library_folder = root() / "library";
  // Devices come in as functions, so the test supplies fixed lists and needs no audio hardware.
  in.karaoke_devices = [] { return std::vector<std::string>{"Speakers"}; };
  in.dj_devices = [] { return std::vector<std::string>{"Mixer"}; };
  const PreShowFacts f = probe_preshow_facts(in);
  EXPECT_TRUE(f.library_reachable);
  EXPECT_EQ(f.song_count, 4);
  EXPECT_EQ(f.missing_files, 4u);  // the songs' files do not exist
  EXPECT_EQ(f.karaoke_devices, std::vector<std::string>{"Speakers"});
  EXPECT_EQ(f.dj_output, "Mixer");
  EXPECT_EQ(f.dj_cue, "Phones");
  const auto items = evaluate_preshow_checks(in);
  EXPECT_EQ(row(items, "library")->status, S::pass);
  EXPECT_EQ(row(items, "library-files")->status, S::warn);
  // "Mixer" is in the device list, so its row stays away, while "Phones" is not and gives the cue
  // warning below.
  EXPECT_FALSE(row(items, "dj-audio"));
  EXPECT_EQ(row(items, "dj-cue")->status, S::warn);
}

TEST_F(PreShowProbes, AnUnopenableDatabaseReadsAsAnEmptyCatalogWithoutDjRows) {
  fs::create_directories(root() / "library");
  // These 2048 bytes lack the header of an SQLite file, so the catalog cannot be read although the
  // file exists.
  write_text(root() / "broken.db", std::string(2048, 'x'));
  PreShowInputs in = nothing_set_up();
  in.db_path = root() / "broken.db";
  in.library_folder = root() / "library";
  const auto items = evaluate_preshow_checks(in);
  // The folder is reachable and the unreadable catalog counts as zero songs, so the row asks for a
  // scan and not for a relink.
  EXPECT_EQ(row(items, "library")->action, "scan-library");
  EXPECT_EQ(row(items, "library-files")->status, S::pass);
  EXPECT_FALSE(row(items, "dj-audio"));
  EXPECT_FALSE(row(items, "dj-cue"));

  // An unplugged drive: the folder fails, missing files are not looked for.
  in.db_path = db_path();
  // Neither song has a file, so with a reachable folder both would count as missing, as the four
  // did in the test above. The pass below therefore proves that the search was skipped.
  add_songs(2);
  in.library_folder = root() / "unplugged";
  const auto unplugged = evaluate_preshow_checks(in);
  EXPECT_EQ(row(unplugged, "library")->action, "relink-library");
  EXPECT_EQ(row(unplugged, "library-files")->status, S::pass);
  // Probing must not create the folder it looks for, or an unplugged drive would seem reachable
  // the next time.
  EXPECT_FALSE(fs::exists(root() / "unplugged"));
}

TEST(PreShowFrontend, RequiredKeysAreRefused) {
  // Three things are fixed here: the unknown key "extra" is not what gets reported, the absent
  // required flag is named by its JSON spelling, and with positions switched off the text carries
  // no line or column.
  auto r = json::read<PreShowFrontendState>(
      R"({"acceptingRequests":true,"lyricsWindowOpen":false,"extra":1})",
      {.positions = json::Positions::never});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `rotationWindowOpen`");
  auto ok = json::read<PreShowFrontendState>(
      R"({"acceptingRequests":true,"lyricsWindowOpen":false,"rotationWindowOpen":true,"selectedGig":null})");
  ASSERT_TRUE(ok);
  // An explicit null reads as an empty optional, and the optional keys left out of this document
  // are no error.
  EXPECT_FALSE(ok->selected_gig);
  EXPECT_TRUE(ok->rotation_window_open);
}

}  // namespace
}  // namespace orv::backup
