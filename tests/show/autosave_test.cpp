// The session autosave: one cycle driven directly, the resumable turn, the reset ordering, and
// the thread once with a short interval.
#include "show/autosave.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "show/session_document.hpp"
#include "show/session_restore.hpp"
#include "show_fixture.hpp"
#include "support/wait.hpp"

namespace orv::show {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::at;
using testing::entry;
using ::testing::HasSubstr;
using testing::list_names;
using testing::read_text;
using testing::song;
using testing::TempDir;
using testing::U;
using testing::write_text;

// Drives the session autosave over a temporary folder. Rig bundles the shared sources the autosave
// reads; a test changes them through their locks, calls run_cycle() by hand and compares the
// returned SaveOutcome with the file's bytes. Because the sources are held by shared pointers, a
// change made through the rig is seen by the next cycle. A cycle skips the write when its bytes
// equal the last ones saved, so several tests turn on whether those remembered bytes are kept or
// forgotten. The members stand in dependency order: path is built from dir, and sources from path.
struct Rig {
  TempDir dir;
  fs::path path = session_file_path(dir / "karaoke_catalog.db");
  AutosaveSources sources{std::make_shared<SessionFile>(path),
                          std::make_shared<SessionGeneration>(),
                          std::make_shared<LineShowState>(),
                          std::make_shared<Guarded<SongFiles>>(),
                          std::make_shared<Guarded<PendingRequests>>(),
                          std::make_shared<PlayerHandles>(),
                          std::make_shared<DeckPathSlots>()};

  // The three performers sit in different places: U(1) has a slot, U(3) is idle and U(2) is
  // nowhere, so one turn covers each way a name lookup can end. The show stays locked until the
  // function returns, while the player fields are locked one statement at a time.
  void set_turn(PlaybackState state) {
    auto show = sources.show->lock();
    show->line.slots.emplace_back(entry(1, "Ada"));
    show->line.idle_singers.emplace_back(entry(3, "Cy"));
    show->line.in_progress = rotation::Turn{
        rotation::TurnKind::group(U(9)), song(9, 20, "Artist - Label"), {U(1), U(2), U(3)}};
    *sources.player->state->lock() = state;
    *sources.player->position_secs->lock() = 83.25;
    *sources.player->pitch->lock() = -2.0f;
    *sources.player->tempo->lock() = 1.1f;
  }
};

// Tells a replaced file from an untouched one: a rename over the path brings a new inode even when
// the bytes are equal. A failed stat gives 0, so two missing files would compare equal.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SessionAutosave, FirstCycleWritesThenOnlyChangesAreWritten) {
  Rig rig;
  SessionAutosave autosave(rig.sources);
  // A new autosave remembers no saved bytes, so even a default show counts as a change.
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  PersistedShowState fresh;
  // The rig's empty sources must serialize just like a default state, which pins what the cycle
  // writes for a show nobody has touched.
  EXPECT_EQ(read_text(rig.path), serialize_session(fresh));
  const ino_t first = inode_of(rig.path);

  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Unchanged);
  EXPECT_EQ(inode_of(rig.path), first) << "no disk work for an unchanged show";

  // The four edits touch four separate sources, so the read-back shows that one cycle gathers them
  // together. Each temporary lock ends with its statement, which leaves the sources free for
  // run_cycle().
  rig.sources.show->lock()->kj_name = "KJ";
  rig.sources.pending_requests->lock()->push_back(nlohmann::json{{"key", "k"}});
  rig.sources.decks->loaded.lock()->at(1) = "/deck2.mp3";
  rig.sources.song_files->lock()->emplace("k", SongFileInfo{"/f", "t", "a"});
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_NE(inode_of(rig.path), first) << "replaced whole by a rename, not rewritten in place";
  auto back = parse_session(read_text(rig.path));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->show.kj_name, "KJ");
  EXPECT_EQ(back->pending_requests, (PendingRequests{nlohmann::json{{"key", "k"}}}));
  // Index 1 is the second entry of the pair; the first, never loaded, comes back empty.
  EXPECT_EQ(back->deck_paths, (DeckPaths{std::nullopt, "/deck2.mp3"}));
  EXPECT_EQ(back->song_files.at("k").filepath, "/f");
  // The temporary file was renamed onto the session file, so nothing else may remain in the
  // folder.
  EXPECT_EQ(list_names(rig.dir.path()), (std::vector<std::string>{"session_state.json"}));
}

