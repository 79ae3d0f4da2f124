// Track identification through its commands, with AcoustID and MusicBrainz as fake services on
// 127.0.0.1 and generated audio files: the progress events, the cache row of each outcome, the
// names written back, the analyses stored, the cache on a second run, and cancel.
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <thread>

#include "app/command_fixture.hpp"
#include "app/commands/identify.hpp"
#include "app/identify_job.hpp"
#include "catalog/dj_stores.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "dj/dj_test_audio.hpp"
#include "dj/recording_background.hpp"
#include "support/fake_service.hpp"
#include "support/refusing_sink.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Writes WAV files, lists them on the two decks, runs the identify job against two fake HTTP
// services and reads back the events, cache rows and deck rows. The fake AcoustID chooses its
// answer by the track length in the request, and the two recording ids tie that answer to the fake
// MusicBrainz route asked next. The key and the decks must be stored before the start command,
// which answers the number of files to do while the job runs on. Tests therefore wait for the
// closing progress event before they read results, and empty the recorder before a second run.
constexpr const char* kMbidA = "0f1e2d3c-4b5a-4697-8877-665544332211";
// The recording of the 9 s track. The fake MusicBrainz answers 404 for it, which forces the
// fallback to AcoustID's own names.
constexpr const char* kMbidD = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// The duration the lookup names, read from its form body.
unsigned duration_of(const FakeRequest& r) {
  // The name and equals sign take 9 characters, and stoul stops at the next "&":
  // "duration=6&fingerprint=..." gives 6. Without the field the result is 0, which the route
  // answers with status 400.
  const auto at = r.body.find("duration=");
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(r.body.substr(at + 9)));
}

std::string acoustid_match(const std::string& id, const std::string& mbid, const std::string& title,
                           const std::string& artist) {
  // The brace depth decides the JSON shape: a list of key and value pairs becomes an object, and
  // one more pair of braces around it makes an array. Here results, recordings and artists are
  // each an array of one object.
  return ordered_json{
      {"status", "ok"},
      {"results",
       {{{"id", id},
         {"score", 0.97},
         {"recordings", {{{"id", mbid}, {"title", title}, {"artists", {{{"name", artist}}}}}}}}}}}
      .dump();
}

class IdentifyCommands : public CommandFixture {
 protected:
  IdentifyCommands() {
    // The tracks tell themselves apart by their length: 6 s is A, 7 s B, and so on.
    acoustid.route_prefix("POST", "/v2/lookup", [](const FakeRequest& r) {
      switch (duration_of(r)) {
        case 6:
          // These names differ from the ones MusicBrainz gives for the same recording, so the
          // cached row shows which service was believed.
          return FakeResponse{.body = acoustid_match("aid-A", kMbidA, "a title", "a artist")};
        case 7:
          // A successful reply with no results is a "no_match", not an error.
          return FakeResponse{.body = R"({"status":"ok","results":[]})"};
        case 8:
          return FakeResponse{.status = 500, .body = "down"};
        case 9:
          return FakeResponse{.body = acoustid_match("aid-D", kMbidD, "D Title", "D Artist")};
        default:
          return FakeResponse{.status = 400, .body = "unexpected"};
      }
    });
    // The artist is the credit names with their join phrases, "The Band" + " & " + "Guest", and
    // the year comes from the front of the date, 1987.
    musicbrainz.route("GET", std::string("/ws/2/recording/") + kMbidA,
                      FakeResponse{.body = R"({"title":"Alpha","first-release-date":"1987-05-01",
                        "artist-credit":[{"name":"The Band","joinphrase":" & "},{"name":"Guest"}]})"});
    musicbrainz.route("GET", std::string("/ws/2/recording/") + kMbidD,
                      FakeResponse{.status = 404, .body = R"({"error":"Not Found"})"});
    // Start and cancel are separate commands, so the job's state must be held outside both of
    // them. The slot beside it takes the files handed on for analysis, which the fake background
    // records.
    states().manage(std::make_shared<app::IdentifyJobState>());
    states().manage(std::make_shared<app::DjBackgroundSlot>(background));
  }

