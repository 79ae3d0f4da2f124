// The playback thread's links to the show and the catalog: completing or giving back the turn
// in progress, and counting a performed song.
#include "app/playback_links.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app/history_health.hpp"
#include "app/request_fixture.hpp"
#include "catalog/group_commit.hpp"
#include "core/events.hpp"
#include "rotation/turns.hpp"

namespace orv::reqtest {
namespace {

namespace fs = std::filesystem;

// Adds a read side to the request fixture. Its queries open their own connection to the database
// file, so they see what the recorder has committed and nothing it still holds.
class PlaybackLinks : public RequestFixture {
 protected:
  // The id must exist: with no row the expectation fails and reading the column then throws.
  std::int64_t play_count(std::int64_t id) {
    SQLite::Database db(db_path().string());
    SQLite::Statement st(db, "SELECT play_count FROM songs WHERE id = ?");
    st.bind(1, id);
    EXPECT_TRUE(st.executeStep());
    return st.getColumn(0).getInt64();
  }
  // The time sung is left out because it changes from run to run. The gig fields are optional, so
  // equality tells a null column from an empty string.
  struct Row {
    std::string singer, artist, title;
    std::optional<std::string> gig_id, gig_label;
    bool operator==(const Row&) const = default;
  };
  // Rows come in the order they were inserted, so back() is the latest performance.
  std::vector<Row> history() {
    SQLite::Database db(db_path().string());
    SQLite::Statement st(db,
                         "SELECT singer_name, artist, title, gig_id, gig_label, sung_at "
                         "FROM performance_history ORDER BY id");
    std::vector<Row> out;
    while (st.executeStep()) {
      auto text = [&](int i) -> std::optional<std::string> {
        if (st.getColumn(i).isNull()) return std::nullopt;
        return st.getColumn(i).getString();
      };
      // The first three columns are dereferenced unchecked and must not be null; the gig columns
      // may be.
      out.push_back(Row{*text(0), *text(1), *text(2), text(3), text(4)});
      EXPECT_EQ(st.getColumn(5).getString().size(), 19u);  // YYYY-MM-DD HH:MM:SS
    }
    return out;
  }
  // Refers to the same state the recorder shares, so a gig set through its lock applies to the
  // next recorded song. The state must already be registered, since the pointer is dereferenced
  // unchecked.
  app::ActiveGigState& gig() { return *states().try_get<app::ActiveGigState>(); }
};

TEST_F(PlaybackLinks, APerformedSongCountsOnTheDefaultVersionWithTrimmedRows) {
  // The first two songs differ only in letter case and version, so the default flag has to decide
  // which of them is counted.
  const auto first = add_catalog_song("a/Band X - Song Y.zip", "band x", "SONG Y", "SC");
  const auto chosen = add_catalog_song("b/Band X - Song Y.zip", "Band X", "Song Y", "ZM");
  const auto other = add_catalog_song("c/Band Z - Other.zip", "Band Z", "Other", "SC");
  {
    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
    // The inner comparison yields 1 for the chosen song and 0 for every other, so one statement
    // leaves exactly one default.
    db.exec("UPDATE songs SET is_default_version = (id = " + std::to_string(chosen) + ")");
  }
  app::CatalogPerformanceRecorder recorder(db_path(), states().shared<app::ActiveGigState>());
  // Of the four names, the empty and the blank one give no row and "Ann " loses its space, which
  // leaves two rows. The artist is stored trimmed as well.
  recorder.record_performed(
      app::CompletedSongInfo{"Band X ", "Song Y", {"Ann ", "", "  ", "Bo"}, false});
  EXPECT_EQ(play_count(chosen), 1);
  EXPECT_EQ(play_count(first), 0);
  EXPECT_EQ(play_count(other), 0);
  EXPECT_EQ(history(), (std::vector<Row>{{"Ann", "Band X", "Song Y", {}, {}},
                                         {"Bo", "Band X", "Song Y", {}, {}}}));

  *gig().lock() = app::ActiveGig{"gig-7", "Friday"};
  // This song lost its default flag in the update above and is still counted: the flag ranks
  // versions of a song, it does not exclude one that stands alone.
  recorder.record_performed(app::CompletedSongInfo{"Band Z", "Other", {"Cy"}, false});
  EXPECT_EQ(play_count(other), 1);
  EXPECT_EQ(history().back(), (Row{"Cy", "Band Z", "Other", "gig-7", "Friday"}));

  // Without a matching song nothing is counted and the rows are still written.
  recorder.record_performed(app::CompletedSongInfo{"Nobody", "Nothing", {"Di"}, false});
  // Two rows from the first song, one from the second and one from this unmatched one.
  EXPECT_EQ(history().size(), 4u);
}

// Through the night's group commit the count and the rows are one change of one batch.
TEST_F(PlaybackLinks, ThroughTheGroupCommitAPerformanceIsOneChange) {
  const auto song = add_catalog_song("a/Band X - Song Y.zip", "Band X", "Song Y", "SC");
  auto writes = std::make_shared<catalog::GroupCommit>(db_path());
  app::CatalogPerformanceRecorder recorder(db_path(), states().shared<app::ActiveGigState>(),
                                           nullptr, writes);
  *gig().lock() = app::ActiveGig{"gig-7", std::nullopt};
  recorder.record_performed(app::CompletedSongInfo{"Band X", " Song Y", {"Ann", "Bo"}, false});
  // One count and two history rows make a single batch, already committed when record_performed
  // returns, as the reads below rely on.
  EXPECT_EQ(writes->batches(), 1u);
  EXPECT_EQ(play_count(song), 1);
  EXPECT_EQ(history(), (std::vector<Row>{{"Ann", "Band X", "Song Y", "gig-7", {}},
                                         {"Bo", "Band X", "Song Y", "gig-7", {}}}));
}

TEST_F(PlaybackLinks, DatabaseFailuresAreWrittenDownAndToldToTheOperator) {
  // The parent folders do not exist, so SQLite can neither open nor create the file.
  const fs::path unwritable = root() / "no" / "such" / "folder" / "x.db";
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "group commit" : "own connections");
    // Declared before the health object, which keeps a plain pointer to it, so the sink is
    // destroyed last.
    RecordingEventSink events;
    auto health = std::make_shared<show::SaveHealth>(
        &events, nullptr, unwritable.string(),
        show::SaveTexts{app::history_failed_text, app::history_restored_text});
    app::CatalogPerformanceRecorder recorder(
        unwritable, nullptr, health,
        grouped ? std::make_shared<catalog::GroupCommit>(unwritable) : nullptr);
    ::testing::internal::CaptureStderr();
    // Both writes are tried: the failed count does not keep the history from being attempted,
    // hence two lines on stderr.
    recorder.record_performed(app::CompletedSongInfo{"A", "T", {"Ann"}, false});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("playback: Failed to bump play_count for A - T: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("playback: Failed to record performance history: "), std::string::npos)
        << err;
    const auto told = events.events();
    // Two failures in a row raise one event, and its reason is that of the first, the play count.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].name, "session-save-failed");
    const std::string reason = told[0].payload["reason"];
    EXPECT_TRUE(reason.starts_with("the play count of A - T was not raised (")) << reason;
    EXPECT_EQ(told[0].payload["message"], app::history_failed_text(unwritable.string(), reason));
    EXPECT_TRUE(health->failing());
  }
}

TEST_F(PlaybackLinks, TheTurnIsCompletedWithItsApplauseOrGivenBack) {
  add_singer("Ann");
  add_singer("Bo");
  request("Ann", "Abba", "Waterloo");
  request("Bo", "Queen", "Bicycle");
  app::ShowTurnHandoff turns(states().shared<app::LineShowState>(), clock_);
  // With no turn in progress, completing gives an error text while giving back just answers false.
  EXPECT_EQ(turns.complete_turn().error(), "no turn is in progress");
  EXPECT_FALSE(turns.give_back_turn());

  // The lock is a temporary that ends with the statement, so the handoff can take it afterwards.
  ASSERT_TRUE(rotation::start_next_turn(show().lock()->line).has_value());
  show().lock()->current_applause = 4;
  // Completing returns the applause gathered, here 4, and resets it to 0 so the next turn starts
  // from nothing.
  EXPECT_EQ(turns.complete_turn(), 4u);
  {
    // The braces release the lock before the next turn is started, which locks the show again.
    auto s = show().lock();
    EXPECT_FALSE(s->line.in_progress.has_value());
    EXPECT_EQ(s->current_applause, 0u);
    EXPECT_EQ(s->performed_log.entries.size(), 1u);
  }
  ASSERT_TRUE(rotation::start_next_turn(show().lock()->line).has_value());
  show().lock()->current_applause = 2;
  // Giving back also drops the applause, but unlike completing it returns the request to its
  // singer.
  EXPECT_TRUE(turns.give_back_turn());
  {
    auto s = show().lock();
    EXPECT_FALSE(s->line.in_progress.has_value());
    EXPECT_EQ(s->current_applause, 0u);
  }
  // Ann's turn was completed, so the second one was Bo's, and his song is at the front of his
  // pocket again.
  EXPECT_EQ(entry("Bo").pocket.front().label, "Queen - Bicycle");
}

}  // namespace
}  // namespace orv::reqtest