TEST(SessionAutosave, ResumableTurnFollowsThePlayer) {
  Rig rig;
  rig.set_turn(PlaybackState::Playing);
  {
    // The line is passed by reference, so the lock is held while it is read. The scope must close
    // before run_cycle() below, which needs the same lock to copy the show.
    auto show = rig.sources.show->lock();
    SongFiles files;
    // Ben (U(2)) is in no list and is left out; Cy is found in the idle list.
    auto t = build_resumable_turn(show->line, files, *rig.sources.player);
    ASSERT_TRUE(t);
    // With no entry in files, the song's label serves as the title, the artist stays empty and
    // has_file is false.
    EXPECT_EQ(*t, (ResumableTurn{{"Ada", "Cy"}, "Artist - Label", "", false, 83.25, -2.0f, 1.1f}));

    // The lookup goes by song id, U(20), not by request id, U(9).
    files[U(20).str()] = SongFileInfo{"/a.zip", "Title", "Artist"};
    t = build_resumable_turn(show->line, files, *rig.sources.player);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->song_title, "Title");
    EXPECT_EQ(t->song_artist, "Artist");
    EXPECT_TRUE(t->has_file);

    *rig.sources.player->state->lock() = PlaybackState::Paused;
    EXPECT_TRUE(build_resumable_turn(show->line, files, *rig.sources.player));
    *rig.sources.player->state->lock() = PlaybackState::Stopped;
    // Playing and Paused both yield a turn; Stopped yields none even though the line still has a
    // turn in progress.
    EXPECT_FALSE(build_resumable_turn(show->line, files, *rig.sources.player));
  }

  // While a song plays, every cycle writes (the position moves).
  *rig.sources.player->state->lock() = PlaybackState::Playing;
  SessionAutosave autosave(rig.sources);
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  // The file information above went into a local map, not the rig's, so the saved turn shows the
  // bare label again.
  EXPECT_THAT(read_text(rig.path), HasSubstr(R"("resumable_turn":{"singer_names":["Ada","Cy"],)"
                                             R"("song_title":"Artist - Label","song_artist":"",)"
                                             R"("has_file":false,"position_secs":83.25,)"
                                             R"("pitch":-2.0,"tempo":1.1})"));
  *rig.sources.player->position_secs->lock() = 86.25;
  // Nothing but the position moved, from 83.25 to 86.25, and that alone makes the bytes differ.
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
}

TEST(SessionAutosave, AResetBetweenCopyAndWriteWinsAndTheFreshShowIsWritten) {
  Rig rig;
  // Moved off the default because a reset keeps the join policy while it clears the name; with the
  // default value the two cases would look alike.
  rig.sources.show->lock()->line.join_policy = rotation::JoinPolicy::EndOfLap;
  rig.sources.show->lock()->kj_name = "Before";
  SessionAutosave autosave(rig.sources);
  ASSERT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  const std::string before = read_text(rig.path);

  // A cycle that copied the show before the reset raised the generation writes nothing and
  // forgets its last bytes.
  std::string last = before;
  // The arguments are the bytes, the generation seen when the show was copied, the live generation
  // and the last saved bytes. Here the generations agree and the bytes equal last, so nothing is
  // written.
  EXPECT_EQ(rig.sources.file->save(before, 0, SessionGeneration{}, last), SaveOutcome::Unchanged);
  SessionGeneration raised;
  raised.raise();
  // The copy was taken at generation 0 and the live one is now 1, so the stale bytes are refused
  // before they reach the file.
  EXPECT_EQ(rig.sources.file->save("{stale}", 0, raised, last), SaveOutcome::Superseded);
  // Clearing last matters because a reset also removes the file: if the next show happened to
  // match the remembered bytes, the cycle would skip the write and leave no file.
  EXPECT_EQ(last, "");
  EXPECT_EQ(read_text(rig.path), before);

  // The generation is raised before the file is removed. A cycle holding an old copy then either
  // wrote earlier, and its file is removed, or comes later and is superseded. In the other order
  // it could bring the old show back.
  reset_live_show(*rig.sources.show, *rig.sources.generation);
  rig.sources.file->remove();
  EXPECT_FALSE(fs::exists(rig.path));
  EXPECT_EQ(rig.sources.generation->current(), 1u);
  {
    auto show = rig.sources.show->lock();
    EXPECT_EQ(show->kj_name, "");
    EXPECT_EQ(show->line.join_policy, rotation::JoinPolicy::EndOfLap);
  }
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_THAT(read_text(rig.path), HasSubstr(R"("join_policy":"end-of-lap")"));
  EXPECT_THAT(read_text(rig.path), HasSubstr(R"("kj_name":"")"));
}

