// Start-up judgement of the session file, on real files in a temporary folder.
#include "show/session_restore.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "show/session_document.hpp"
#include "show/session_file.hpp"
#include "show_fixture.hpp"

namespace orv::show {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::entry;
using ::testing::HasSubstr;
using testing::list_names;
using testing::read_text;
using testing::song;
using testing::TempDir;
using testing::U;
using testing::write_text;

// The stamp is the UTC time that judge() puts on its clock, 2026-12-15 03:21:02.700, cut to whole
// seconds. Rounding would give 032103, so the name also fixes that the fraction is dropped.
constexpr const char* kQuarantineName = "session_state.corrupt-20261215-032102.json";

// Builds a document with the real serializer and then swaps the number in its text. The match
// relies on compact output that holds schema 3: `"schema_version":3` is 18 characters, the length
// that replace() removes. If the text were not found, find() would return npos and replace() would
// throw, so a changed format cannot pass unnoticed.
std::string valid_document(std::uint32_t schema) {
  PersistedShowState s;
  s.show.kj_name = "KJ";
  std::string text = serialize_session(s);
  text.replace(text.find("\"schema_version\":3"), 18,
               "\"schema_version\":" + std::to_string(schema));
  return text;
}

// Sets ext4 inode flags on a folder for the test's life (root only; skipped elsewhere).
class FolderFlags {
 public:
  // Setting these flags needs privilege and a file system that supports them. A failure is kept in
  // ok_ for the test to check and skip on, instead of being reported as a test failure.
  FolderFlags(const fs::path& dir, int flags) : dir_(dir) { ok_ = set(flags); }
  // Flags left on would stop TempDir from deleting the folder. Declare this object after its
  // TempDir, so that it is destroyed first and the flags are gone before the removal starts, even
  // when an ASSERT leaves the test early.
  ~FolderFlags() {
    if (ok_) set(0);
  }
  bool ok() const { return ok_; }
  // Lifts the flags before the end of the test. Resetting ok_ makes a second call and the
  // destructor do nothing.
  void clear() {
    if (ok_) set(0);
    ok_ = false;
  }

