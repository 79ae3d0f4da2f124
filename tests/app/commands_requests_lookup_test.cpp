// The singer queue view, the song of one request, and the singers of past shows.
#include <SQLiteCpp/Database.h>

#include "app/request_fixture.hpp"
#include "core/song_key.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

// Puts singers, requests and finished turns into the shared show state, then asks three lookup
// commands about them and compares the JSON answers. The helpers turn singer names into ids for
// the queue lookup and pull one field out of the returned rows. The past singers tests instead
// write straight to the catalog database, through a connection that closes before the command
// reads it.
class RequestLookupCommands : public RequestFixture {
 protected:
  ordered_json queue_of(std::vector<std::string> names) {
    ordered_json ids = ordered_json::array();
    for (const auto& n : names) ids.push_back(singer_id(n).str());
    return ok("get_singer_queue", ordered_json{{"singerIds", ids}}.dump());
  }
  // A value that is not a string comes back as its JSON text, so null reads as "null" instead of
  // throwing. The field must exist in each row, because operator[] on a const object cannot add a
  // missing key.
  std::vector<std::string> column(const ordered_json& rows, const char* field) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(r[field].is_string() ? r[field].get<std::string>() : r[field].dump());
    return out;
  }
  ordered_json request_song(const std::string& id) {
    return ok("get_request_song", ordered_json{{"requestId", id}}.dump());
  }
  // Each call rewrites the same group.zip and uses the same artist, so two group songs in one test
  // differ only by title.
  void group(std::vector<std::string> names, std::string_view title) {
    write_zip("group.zip");
    ok("add_group_song_request_by_names", ordered_json{{"singerNames", names},
                                                       {"songFilepath", "group.zip"},
                                                       {"songTitle", title},
                                                       {"songArtist", "G"}}
                                              .dump());
  }
};

TEST_F(RequestLookupCommands, QueueListsPlayingQueuedAndCompletedOnce) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "A", "Done");
  ok("start_playing");
  ok("complete_current");
  request("Ann", "A", "Now");
  request("Ann", "A", "Later");
  // With its song file entry gone, the queued request has no separate title and artist to show, so
  // its row falls back to "A - Later" with an empty artist.
  song_files().lock()->erase(song_key("A", "Later"));
  request("Bob", "B", "Bobs");
  ok("start_playing");  // Bob's turn
  ok("complete_current");
  ok("start_playing");  // Ann's "Now"

  const auto rows = queue_of({"Ann"});
  EXPECT_EQ(column(rows, "status"), (std::vector<std::string>{"Playing", "Queued", "Completed"}));
  EXPECT_EQ(column(rows, "song_title"), (std::vector<std::string>{"Now", "A - Later", "Done"}));
  EXPECT_EQ(column(rows, "song_artist"), (std::vector<std::string>{"A", "", "A"}));
  // A completed row carries no request id; the song key is what still identifies it.
  EXPECT_EQ(rows[2]["request_id"], "");
  EXPECT_EQ(rows[2]["song_id"], song_key("A", "Done"));
  // Searching the raw text pins the order of the two keys as well, and shows that a solo song has
  // a null group_ready, not false.
  EXPECT_EQ(
      rows[0].dump().find("\"group_ready\":null,\"group_waiting_on\":[]") != std::string::npos,
      true);
  // No ids means no rows, not the queue of the whole line.
  EXPECT_EQ(ok("get_singer_queue", R"({"singerIds":[]})"), ordered_json::array());
  EXPECT_EQ(error("get_singer_queue", R"({"singerIds":["x"]})"),
            "Invalid singer_id: invalid character: found `x` at 1");
}

TEST_F(RequestLookupCommands, GroupSongsShowWhatTheyWaitFor) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "A", "First");
  request("Ann", "A", "Second");
  group({"Ann", "Bob"}, "Duet");
  const auto rows = queue_of({"Ann", "Bob"});
  ASSERT_EQ(rows.size(), 3u);  // Ann's two songs and the duet, once
  const auto& duet = rows[2];
  EXPECT_EQ(duet["song_title"], "Duet");
  EXPECT_EQ(duet["is_group"], true);
  EXPECT_EQ(duet["group_ready"], false);
  // Only Ann is named, with her own songs ahead of the duet in request order. Bob has nothing
  // ahead of it, so he adds no entry.
  EXPECT_EQ(duet["group_waiting_on"], ordered_json({"Ann \u2014 First, Second"}));
}