TEST(SessionAutosave, FailedWritesLeaveTheOldFileAndRetryEachCycle) {
  Rig rig;
  SessionAutosave autosave(rig.sources);
  // A temporary file left by a write that was cut short is simply replaced.
  write_text(session_temp_path(rig.path), "half-writ");
  ASSERT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_EQ(list_names(rig.dir.path()), (std::vector<std::string>{"session_state.json"}));

  // The new name is a sibling in the same parent folder, so a plain rename moves the folder there
  // and back.
  const fs::path moved = rig.dir.path().string() + "-away";
  fs::rename(rig.dir.path(), moved);  // the data folder vanishes
  rig.sources.show->lock()->kj_name = "KJ";
  // The second round shows that a failed write does not count its bytes as saved; otherwise it
  // would return Unchanged.
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Failed);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("session: Session autosave failed: cannot create "));
    EXPECT_THAT(err, HasSubstr("session_state.json.tmp"));
  }
  EXPECT_FALSE(fs::exists(rig.dir.path())) << "the autosave creates no folders";
  fs::rename(moved, rig.dir.path());
  // The failure came while creating the temporary file, so the session file itself was not opened
  // for writing.
  EXPECT_THAT(read_text(rig.path), HasSubstr(R"("kj_name":"")")) << "old file intact";
  // The show has not changed since the failures; the retry alone brings "KJ" to disk.
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_THAT(read_text(rig.path), HasSubstr(R"("kj_name":"KJ")"));
}

TEST(SessionAutosave, TheOperatorIsToldOnceOfAFailedSaveAndAgainWhenItWorks) {
  Rig rig;
  RecordingEventSink events;
  auto note = std::make_shared<SessionRecoveryNote>();
  // The note starts with text of its own, so the test can tell adding to it from replacing it.
  note->store("The previous session file was set aside.");
  // Health reporting is optional: the other tests leave this member unset and still get their
  // outcomes.
  rig.sources.health = std::make_shared<SaveHealth>(&events, note, rig.path.string());
  SessionAutosave autosave(rig.sources);
  ASSERT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_TRUE(events.events().empty()) << "a save that works is not news";

  const fs::path moved = rig.dir.path().string() + "-away";
  fs::rename(rig.dir.path(), moved);
  // A new name in each round gives each cycle fresh bytes to save, yet the three failures must
  // produce a single event.
  for (const char* name : {"A", "B", "C"}) {
    rig.sources.show->lock()->kj_name = name;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Failed);
    ::testing::internal::GetCapturedStderr();
  }
  auto told = events.events();
  ASSERT_EQ(told.size(), 1u) << "told once while the cause lasts";
  EXPECT_EQ(told[0].name, "session-save-failed");
  EXPECT_EQ(told[0].payload["path"], rig.path.string());
  const std::string reason = told[0].payload["reason"];
  EXPECT_THAT(reason, HasSubstr("session_state.json.tmp"));
  EXPECT_EQ(told[0].payload["message"], save_failed_text(rig.path.string(), reason));
  EXPECT_THAT(save_failed_text(rig.path.string(), reason),
              HasSubstr("The show could not be saved to " + rig.path.string() + ": " + reason));

  // A window that opens now learns it from the note, beside what the note held already.
  auto taken = note->take();
  ASSERT_TRUE(taken);
  // The texts are joined by a blank line, the older one first.
  EXPECT_EQ(*taken, "The previous session file was set aside.\n\n" +
                        save_failed_text(rig.path.string(), reason));

  fs::rename(moved, rig.dir.path());
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  told = events.events();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].name, "session-save-restored");
  EXPECT_EQ(told[1].payload["message"], save_restored_text(rig.path.string()));
  // Names "A" and "B" never reached the disk; a save takes the show as it stands, so the latest
  // value is enough.
  EXPECT_THAT(read_text(rig.path), HasSubstr(R"("kj_name":"C")")) << "no change was lost";

  // A second failure is told again; once it is over, its untaken note is withdrawn.
  fs::rename(rig.dir.path(), moved);
  rig.sources.show->lock()->kj_name = "D";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Failed);
  ::testing::internal::GetCapturedStderr();
  // Three events so far: failed, restored, failed. The recovery below adds the fourth.
  EXPECT_EQ(events.events().size(), 3u);
  fs::rename(moved, rig.dir.path());
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_EQ(events.events().size(), 4u);
  // The earlier take() emptied the note, so the withdrawn failure text was its whole content and
  // nothing is left to hand out.
  EXPECT_FALSE(note->take()) << "the note of a failure that is over is not shown";
}

