/*
 * Tests the creation of the performance history, settings and singer preference tables, and above
 * all the one-time move of old history times from UTC to local time. A row named
 * history_localtime_v1 in app_settings guards that move: a run that finds it leaves the times
 * alone. The tests open bare files without the full catalog setup, put older states in by SQL and
 * read the times back as one string. FixedZone must exist before a conversion runs, since the zone
 * belongs to the whole process. LockWait holds a second connection at the write lock, which gives
 * the race one known order.
 */
#include "catalog/host_tables.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::open_or_die;
using testing::q_int;
using testing::q_text;
using testing::TempDir;

// Five hours west of UTC for the length of a test, without depending on installed zone data.
class FixedZone {
 public:
  // In this notation a plus sign means west of UTC, so 12:00 UTC becomes 07:00. The old value is
  // copied first because setenv may invalidate the pointer from getenv.
  FixedZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "ORV+5", 1);
    ::tzset();
  }
  ~FixedZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from an empty TZ and is restored by removing
  // the variable.
  std::optional<std::string> saved_;
};

// A history written before the conversion existed: UTC times, one imported row.
void old_history(Connection& db) {
  // Lacks the gig columns and the marker. Ann's row takes the default source 'orvella' and is the
  // one to convert; Bob's imported time must stay.
  db.exec(
      "CREATE TABLE performance_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "singer_name TEXT NOT NULL, artist TEXT NOT NULL DEFAULT '', title TEXT NOT NULL, "
      "sung_at TEXT NOT NULL DEFAULT (datetime('now')), source TEXT NOT NULL DEFAULT 'orvella');"
      "INSERT INTO performance_history (singer_name, title, sung_at) "
      "VALUES ('Ann', 'Glass', '2024-01-01 12:00:00');"
      "INSERT INTO performance_history (singer_name, title, sung_at, source) "
      "VALUES ('Bob', 'Rain', '2024-01-01 12:00:00', 'import');");
}

// Ann's time comes first, then Bob's, because the inner query sorts by id.
std::string times(Connection& db) {
  return q_text(db,
                "SELECT group_concat(sung_at, ',') FROM (SELECT sung_at FROM "
                "performance_history ORDER BY id)");
}

TEST(HostTables, NewFileGetsTablesAndTheMarker) {
  TempDir dir;
  auto db = open_or_die(dir.path() / "c.db");
  ASSERT_TRUE(ensure_performance_history(db));
  ASSERT_TRUE(ensure_singer_song_prefs_table(db));
  // The marker is set even with nothing to convert; otherwise rows added later in local time would
  // be shifted by the next run.
  EXPECT_EQ(q_text(db, "SELECT value FROM app_settings WHERE key = 'history_localtime_v1'"), "1");
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM pragma_table_info('performance_history')"), 8);
  EXPECT_TRUE(ensure_performance_history(db));
}

TEST(HostTables, OwnRowsMoveToLocalTimeExactlyOnce) {
  FixedZone zone;
  TempDir dir;
  auto db = open_or_die(dir.path() / "c.db");
  old_history(db);
  ASSERT_TRUE(ensure_performance_history(db));
  EXPECT_EQ(times(db), "2024-01-01 07:00:00,2024-01-01 12:00:00");
  EXPECT_EQ(q_int(db,
                  "SELECT COUNT(*) FROM performance_history WHERE gig_id IS NULL AND "
                  "gig_label IS NULL"),
            2);
  // Run again on this connection and then on a new one: the marker lives in the file, not in the
  // connection. A second shift would show as 02:00.
  ASSERT_TRUE(ensure_performance_history(db));
  auto other = open_or_die(dir.path() / "c.db");
  ASSERT_TRUE(ensure_performance_history(other));
  EXPECT_EQ(times(db), "2024-01-01 07:00:00,2024-01-01 12:00:00");
}

// The presence of the row decides, not its value, so even '0' prevents the conversion.
TEST(HostTables, AnyMarkerValueCountsAsDone) {
  FixedZone zone;
  TempDir dir;
  auto db = open_or_die(dir.path() / "c.db");
  old_history(db);
  db.exec(
      "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO app_settings VALUES ('history_localtime_v1', '0')");
  ASSERT_TRUE(ensure_performance_history(db));
  EXPECT_EQ(times(db), "2024-01-01 12:00:00,2024-01-01 12:00:00");
}

// Times and marker must change in one transaction. If the shifted times stayed without the marker,
// the retry at the end would shift them again, from 07:00 to 02:00.
TEST(HostTables, AFailedMarkerWriteTakesTheConversionBack) {
  FixedZone zone;
  TempDir dir;
  auto db = open_or_die(dir.path() / "c.db");
  old_history(db);
  ASSERT_TRUE(ensure_app_settings_table(db));
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON app_settings "
      "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  auto failed = ensure_performance_history(db);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "settings are read-only");
  EXPECT_EQ(times(db), "2024-01-01 12:00:00,2024-01-01 12:00:00");
  db.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(ensure_performance_history(db));
  EXPECT_EQ(times(db), "2024-01-01 07:00:00,2024-01-01 12:00:00");
}