  // Takes the AcoustID address as a parameter so that a test can pass one from which no client can
  // be built.
  void register_with(const std::string& acoustid_base) {
    app::IdentifyCommandOptions o;
    o.services = {acoustid_base, musicbrainz.base_url(), "Orvella/1.30.0 (test)"};
    // The first function tells the time and the second waits by moving that time forward, so
    // pauses between requests cost the test no real time.
    o.waits = {[this] { return virtual_now; },
               [this](std::chrono::nanoseconds d) { virtual_now += d; }};
    app::register_identify_commands(registry(), o);
  }

  // Opens a new connection on each call, so a test reads what the job has written to the database
  // and not state held in memory.
  catalog::Connection db_conn() { return std::move(catalog::open_catalog_db(db_path()).value()); }
  void set_key(const std::string& key) {
    auto c = db_conn();
    // ASSERT_TRUE leaves only this helper, not the test that called it, and needs a function that
    // returns void.
    ASSERT_TRUE(catalog::ensure_app_settings_table(c));
    ASSERT_TRUE(catalog::write_app_setting(c, "acoustid_client_key", key));
  }
  std::string wav(const std::string& name, double secs, unsigned seed) {
    const auto p = data_dir() / (name + ".wav");
    // The requested length is what the fake lookup recognises a track by; the seed gives each file
    // a melody of its own.
    dj::testing::write_wav(p, dj::testing::stereo_melody(11025, secs, seed), 2, 11025);
    return p.string();
  }
  // Progress events so far, as "phase done/total identified current".
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    // Reads the events without removing them, so progress() still sees the full list after
    // wait_for_end() has looked through it.
    for (const auto& e : events_.events()) {
      if (e.name != "identify-progress") continue;
      const auto& p = e.payload;
      out.push_back(fmt::format("{} {}/{} {} {}", p["phase"].get<std::string>(),
                                p["done"].get<int>(), p["total"].get<int>(),
                                p["identified"].get<int>(),
                                p["current"].is_null() ? "-" : p["current"].get<std::string>()));
    }
    return out;
  }
  // Waits for the job's last event.
  ordered_json wait_for_end() {
    ordered_json last = nullptr;
    // Polls until an event has a phase other than "running", such as "done" or "cancelled". It
    // takes the first one it finds, so the end of an earlier run must be taken out of the recorder
    // before waiting for the next.
    const bool ended = wait_until(
        [&] {
          for (const auto& e : events_.events()) {
            if (e.name == "identify-progress" && e.payload["phase"] != "running") {
              last = e.payload;
              return true;
            }
          }
          return false;
        },
        60s, 20ms);
    // Records the failure without stopping the test; the caller then gets null.
    if (!ended) ADD_FAILURE() << "the job did not end";
    return last;
  }
  // One cache row. The optional fields keep a NULL column apart from an empty text, and
  // fingerprint says just whether one was stored.
  struct Row {
    std::string status;
    bool fingerprint;
    std::optional<std::string> artist, title, mbid;
    std::optional<int> year;
  };
  // Returns nothing when the file has no row, which is how tests tell a file that was never tried
  // from one that was tried and failed.
  std::optional<Row> cached(const std::string& path) {
    auto c = db_conn();
    SQLite::Statement st(c,
                         "SELECT status, fingerprint_b64 IS NOT NULL, id_artist, id_title, "
                         "recording_mbid, id_year FROM track_id WHERE filepath = ?");
    st.bind(1, path);
    if (!st.executeStep()) return std::nullopt;
    auto text = [&](int i) -> std::optional<std::string> {
      if (st.getColumn(i).isNull()) return std::nullopt;
      return st.getColumn(i).getString();
    };
    return Row{
        st.getColumn(0).getString(),
        st.getColumn(1).getInt() != 0,
        text(2),
        text(3),
        text(4),
        st.getColumn(5).isNull() ? std::nullopt : std::optional<int>(st.getColumn(5).getInt())};
  }

  FakeService acoustid;
  FakeService musicbrainz;
  // Advances only when the job waits, through the functions given as waits.
  std::chrono::steady_clock::time_point virtual_now{std::chrono::hours(1)};
  std::shared_ptr<dj::testing::RecordingBackground> background =
      std::make_shared<dj::testing::RecordingBackground>();
};