TEST(SessionAutosave, AcceptedSchemaTwoFileIsRewrittenAsSchemaThree) {
  Rig rig;
  std::string old = serialize_session(PersistedShowState{});
  // The text searched for is 18 characters long, as is its replacement. Were it not found,
  // replace() would throw instead of leaving a schema 3 file.
  old.replace(old.find("\"schema_version\":3"), 18, "\"schema_version\":2");
  write_text(rig.path, old);
  ManualClock clock(at());
  RestoredSession restored = restore_session(rig.path, clock);
  // An empty recovery note means the old file was accepted and not set aside.
  ASSERT_FALSE(restored.recovery_note);
  *rig.sources.show->lock() = std::move(restored.show);
  SessionAutosave autosave(rig.sources);
  // Only the show was taken over, not the version read from the file, so the cycle writes the
  // current schema number.
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_THAT(read_text(rig.path), ::testing::StartsWith(R"({"schema_version":3,)"));
}

TEST(SessionAutosave, ThreadWritesSoonAfterAChangeAndStops) {
  Rig rig;
  // The 10 s are an upper bound for a slow machine, far above the 20 ms interval.
  auto wait_for = [](auto done) { return orv::testing::wait_until(done, 10s); };
  AutosaveThread thread(rig.sources, 20ms);
  EXPECT_TRUE(wait_for([&] { return fs::exists(rig.path); }));
  rig.sources.show->lock()->kj_name = "Later";
  // Reading while the thread saves is sound because the file is replaced by a rename: a reader
  // sees the old text or the new, not a mixture.
  EXPECT_TRUE(wait_for([&] { return read_text(rig.path).find("Later") != std::string::npos; }));
  thread.stop();
  rig.sources.show->lock()->kj_name = "After stop";

  // A second thread with the same interval, started after the stop, has saved a change made
  // after its first save: a stopped thread that still ran would have saved by then too.
  Rig witness_rig;
  // The witness has its own folder and sources, so its saves cannot touch the file checked below.
  AutosaveThread witness(witness_rig.sources, 20ms);
  EXPECT_TRUE(wait_for([&] { return fs::exists(witness_rig.path); }));
  witness_rig.sources.show->lock()->kj_name = "Witness";
  // Must hold before going on: without the witness's second save, the absence of "After stop"
  // would prove nothing.
  ASSERT_TRUE(
      wait_for([&] { return read_text(witness_rig.path).find("Witness") != std::string::npos; }));
  const std::string saved = read_text(rig.path);
  EXPECT_THAT(saved, HasSubstr("Later"));
  EXPECT_EQ(saved.find("After stop"), std::string::npos);
}

TEST(SessionAutosave, SuspendedWritesLeaveTheFileForTheRestoreUntilResumed) {
  Rig rig;
  SessionAutosave autosave(rig.sources);
  ASSERT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  const std::string before = read_text(rig.path);
  rig.sources.file->suspend_writes();
  rig.sources.show->lock()->kj_name = "After the restore began";
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Suspended);
  // During the hold remove() leaves the file alone too, so a reset cannot take away what the
  // restore is about to read.
  rig.sources.file->remove();  // a show reset meanwhile
  EXPECT_EQ(read_text(rig.path), before);
  // Also with no file at all: the hold does not lapse like a refused file's.
  fs::remove(rig.path);
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Suspended);
  EXPECT_FALSE(fs::exists(rig.path));
  rig.sources.file->resume_writes();
  // Suspended cycles did not count their bytes as saved, so the change made during the hold is
  // written now.
  EXPECT_EQ(autosave.run_cycle(), SaveOutcome::Written);
  EXPECT_THAT(read_text(rig.path), ::testing::HasSubstr("After the restore began"));
}

}  // namespace
}  // namespace orv::show