 private:
  bool set(int flags) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int current = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
    if (done) {
      // Replaces just the immutable and append-only bits and keeps the other inode flags as they
      // were read. With flags 0 this clears both bits, which is how clear() and the destructor
      // undo the constructor.
      current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path dir_;
  bool ok_ = false;
};

// The result of one start-up together with what it wrote to stderr, so a test can check the
// operator's note and the log line side by side.
struct Judged {
  RestoredSession restored;
  std::string err;
};

Judged judge(const fs::path& path) {
  // The 700 ms are there so that a quarantine name built from a rounded time would differ from
  // kQuarantineName.
  ManualClock clock(at(std::chrono::milliseconds(700)));
  ::testing::internal::CaptureStderr();
  RestoredSession r = restore_session(path, clock);
  // Braced initialisers are evaluated from left to right, and reading the captured text also ends
  // the capture. GoogleTest allows one stderr capture at a time, so it has to be closed here
  // before a test starts its own.
  return {std::move(r), ::testing::internal::GetCapturedStderr()};
}

TEST(SessionRestore, AbsentFileStartsFreshSilently) {
  TempDir dir;
  Judged j = judge(dir / "session_state.json");
  EXPECT_EQ(j.restored.show, new_line_show());
  EXPECT_FALSE(j.restored.recovery_note);
  EXPECT_EQ(j.err, "");
  // Judging a missing file must not create one, nor a quarantine file.
  EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(SessionRestore, RefusedFilesAreSetAsideWithANote) {
  struct Case {
    const char* what;
    std::string bytes;
    // Matched as a substring, so parser messages may go on after the quoted part. Entries that end
    // in a newline also fix how the line ends.
    std::string stderr_line;
    // The first sentence of the recovery note. The rest of the note is the same for each case and
    // is added in the loop.
    std::string reason;
  };
  const std::string unreadable = "Your previous session file was unreadable.";
  const std::string rounds =
      "Your previous session used the old rounds-based rotation, which this version can't "
      "convert.";
  std::string no_schema = valid_document(3);
  // Cuts 19 characters, one more than in valid_document(), because the comma has to go too.
  // Otherwise the text would be broken JSON and would test the parser instead of the missing
  // field.
  no_schema.replace(no_schema.find("\"schema_version\":3,"), 19, "");
  // The document is well-formed JSON with the current schema, and the tab inside the name is what
  // gets it refused. The name sits in the pause queue, which shows that the check reaches beyond
  // the slots.
  const std::string control_name = [] {
    PersistedShowState s;
    s.show.line.pause_queue.emplace_back(entry(1, "Ada\tLovelace", {}));
    return serialize_session(s);
  }();
  // The cases go from bytes that do not parse, through schemas that are too new or too old, to a
  // readable document with bad content. A document without a schema number is treated as schema 1,
  // and so gets the rounds-era reason.
  const std::vector<Case> cases = {
      {"garbage", "not json", "session: Ignoring unreadable session_state.json: expected ident",
       unreadable},
      {"empty", "", "session: Ignoring unreadable session_state.json: EOF while parsing a value",
       unreadable},
      {"truncated", valid_document(3).substr(0, 40),
       "session: Ignoring unreadable session_state.json: EOF while parsing", unreadable},
      {"trailing garbage", valid_document(3) + "}",
       "session: Ignoring unreadable session_state.json: trailing characters at line 1",
       unreadable},
      {"not UTF-8", "{\"schema_version\":3,\"x\":\"\xff\"}",
       "session: Ignoring unreadable session_state.json: stream did not contain valid UTF-8\n",
       unreadable},
      {"newer schema", valid_document(4),
       "session: Ignoring session_state.json with newer schema 4 (this build understands 3) — was "
       "the app downgraded?\n",
       "Your previous session was saved by a newer version of Orvella (schema 4, this build "
       "understands 3)."},
      {"schema 1", valid_document(1),
       "session: Ignoring rounds-era session_state.json (schema 1) — the Line rotation starts "
       "fresh\n",
       rounds},
      {"schema 0", valid_document(0), "(schema 0)", rounds},
      {"no schema", no_schema, "(schema 1)", rounds},
      {"a control character in a singer's name", control_name,
       "session: Ignoring session_state.json: a singer name holds control characters\n",
       "Your previous session holds a singer name with control characters, which this version "
       "refuses."},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps kQuarantineName free. In a shared folder the second case
    // would be saved under a numbered name, since the clock reads the same time each round.
    TempDir dir;
    const fs::path path = dir / "session_state.json";
    write_text(path, c.bytes);
    Judged j = judge(path);
    EXPECT_EQ(j.restored.show, new_line_show()) << c.what;
    EXPECT_THAT(j.err, HasSubstr(c.stderr_line)) << c.what;
    // One refusal gives exactly one log line, so the quarantine itself must not log anything when
    // it succeeds.
    EXPECT_EQ(std::count(j.err.begin(), j.err.end(), '\n'), 1) << c.what << ": " << j.err;
    const fs::path aside = dir / kQuarantineName;
    // The single name left proves a move: the session path is free again and no temporary file
    // stays behind.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{kQuarantineName})) << c.what;
    EXPECT_EQ(read_text(aside), c.bytes) << c.what;
    EXPECT_EQ(j.restored.recovery_note,
              c.reason + " Your last show could not be restored — the old file was saved as " +
                  aside.string() + " and a fresh show started.")
        << c.what;
    // The flag is for a file that could be neither moved nor copied. Here the path is free, so
    // saving need not be held back.
    EXPECT_FALSE(j.restored.refused_file_in_place);
  }
}

TEST(SessionRestore, QuarantineNeverReplacesAnEarlierQuarantineFile) {
  TempDir dir;
  const fs::path path = dir / "session_state.json";
  // With the plain name and the -2 name both taken, the next try is -3. Numbering starts at 2, and
  // the two earlier files must keep their contents.
  write_text(dir / kQuarantineName, "first");
  write_text(dir / "session_state.corrupt-20261215-032102-2.json", "second");
  write_text(path, "third");
  Judged j = judge(path);
  EXPECT_EQ(read_text(dir / kQuarantineName), "first");
  EXPECT_EQ(read_text(dir / "session_state.corrupt-20261215-032102-2.json"), "second");
  EXPECT_EQ(read_text(dir / "session_state.corrupt-20261215-032102-3.json"), "third");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(*j.restored.recovery_note, HasSubstr("session_state.corrupt-20261215-032102-3.json"));
}

TEST(SessionRestore, AFileThatCannotBeMovedIsCopiedAside) {
  TempDir dir;
  const fs::path path = dir / "session_state.json";
  write_text(path, "bad");
  FolderFlags append_only(dir.path(), FS_APPEND_FL);  // new names allowed, no renames
  if (!append_only.ok()) GTEST_SKIP() << "cannot set folder flags here";
  Judged j = judge(path);
  append_only.clear();

  // The original is still at its path because an append-only folder allows neither renaming nor
  // deleting its entries. The copy made beside it is what keeps the contents.
  EXPECT_EQ(read_text(path), "bad");
  EXPECT_EQ(read_text(dir / kQuarantineName), "bad");
  EXPECT_FALSE(j.restored.refused_file_in_place) << "a copy is kept, the path may be reused";
  EXPECT_THAT(j.err, HasSubstr("Could not move bad session_state.json aside"));
  EXPECT_THAT(*j.restored.recovery_note,
              HasSubstr("the old file was saved as " + (dir / kQuarantineName).string()));
}

TEST(SessionRestore, AFileThatCannotBeSetAsideIsNeverOverwritten) {
  TempDir dir;
  const fs::path path = dir / "session_state.json";
  write_text(path, "bad");
  // An immutable folder refuses new names as well as renames, so both the move and the fallback
  // copy fail.
  FolderFlags immutable(dir.path(), FS_IMMUTABLE_FL);
  if (!immutable.ok()) GTEST_SKIP() << "cannot set folder flags here";
  Judged j = judge(path);
  // The folder must be writable again here, because the steps below rename the file and save a new
  // one. The file has to survive through the hold alone, not through the folder flag.
  immutable.clear();

  EXPECT_THAT(j.err, HasSubstr("session: Could not quarantine bad session_state.json: "));
  // The note names no saved file, since none was made, and so does not send the operator looking
  // for one.
  EXPECT_EQ(j.restored.recovery_note,
            "Your previous session file was unreadable. A fresh show "
            "started.");
  ASSERT_TRUE(j.restored.refused_file_in_place);
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"session_state.json"}));