TEST_F(IdentifyCommands, WithoutAKeyTheStartIsRefused) {
  register_with(acoustid.base_url());
  EXPECT_EQ(error("identify_tracks_start"),
            "AcoustID API key is not configured \u2014 add it in Settings");
  // A key of blanks and a tab counts as no key at all.
  set_key(" \t ");
  EXPECT_EQ(error("identify_tracks_start"),
            "AcoustID API key is not configured \u2014 add it in Settings");
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(ok("identify_tracks_cancel"), nullptr) << "cancel with no job is harmless";
  // The cancel above ran with no job. If its request were remembered, this run would end as
  // "cancelled" instead of "done".
  set_key("k");
  EXPECT_EQ(ok("identify_tracks_start"), 0) << "the cancel did not stick to the next start";
  wait_for_end();
  // With nothing on the decks the job still reports its opening and its end.
  EXPECT_EQ(progress(), (std::vector<std::string>{"running 0/0 0 -", "done 0/0 0 -"}));
}

TEST_F(IdentifyCommands, EachOutcomeIsCachedNamedAndReported) {
  register_with(acoustid.base_url());
  // Lengths 6 to 9 select the lookup answers above. E, at 0.2 s, fails before any lookup is sent,
  // which is why just four requests are expected further down.
  const auto a = wav("A", 6, 1), b = wav("B", 7, 2), c = wav("C", 8, 3), d = wav("D", 9, 4),
             e = wav("E", 0.2, 5);
  // Names a file that is never written, to stand on the decks as a missing track.
  const auto gone = (data_dir() / "gone.wav").string();
  auto conn = db_conn();
  auto t = [](const std::string& p) { return catalog::DeckTrack{p, "old", "old", "wav"}; };
  // Row order matters for the checks below: the missing file takes index 2, so D sits at index 4.
  ASSERT_TRUE(catalog::save_deck_playlist(conn, 0, {t(a), t(b), t(gone), t(c), t(d), t(e)}));
  // The same places on deck B, so the order of the run is the order of deck A.
  ASSERT_TRUE(catalog::save_deck_playlist(conn, 1, {t(a), t(b), t(gone), t(c), t(d)}));
  // Locks D's row on deck B alone. Its row on deck A stays open, so one file shows both outcomes.
  conn.exec(
      "UPDATE deck_playlists SET meta_locked = 1, title = 'mine' WHERE deck = 1 AND "
      "filepath = '" +
      d + "'");
  // The blanks around the key are deliberate: the lookup must send the key as it was stored.
  set_key(" my key ");

  // Five distinct files, A to E: those listed on both decks are counted once.
  EXPECT_EQ(ok("identify_tracks_start"), 5) << "the missing file is not counted";
  EXPECT_EQ(wait_for_end()["phase"], "done");
  // Each file gives one event before its work and one after it, between an opening and a closing
  // event with no current file. The identified count rises to 1 after A and to 2 after D, while
  // done rises for failures too.
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            "running 0/5 0 -", "running 0/5 0 A.wav", "running 1/5 1 A.wav",
                            "running 1/5 1 B.wav", "running 2/5 1 B.wav", "running 2/5 1 C.wav",
                            "running 3/5 1 C.wav", "running 3/5 1 D.wav", "running 4/5 2 D.wav",
                            "running 4/5 2 E.wav", "running 5/5 2 E.wav", "done 5/5 2 -"}));

  // A: MusicBrainz's names and year; B: no match with its fingerprint; C and E: errors with
  // nothing but the file's stamp; D: MusicBrainz failed, AcoustID's names and no year.
  const auto ra = cached(a).value(), rb = cached(b).value(), rc = cached(c).value(),
             rd = cached(d).value(), re = cached(e).value();
  EXPECT_EQ(ra.status, "identified");
  EXPECT_EQ(ra.artist, "The Band & Guest");
  EXPECT_EQ(ra.title, "Alpha");
  EXPECT_EQ(ra.year, 1987);
  EXPECT_EQ(ra.mbid, kMbidA);
  EXPECT_EQ(rb.status, "no_match");
  EXPECT_TRUE(rb.fingerprint);
  EXPECT_EQ(rb.artist, std::nullopt);
  EXPECT_EQ(rc.status, "error");
  // An error keeps no fingerprint, even for C, whose lookup was sent with one.
  EXPECT_FALSE(rc.fingerprint);
  EXPECT_EQ(re.status, "error");
  EXPECT_FALSE(re.fingerprint);
  EXPECT_EQ(rd.status, "identified");
  EXPECT_EQ(rd.artist, "D Artist");
  EXPECT_EQ(rd.title, "D Title");
  EXPECT_EQ(rd.year, std::nullopt);
  EXPECT_FALSE(cached(gone).has_value());

  // Names went to every unlocked row, and both decks were announced after each such file.
  const auto deck0 = catalog::load_deck_playlist(conn, 0).value();
  const auto deck1 = catalog::load_deck_playlist(conn, 1).value();
  // The row was saved as "old", so a changed title shows the write-back. B, which had no match,
  // keeps "old" in the next check.
  EXPECT_EQ(deck0[0].title, "Alpha");
  EXPECT_EQ(deck0[1].title, "old");
  EXPECT_EQ(deck0[4].title, "D Title");
  EXPECT_EQ(deck1[0].artist, "The Band & Guest");
  EXPECT_EQ(deck1[4].title, "mine") << "a locked row keeps its names";
  int updates = 0;
  // The comparison adds 1 or 0 for each event.
  for (const auto& ev : events_.events()) updates += ev.name == "deck-playlist-updated";
  // Two identified files, A and D, each announced for two decks.
  EXPECT_EQ(updates, 4);
  // B is analysed although it had no match; C and E ended as errors and are left out.
  EXPECT_EQ(background->analysed(), (std::vector<std::string>{a, b, d}))
      << "analyses of the files that did not fail";

  // The exact requests: the key as stored, percent-encoded; one MusicBrainz request per match.
  const auto lookups = acoustid.requests();
  ASSERT_EQ(lookups.size(), 4u);
  // The blanks of " my key " arrive as %20, and the 6 s file gives duration=6.
  EXPECT_TRUE(lookups[0].body.starts_with("client=%20my%20key%20&duration=6&fingerprint=AQ"))
      << lookups[0].body;
  EXPECT_TRUE(lookups[0].body.ends_with("&meta=recordings"));
  // One each for A and D: the 404 for D is not asked again.
  EXPECT_EQ(musicbrainz.request_count(), 2u);

  // Second run: only the failures come back; a touched file comes back too.
  events_.take();
  // A new modification time makes B's cached stamp stale. With the errors of C and E that makes 3
  // files, while A and D stay cached.
  std::filesystem::last_write_time(b, std::filesystem::last_write_time(b) + 10s);
  EXPECT_EQ(ok("identify_tracks_start"), 3);
  wait_for_end();
  EXPECT_EQ(cached(b).value().status, "no_match");
}

