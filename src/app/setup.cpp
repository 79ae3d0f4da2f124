#include "app/setup.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/catalog_startup.hpp"
#include "app/commands/audio.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/server_links.hpp"
#include "app/dj/break_music.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/host_background.hpp"
#include "app/ffmpeg_log.hpp"
#include "app/history_health.hpp"
#include "app/identify_job.hpp"
#include "app/legacy_files.hpp"
#include "app/playback_links.hpp"
#include "backup/restore.hpp"
#include "core/bounded_wait.hpp"
#include "core/log.hpp"
#include "dj/playlists/dj_background.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "library/catalog_reparse.hpp"
#include "library/duration_cache.hpp"
#include "library/library_watcher.hpp"
#include "server/local_server.hpp"
#include "show/autosave.hpp"
#include "show/session_restore.hpp"
#include "stems/queue.hpp"
#include "stems/track_meta.hpp"
#include "stems/worker.hpp"

namespace orv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetupLog = "setup";

std::string restore_not_applied_text(const std::string& reason, const fs::path& db_path) {
  return fmt::format(
      "The backup restore could not be put in place ({}). It is tried again when Orvella "
      "restarts; until then the show and the catalog can't be changed. To keep the current data "
      "instead, remove the folder {} and restart Orvella.",
      reason, backup::pending_restore_dir(db_path).string());
}

show::AutosaveSources autosave_sources(const AppStates& s) {
  return show::AutosaveSources{s.session_file,     s.generation, s.show,  s.song_files,
                               s.pending_requests, s.player,     s.decks, s.save_health};
}

// The states as start-up leaves them: the restored show (or a fresh one) and idle everything
// else.
AppStates create_states(const AppPaths& paths, const SetupOptions& o,
                        show::RestoredSession restored, EventSink& events) {
  AppStates s;
  s.own_files =
      std::make_shared<OwnFilesState>(own_data_files(paths, o.shell_files, o.shell_folders));
  s.reserved = std::make_shared<ReservedNamesState>();
  s.active_gig = std::make_shared<ActiveGigState>();
  s.db = std::make_shared<DbStateCell>(ranked(lock_rank::kDatabase),
                                       catalog::DbState{paths.db_path, std::nullopt});
  s.searches = std::make_shared<catalog::SearchConnections>();
  s.history_writes = std::make_shared<catalog::GroupCommit>(paths.db_path);
  s.library_watcher = std::make_shared<LibraryWatcherStateCell>();
  s.local_server = std::make_shared<LocalServerStateCell>(ranked(lock_rank::kLocalServer));
  s.local_server->lock()->line_events = &events;
  s.show = std::make_shared<LineShowState>(ranked(lock_rank::kLiveShow), std::move(restored.show));
  s.song_files = std::make_shared<SongFilesState>(std::move(restored.song_files));
  s.pending_requests = std::make_shared<PendingRequestsState>(std::move(restored.pending_requests));
  s.generation = std::make_shared<SessionGenerationState>();
  s.resumable_turn = std::make_shared<ResumableTurnState>(std::move(restored.resumable_turn));
  s.recovery_note = std::make_shared<SessionRecoveryNoteState>();
  if (restored.recovery_note) s.recovery_note->store(std::move(*restored.recovery_note));
  s.session_file = std::make_shared<SessionFileState>(paths.session_path);
  // A refused file that could not be set aside must outlive every autosave.
  if (restored.refused_file_in_place) s.session_file->hold_for_refused_file();
  s.save_health =
      std::make_shared<show::SaveHealth>(&events, s.recovery_note, paths.session_path.string());
  s.history_health = std::make_shared<HistoryHealth>(&events, s.recovery_note, paths.db_path);
  s.player = std::make_shared<show::PlayerHandles>();
  s.audio = std::make_shared<AudioState>();
  s.audio->player = *s.player;  // one set of status cells for the autosave and the commands
  s.break_track = std::make_shared<BreakTrackState>();
  s.dj_background = std::make_shared<DjBackgroundSlot>();
  s.identify = std::make_shared<IdentifyJobState>();
  s.audio_devices = std::make_shared<AudioDevices>();
  s.windows = std::make_shared<WindowLayer>();
  s.decks = std::make_shared<show::DeckPathSlots>();
  *s.decks->loaded.lock() = restored.deck_paths;
  *s.decks->restored.lock() = restored.deck_paths;
  return s;
}