  // The autosave and a show reset both leave the file alone while it sits there.
  SessionFile file(path);
  // Start-up reports the refused file through refused_file_in_place, and this call passes that on
  // to the autosave. From then on save() returns Held while something sits at the path.
  file.hold_for_refused_file();
  SessionGeneration generation;
  std::string last;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(file.save("{}", 0, generation, last), SaveOutcome::Held);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Session autosave failed: "));
  file.remove();
  EXPECT_EQ(read_text(path), "bad");
  // A held save must not record its text as saved. The same "{}" is passed again below and has to
  // reach the disk then.
  EXPECT_EQ(last, "");

  // Once the operator moved it away, saving goes on.
  fs::rename(path, dir / "kept.json");
  EXPECT_EQ(file.save("{}", 0, generation, last), SaveOutcome::Written);
  EXPECT_EQ(read_text(path), "{}");
  // The hold ends by itself once the path is free; no call is needed to release it.
  EXPECT_FALSE(file.held());
}

TEST(SessionRestore, AcceptedFileComesBackWithReservationsMatchedAndTheTurnReturned) {
  TempDir dir;
  const fs::path path = dir / "session_state.json";
  PersistedShowState saved;
  saved.schema_version = 2;
  rotation::Line& line = saved.show.line;
  line.slots.emplace_back(entry(1, "Ada", {song(11, 21, "B - b")}));
  line.slots.emplace_back(entry(2, "Ben", {song(12, 22, "C - c")}));
  // Ada is in the middle of song 10 while song 11 waits in her pocket. After the restore the turn
  // is gone and song 10 is back in front, giving the pocket 10, 11.
  line.in_progress = rotation::Turn{rotation::TurnKind::solo(), song(10, 20, "A - a"), {U(1)}};
  // tok-live has a matching pending request below and is kept. tok-orphan has none, so the restore
  // takes it out of the reservations and lists it as settled.
  line.incoming_reservations = {{"tok-live", {"ada"}}, {"tok-orphan", {"ben"}}};
  line.incoming_order.next = 2;
  line.incoming_order.deliveries = {{"tok-live", {1, U(30), false}},
                                    {"tok-orphan", {2, U(31), false}}};
  line.settled_reservations = {"tok-settled"};
  saved.show.current_applause = 5;
  // Three fates in one list: the plain string has no token to match and stays, the tok-live
  // request stays, and the tok-settled request is dropped because that token is already settled.
  // Tokens are found under either of the two field names used here.
  saved.pending_requests = {"x", nlohmann::json{{"key", "tok-live"}, {"singer_name", "Ada"}},
                            nlohmann::json{{"rotation_reservation_id", "tok-settled"}}};
  saved.song_files = {{U(20).str(), {"/a.zip", "a", "A"}}};
  saved.deck_paths = {"/deck1.mp3", std::nullopt};
  saved.resumable_turn = ResumableTurn{{"Ada"}, "a", "A", true, 61.5, 1.0f, 1.0f};
  write_text(path, serialize_session(saved));

  Judged j = judge(path);
  const RestoredSession& r = j.restored;
  EXPECT_EQ(j.err, "");
  EXPECT_FALSE(r.recovery_note);
  // An accepted file stays where it is; moving aside is for refused ones.
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"session_state.json"}));

  EXPECT_FALSE(r.show.line.in_progress);
  ASSERT_EQ(r.show.line.slots.size(), 2u);
  EXPECT_EQ(r.show.line.slots[0].lone()->pocket,
            (std::vector<rotation::LineSong>{song(10, 20, "A - a"), song(11, 21, "B - b")}));
  // Applause belongs to the turn that was cut off, so the saved 5 does not carry over.
  EXPECT_EQ(r.show.current_applause, 0u);
  EXPECT_EQ(r.pending_requests,
            (PendingRequests{"x", nlohmann::json{{"key", "tok-live"}, {"singer_name", "Ada"}}}));
  EXPECT_EQ(r.show.line.incoming_reservations.size(), 1u);
  EXPECT_TRUE(r.show.line.incoming_reservations.contains("tok-live"));
  EXPECT_TRUE(r.show.line.settled_reservations.contains("tok-orphan"));
  EXPECT_EQ(r.song_files, saved.song_files);
  EXPECT_EQ(r.deck_paths, saved.deck_paths);
  // The resumable turn survives although in_progress was cleared, so the two are restored
  // independently.
  EXPECT_EQ(r.resumable_turn, saved.resumable_turn);
}