TEST_F(IdentifyCommands, OneJobAtATimeAndCancelStopsBeforeTheNextFile) {
  register_with(acoustid.base_url());
  const auto a = wav("A", 6, 1), b = wav("B", 7, 2), c = wav("C", 8, 3);
  auto conn = db_conn();
  ASSERT_TRUE(
      catalog::save_deck_playlist(conn, 0, {{a, "", "", ""}, {b, "", "", ""}, {c, "", "", ""}}));
  set_key("k");
  // The first lookup is slow, so the job is still on its first file.
  acoustid.route(
      "POST", "/v2/lookup",
      std::vector<FakeResponse>{{.body = R"({"status":"ok","results":[]})", .delay = 1500ms},
                                {.body = R"({"status":"ok","results":[]})"}});
  EXPECT_EQ(ok("identify_tracks_start"), 3);
  // Once this request has arrived, the job is waiting on its delayed answer, so the second start
  // and the cancel below are sure to meet a running job.
  ASSERT_TRUE(acoustid.wait_for_requests(1));
  EXPECT_EQ(error("identify_tracks_start"), "Track identification is already running");
  EXPECT_EQ(ok("identify_tracks_cancel"), nullptr);
  const auto last = wait_for_end();
  EXPECT_EQ(last["phase"], "cancelled");
  EXPECT_EQ(last["done"], 1) << "the file in progress was finished";
  EXPECT_EQ(cached(a).value().status, "no_match");
  // No row at all: the cancel was seen before B was begun.
  EXPECT_FALSE(cached(b).has_value());

  events_.take();
  // A is cached as "no_match" and is not tried again, which leaves B and C.
  EXPECT_EQ(ok("identify_tracks_start"), 2) << "a new start is accepted after the last event";
  EXPECT_EQ(wait_for_end()["phase"], "done");
}