// Starts the library watcher on the saved folder; a folder that is gone gets its notice to the
// interface a little later. The watcher state names the folder at once. Watching walks the whole
// library (a watch on every folder in it), which on a large one takes longer than the rest of
// start-up: it runs on a thread of its own, and its watcher is put in place unless the folder
// was changed or the watching stopped meanwhile.
void start_library_watcher(RunningApp& app, EventSink& events, const SetupOptions& o,
                           const std::optional<fs::path>& folder) {
  if (!folder) return;
  const AppPaths& paths = app.paths();
  library::LibraryWatchOptions watch;
  watch.watch.debounce = o.library_debounce;
  std::shared_ptr<LibraryWatcherStateCell> cell = app.states().library_watcher;
  {
    auto state = cell->lock();
    state->library_path = *folder;
    state->starting = true;
  }
  auto report = [&app, &events, &o, folder](const std::string& error) {
    logf(kSetupLog, "Failed to auto-start library watcher for {}: {}", folder->string(), error);
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) {
      app.threads().start_delayed(o.missing_library_delay, [&events, text = folder->string()] {
        library::emit_library_root_missing(events, text, std::chrono::milliseconds(0));
      });
    }
  };
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) {
    // Refused at once, without a walk.
    cell->lock()->starting = false;
    auto started = library::start_watching_library(events, paths.db_path, *folder, watch);
    if (!started) {
      cell->lock()->saved_folder_unknown();
      report(started.error());
    }
    return;
  }
  app.threads().start_delayed(
      std::chrono::milliseconds(0),
      [&events, db_path = paths.db_path, folder = *folder, watch, cell = std::move(cell)] {
        auto started = library::start_watching_library(events, db_path, folder, watch);
        if (!started) {
          {
            auto state = cell->lock();
            state->starting = false;
            state->saved_folder_unknown();
          }
          logf(kSetupLog, "Failed to auto-start library watcher for {}: {}", folder.string(),
               started.error());
          return;
        }
        std::unique_ptr<library::FolderWatcher> unused = std::move(*started);
        {
          auto state = cell->lock();
          if (state->starting && state->watcher == nullptr && state->library_path == folder)
            state->watcher = std::move(unused);
          else  // its save may have come after the one of the folder that replaced it
            state->saved_folder_unknown();
          state->starting = false;
        }
        // A watcher not put in place stops here, outside the lock.
      });
}

}  // namespace

RunningApp::RunningApp(AppPaths paths, AppStates states)
    : paths_(std::move(paths)), states_(std::move(states)) {}

RunningApp::~RunningApp() {
  // Each step that joins a thread which may be inside a file's read is bounded
  // (core/bounded_wait.hpp): the exit goes on without one that does not finish.
  threads_.stop_all();
  // The DJ threads report to the same event sink.
  if (states_.dj)
    finish_within("The DJ host", kShutdownStepLimit, [dj = states_.dj] { shutdown_dj_host(*dj); });
  // The watcher reports to the shell's event sink, which may go right after this.
  if (states_.library_watcher) {
    std::unique_ptr<library::FolderWatcher> watcher =
        std::move(states_.library_watcher->lock()->watcher);
    if (watcher)
      finish_within("The library watcher", kShutdownStepLimit,
                    [watcher = std::move(watcher)]() mutable { watcher.reset(); });
  }
  finish_within("The song-length pass", kShutdownStepLimit, [] { library::stop_duration_probe(); });
  // The close steps own the stem service's upload worker: dropping them waits for its pass.
  if (!close_steps_.empty())
    finish_within("The stem service's upload worker", kShutdownStepLimit,
                  [steps = std::move(close_steps_)]() mutable { steps.clear(); });
}

void RunningApp::set_preview(std::shared_ptr<PreviewPlayerState> preview) {
  states_.preview = preview;
  threads_.own_preview(std::move(preview));
}