TEST(SessionRestore, LegacySessionFileMovesIntoTheDataFolder) {
  TempDir data, work;
  // The text is not a valid session on purpose: the migration moves bytes and leaves judging them
  // to restore_session().
  write_text(work / "session_state.json", "legacy");
  ::testing::internal::CaptureStderr();
  migrate_legacy_session_file(data.path(), work.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "session: Migrated " + (work / "session_state.json").string() + " -> " +
                (data / "session_state.json").string() + "\n");
  EXPECT_EQ(read_text(data / "session_state.json"), "legacy");
  EXPECT_FALSE(fs::exists(work / "session_state.json"));

  // A data folder that has its own file keeps it; the working folder's stays where it is.
  write_text(work / "session_state.json", "older");
  ::testing::internal::CaptureStderr();
  migrate_legacy_session_file(data.path(), work.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_text(data / "session_state.json"), "legacy");
  EXPECT_EQ(read_text(work / "session_state.json"), "older");
}

TEST(SessionRestore, LegacyMoveAcrossFileSystemsCopiesThenDeletes) {
  // A rename cannot cross file systems, and /dev/shm is normally a memory-backed one apart from
  // the temporary folder. That forces the copy-then-delete path.
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no second file system";
  TempDir data;
  // TempDir works only under the system's temporary folder, so this one is made by hand. The
  // process id keeps parallel test runs apart.
  const fs::path work = shm / ("orv-show-legacy-" + std::to_string(::getpid()));
  fs::create_directories(work);
  write_text(work / "session_state.json", "legacy");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(migrate_legacy_file(work / "session_state.json", data / "session_state.json"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("session: Migrated "));
  EXPECT_EQ(read_text(data / "session_state.json"), "legacy");
  EXPECT_FALSE(fs::exists(work / "session_state.json"));
  // No partial or temporary copy may remain next to the migrated file.
  EXPECT_EQ(list_names(data.path()), (std::vector<std::string>{"session_state.json"}));

  // A target that appeared meanwhile is never replaced.
  write_text(work / "session_state.json", "second");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(migrate_legacy_file(work / "session_state.json", data / "session_state.json"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("; leaving it in place\n"));
  EXPECT_EQ(read_text(data / "session_state.json"), "legacy");
  EXPECT_EQ(read_text(work / "session_state.json"), "second");
  fs::remove_all(work);
}

}  // namespace
}  // namespace orv::show