TEST_F(IdentifyCommands, AClientThatCannotBeBuiltEndsTheRunWithItsError) {
  register_with("ftp://127.0.0.1");
  set_key("k");
  auto conn = db_conn();
  ASSERT_TRUE(catalog::save_deck_playlist(conn, 0, {{wav("A", 6, 1), "", "", ""}}));
  // The start still answers the count, because the client is built inside the run. Its failure is
  // therefore reported in the closing event and not in the answer.
  EXPECT_EQ(ok("identify_tracks_start"), 1);
  const auto last = wait_for_end();
  EXPECT_EQ(last["phase"], "done");
  EXPECT_EQ(last["done"], 0);
  EXPECT_EQ(last["error"],
            "failed to build HTTP client: unsupported base URL (http or https only): "
            "ftp://127.0.0.1");
  EXPECT_EQ(acoustid.request_count(), 0u);
  // The file was never tried, so it has no row and the next start counts it again.
  EXPECT_FALSE(cached(data_dir().string() + "/A.wav").has_value());
  events_.take();
  EXPECT_EQ(ok("identify_tracks_start"), 1) << "the failed run let go of the job";
  wait_for_end();
}

// An interface that refuses every progress report: the job works through every file all the
// same, and stderr says once that reports are lost.
TEST_F(IdentifyCommands, ReportsTheInterfaceRefusesAreSaidOnceAndTheJobGoesOn) {
  orv::testing::RefusingSink refusing;
  set_key("k");
  auto conn = db_conn();
  ASSERT_TRUE(catalog::save_deck_playlist(
      conn, 0, {{wav("A", 6, 1), "", "", ""}, {wav("B", 7, 2), "", "", ""}}));
  // Does by hand what the start command does, to get the key and the file list, so that the job
  // can be given a sink that refuses events.
  auto prepared = app::prepare_identify_job(db_path());
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->items.size(), 2u);
  app::IdentifyJobState state;
  // Set here because the job is called directly. The run must clear it by its end, which is
  // checked below.
  state.running = true;
  app::IdentifyJobEnv env;
  env.db_path = db_path();
  env.events = &refusing;
  env.services = {acoustid.base_url(), musicbrainz.base_url(), "Orvella/1.30.0 (test)"};
  env.waits = {[this] { return virtual_now; },
               [this](std::chrono::nanoseconds d) { virtual_now += d; }};

  ::testing::internal::CaptureStderr();
  // Runs on the test's own thread and returns when the job is over, so there is no event to wait
  // for and stderr can be read at once.
  app::run_identify_job(state, env, prepared->client_key, prepared->items);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(state.running);
  // Both files were looked up, although no report got through.
  EXPECT_EQ(acoustid.request_count(), 2u);
  EXPECT_EQ(cached(data_dir().string() + "/A.wav")->status, "identified");
  const std::string line =
      "identify: a progress report could not be sent (window gone); the job goes on\n";
  EXPECT_TRUE(log.starts_with(line)) << log;
  // The first and last places of the text are the same, so it appears once. The check before this
  // one makes sure that it appears at all.
  EXPECT_EQ(log.find("progress report"), log.rfind("progress report")) << log;
}

}  // namespace
}  // namespace orv::testing