void RunningApp::add_close_step(std::function<void()> step) {
  add_close_step("A step of the end of the show", std::move(step));
}

void RunningApp::add_close_step(std::string name, std::function<void()> step) {
  std::lock_guard g(close_mutex_);
  close_steps_.push_back(CloseStep{std::move(name), std::move(step)});
}

void RunningApp::begin_close() {
  if (states_.dj) states_.dj->closing.store(true);
  // A running identification stops in the file it is at, its decode, lookup or wait included.
  if (states_.identify) {
    states_.identify->closing = true;
    states_.identify->cancel = true;
  }
}

std::expected<void, std::string> RunningApp::close_show() {
  begin_close();
  std::vector<CloseStep> steps;
  {
    std::lock_guard g(close_mutex_);
    if (closed_) return {};
    closed_ = true;
    steps = close_steps_;
  }
  threads_.stop_show_threads();
  // A fresh autosave has written nothing yet, so it writes whatever the show holds now. A held
  // file (a refused one that could not be set aside) is still left alone, and so is a file a
  // staged restore replaces.
  std::expected<void, std::string> saved;
  try {
    show::SessionAutosave last(autosave_sources(states_));
    const show::SaveOutcome outcome = last.run_cycle();
    if (outcome == show::SaveOutcome::Failed || outcome == show::SaveOutcome::SerializationFailed) {
      saved = std::unexpected(last.last_failure());
    }
  } catch (const std::exception& e) {
    saved = std::unexpected(std::string(e.what()));
  }
  if (!saved) {
    saved = std::unexpected(fmt::format(
        "The show could not be saved to {} when it closed: {}. The changes since the last save "
        "are lost.",
        paths_.session_path.string(), saved.error()));
    log_line(kSetupLog, saved.error());
  }
  // A step may join a thread that is inside a file's read (the DJ host's analysis): each is
  // bounded, and the exit goes on without one that does not finish.
  for (auto& step : steps) {
    finish_within(step.name, kShutdownStepLimit, [fn = step.fn] {
      try {
        fn();
      } catch (const std::exception& e) {
        logf(kSetupLog, "A step of the end of the show failed: {}", e.what());
      }
    });
  }
  return saved;
}