// A busy handler for one connection: tells when the connection first finds the database
// locked and holds it there until released; a later wait retries the way the busy timeout does.
class LockWait {
 public:
  // SQLite keeps one busy handler per connection, so this replaces the timeout set when the
  // connection was opened. The object must outlive the waits of that connection.
  void watch(Connection& db) { sqlite3_busy_handler(db.getHandle(), &LockWait::on_busy, this); }
  // Answers false when the limit passes without the connection meeting a lock.
  bool reached(std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, limit, [&] { return reached_; });
  }
  void release() {
    std::lock_guard g(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // SQLite calls this on the waiting connection's own thread. Nonzero means try again, zero means
  // give up with a busy error.
  static int on_busy(void* self, int tries) {
    auto* w = static_cast<LockWait*>(self);
    std::unique_lock g(w->mutex_);
    if (!w->reached_) {
      w->reached_ = true;
      w->changed_.notify_all();
      // Yields false, and so gives up, if nobody releases within 20 seconds.
      return w->changed_.wait_for(g, std::chrono::seconds(20), [&] { return w->released_; });
    }
    g.unlock();
    sqlite3_sleep(1);
    // Each try sleeps about a millisecond, so the number of tries stands in for the timeout in
    // milliseconds.
    return tries < kBusyTimeoutMs;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

TEST(HostTables, AConversionRacingAnotherConnectionHappensOnce) {
  FixedZone zone;
  TempDir dir;
  auto other = open_or_die(dir.path() / "c.db");
  other.exec("PRAGMA journal_mode=WAL");  // as the catalog initialisation leaves the file
  old_history(other);
  ASSERT_TRUE(ensure_app_settings_table(other));
  // Everything but the conversion is in place, so nothing else makes this caller wait.
  other.exec(
      "ALTER TABLE performance_history ADD COLUMN gig_id TEXT;"
      "ALTER TABLE performance_history ADD COLUMN gig_label TEXT;"
      "CREATE INDEX idx_perf_singer ON performance_history(singer_name);"
      "CREATE INDEX idx_perf_song ON performance_history(artist, title);");
  // Another first caller is halfway through its conversion when this one starts.
  other.exec(
      "BEGIN IMMEDIATE;"
      "UPDATE performance_history SET sung_at = datetime(sung_at, 'localtime') "
      "WHERE source = 'orvella';"
      "INSERT INTO app_settings VALUES ('history_localtime_v1', '1');");
  // Written by the racer and read only after join, so it needs no lock.
  std::expected<void, std::string> result;
  LockWait lock_wait;
  std::thread racer([&] {
    auto db = open_or_die(dir.path() / "c.db");
    // Must follow the opening, which sets a busy timeout of its own.
    lock_wait.watch(db);
    result = ensure_performance_history(db);
  });
  // Committed only once the racer waits for the write lock: it found no marker and must look
  // again under the lock.
  const bool raced = lock_wait.reached(std::chrono::seconds(20));
  // Committing before the release means that the racer's next try finds the lock free and the
  // marker visible.
  other.exec("COMMIT");
  lock_wait.release();
  racer.join();
  EXPECT_TRUE(raced) << "the racer never waited for the lock";
  ASSERT_TRUE(result) << result.error();
  // 07:00 shows one conversion; a racer that trusted its first look would have made it 02:00.
  EXPECT_EQ(times(other), "2024-01-01 07:00:00,2024-01-01 12:00:00");
}

TEST(HostTables, SettingsAndSongPrefsRoundTrip) {
  TempDir dir;
  auto db = open_or_die(dir.path() / "c.db");
  ASSERT_TRUE(ensure_app_settings_table(db));
  // A missing key is a successful read with no value.
  EXPECT_FALSE(read_app_setting(db, "library_path").value());
  ASSERT_TRUE(write_app_setting(db, "library_path", "/a"));
  ASSERT_TRUE(write_app_setting(db, "library_path", "/b"));
  EXPECT_EQ(read_app_setting(db, "library_path").value(), "/b");

  ASSERT_TRUE(ensure_singer_song_prefs_table(db));
  const char* upsert =
      "INSERT INTO singer_song_prefs (singer_name, artist, title, pitch, tempo) "
      "VALUES (?1, ?2, ?3, ?4, 1.0) ON CONFLICT(singer_name, artist, title) "
      "DO UPDATE SET pitch = excluded.pitch, tempo = excluded.tempo";
  // The second pass differs only in case and so hits the conflict clause: one row remains, holding
  // the later pitch, -1.
  for (auto [name, pitch] : {std::pair{"Ann", 2.0}, std::pair{"ANN", -1.0}}) {
    SQLite::Statement st(db, upsert);
    st.bind(1, name);
    st.bind(2, "Marla Venn");
    st.bind(3, name == std::string("Ann") ? "Glass" : "GLASS");
    st.bind(4, pitch);
    st.exec();
  }
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM singer_song_prefs"), 1);
  EXPECT_EQ(q_int(db,
                  "SELECT pitch FROM singer_song_prefs WHERE singer_name = 'aNn' AND "
                  "artist = 'MARLA venn' AND title = 'glass'"),
            -1);
}

}  // namespace
}  // namespace orv::catalog