TEST_F(RequestLookupCommands, RequestSongFindsTheFileAndItsCatalogRow) {
  add_singer("Ann");
  add_singer("Bob");
  write_zip("sub/One.zip");
  const auto id = add_catalog_song("sub/One.zip", "A", "One", "SC");
  ok("add_song_request", ordered_json{{"singerName", "Ann"},
                                      {"songFilepath", "sub/One.zip"},
                                      {"songTitle", "One"},
                                      {"songArtist", "A"}}
                             .dump());
  const std::string ann_request = entry("Ann").pocket[0].request_id.str();
  // Comparing dumps checks key order too. The request was made with a path relative to the
  // library, and the answer gives the full one.
  EXPECT_EQ(request_song(ann_request).dump(),
            ordered_json({{"song_id", song_key("A", "One")},
                          {"title", "One"},
                          {"artist", "A"},
                          {"filepath", (library() / "sub/One.zip").string()},
                          {"filename", "One.zip"},
                          {"catalog_id", id}})
                .dump());

  // Outside the catalog: no row.
  request("Bob", "B", "Two");
  const std::string bob_request = entry("Bob").pocket[0].request_id.str();
  EXPECT_TRUE(request_song(bob_request)["catalog_id"].is_null());

  // Found through the turn on stage even once it left every pocket.
  ok("start_playing");
  EXPECT_EQ(request_song(ann_request)["title"], "One");

  // A pending group song is found by its id.
  group({"Ann", "Bob"}, "Duet");
  // The helper drops the command's answer, so the duet's id is taken from the latest confirmation
  // sent to the links.
  const std::string duet = sent_of<link::RequestConfirmed>().back().request_id;
  EXPECT_EQ(request_song(duet)["title"], "Duet");

  // A well-formed id that matches nothing answers null; only a malformed one is an error.
  EXPECT_TRUE(request_song(Uuid::v4().str()).is_null());
  EXPECT_EQ(error("get_request_song", R"({"requestId":"zz"})"),
            "Invalid request_id: invalid character: found `z` at 1");
}

TEST_F(RequestLookupCommands, PastSingersNewestFirstSkippingUnreadableRows) {
  // This call must stay ahead of the INSERT: the table appears only once the command has run,
  // which is also why the next test can create a view of the same name.
  EXPECT_EQ(ok("get_past_singers"), ordered_json::array());
  {
    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO singer_log (name, last_seen, times_seen) VALUES "
        "('Ann', '2026-01-02 10:00:00', 3), ('Bob', '2026-03-01 09:00:00', 1), "
        "('Odd', '2026-02-01 09:00:00', 'many')");
  }
  // By date Odd would stand between Bob and Ann, but its times_seen is text, so that row alone is
  // dropped and the others still come back.
  EXPECT_EQ(ok("get_past_singers").dump(),
            R"([{"name":"Bob","last_seen":"2026-03-01 09:00:00","times_seen":1},)"
            R"({"name":"Ann","last_seen":"2026-01-02 10:00:00","times_seen":3}])");
}

TEST_F(RequestLookupCommands, PastSingersAnswersAFaultWhileReadingRows) {
  {
    // A log whose rows fail while they are read, not when the query is prepared.
    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
    // The inner expression is the lowest 64-bit integer, whose absolute value does not fit, so
    // SQLite's abs() raises an error when the row is computed.
    db.exec(
        "CREATE VIEW singer_log AS SELECT 'Ann' AS name, '2026-01-01' AS last_seen, "
        "abs(-9223372036854775807 - 1) AS times_seen");
  }
  EXPECT_EQ(error("get_past_singers"), "integer overflow");
}

}  // namespace
}  // namespace orv::reqtest