std::expected<std::unique_ptr<RunningApp>, std::string> setup_app(States& registry,
                                                                  SetupOptions o) {
  route_ffmpeg_log();
  static NullEventSink no_events;
  EventSink& events = o.events ? *o.events : no_events;
  const Clock& clock = o.clock ? *o.clock : SystemClock::instance();
  fs::path working_dir = o.working_dir;
  if (working_dir.empty()) {
    std::error_code ec;
    working_dir = fs::current_path(ec);
    if (ec) working_dir = ".";
  }

  // Steps 1 and 2: where the files live, and the files of older installations moved there.
  AppPaths paths = derive_app_paths(o.data_dir, working_dir);
  if (paths.data_dir) migrate_legacy_files(working_dir, *paths.data_dir);
  // A restore staged before the last exit goes in before anything opens the files it replaces.
  std::optional<std::string> restore_waits;
  if (auto applied = backup::apply_pending_restore(paths.db_path); !applied) {
    logf(kSetupLog,
         "Could not apply the staged restore; the current data stays until the next start: {}",
         applied.error());
    if (backup::restore_pending(paths.db_path)) restore_waits = applied.error();
  } else if (*applied) {
    logf(kSetupLog, "Restored the backup staged before the last exit");
  }

  // Step 3: the saved show, or a fresh one with a note for the operator.
  auto app = std::make_unique<RunningApp>(
      paths, create_states(paths, o, show::restore_session(paths.session_path, clock), events));
  const AppStates& s = app->states();
  if (restore_waits) {
    // The next start tries the restore again and puts the backup over whatever this run would
    // change: the hold of the run that staged it stays, and the operator hears why.
    s.session_file->suspend_writes();
    s.recovery_note->add(restore_not_applied_text(*restore_waits, paths.db_path));
  }
  BackgroundThreads& threads = app->threads();

  s.audio_devices->host = o.audio_host ? o.audio_host : playback::output::make_system_audio_host();
  s.windows->host = o.windows;

  try {
    playback::PlaybackLinks links;
    links.events = &events;
    links.turns = std::make_shared<ShowTurnHandoff>(s.show, clock);
    links.recorder = std::make_shared<CatalogPerformanceRecorder>(
        paths.db_path, s.active_gig, s.history_health, s.history_writes);
    links.elapsed_ms = &hostlink::playback_position_ms();
    threads.start_playback(s.audio_devices->host, s.audio, std::move(links), o.playback_tick);
    threads.start_publisher(s.audio, events, o.publisher_interval);
    threads.start_autosave(autosave_sources(s), o.autosave_interval);

    // The database: private from its first byte, then read for the library folder, then brought
    // up to date.
    secure_database_file(paths.db_path);
    const auto saved_folder = library::read_library_path(paths.db_path);
    const std::optional<fs::path> library_folder =
        saved_folder ? *saved_folder : std::optional<fs::path>();
    if (saved_folder) s.library_watcher->lock()->saved_folder_is(*saved_folder);
    if (auto note = prepare_catalog(paths.db_path)) s.recovery_note->add(*note);

    // The watcher reports after releasing the show's lock, so taking the local server state's
    // lock inside the sender keeps the order.
    show::SendToShowServers send = [server = s.local_server](const link::HostMessage& message) {
      send_to_show_servers(*server, message);
    };
    threads.start_presence_watcher(
        show::PresenceWatcherSources{s.show, std::move(send), &events, &clock},
        o.presence_interval);
    threads.start_delayed(o.reparse_delay, [db_path = paths.db_path] {
      library::reparse_catalog_metadata(db_path, std::chrono::milliseconds(0));
    });
    start_library_watcher(*app, events, o, library_folder);

    std::shared_ptr<playback::PreviewWindowRequests> preview_windows;
    if (o.windows) {
      preview_windows = std::make_shared<DesktopPreviewWindows>(*o.windows, events);
    } else if (auto layer = registry.shared<shell::WindowLayer>()) {
      preview_windows = std::make_shared<LayerPreviewWindows>(std::move(layer));
    }
    app->set_preview(std::make_shared<PreviewPlayerState>(s.audio_devices->host, &events,
                                                          std::move(preview_windows)));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }

  {
    DjHostEnv dj;
    dj.events = &events;
    dj.audio_host = o.audio_host;
    dj.db = s.db;
    dj.decks = s.decks;
    app->set_dj_state(std::make_shared<DjHostState>(std::move(dj)));
    *s.dj_background->lock() = make_dj_host_background(s.dj);
  }
  register_app_states(registry, s);
  registry.manage<BreakMusicHost>(make_break_music_host(s.dj));
  app->add_close_step("The DJ host", [dj = s.dj] { shutdown_dj_host(*dj); });
  app->add_close_step("The local server",
                      [server = s.local_server] { stop_local_server_and_runtime(*server, true); });

  // The stem service's upload queue as its file left it; the worker starts only once the queue
  // is registered. The close step owns the worker: closing the channel ends it after the pass in
  // progress, and dropping the step (with the app) waits for that.
  try {
    auto wake = std::make_shared<stems::WakeChannel>();
    auto queue = std::make_shared<stems::NbQueueState>(
        paths.upload_queue_path, stems::nb_restore_queue(paths.upload_queue_path, clock).items,
        wake);
    registry.manage(queue);
    stems::WorkerEnv worker;
    worker.queue = queue;
    worker.db_path = [db = s.db] { return db->lock()->db_path; };
    worker.name_track = [db = s.db, watcher = s.library_watcher](const std::string& job,
                                                                 const std::string& artist,
                                                                 const std::string& title) {
      // A new job has no library zip yet, so there is nothing to retitle.
      return stems::nb_track_meta_upsert(job, artist, title, *db, *watcher, {});
    };
    worker.events = &events;
    auto running = std::make_shared<stems::QueueWorker>(std::move(worker), wake);
    app->add_close_step("The stem service's upload queue", [wake, running] { wake->close(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }

  if (o.create_windows) {
    if (auto made = o.create_windows(); !made) return std::unexpected(made.error());
  }
  return app;
}

}  // namespace orv::app
