#pragma once
// The start-up setup routine: runs once, on the thread that delivers commands, before any
// window exists. In this order it settles where the files live, moves legacy files in, puts a
// staged backup restore in place, restores (or refuses) the saved show, starts the karaoke
// playback thread, the playback state publisher and the session autosave, prepares the catalog,
// starts the presence watcher, the catalog reparse pass, the library watcher and the preview
// player, registers the shared states and creates the windows. Only a thread or a window that
// cannot be created stops it; every other failure is one stderr line and start-up goes on with
// a safe default.
//
// What it leaves running is a `RunningApp`, whose `close_show` ends the show when the main
// window closes (or, headless, on SIGINT or SIGTERM).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/background.hpp"
#include "app/data_folder.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "core/time.hpp"

namespace orv::playback::output {
class AudioHost;
}

namespace orv::app {

struct SetupOptions {
  // The settled data folder (`settle_data_folder`); none: files live in `working_dir`.
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path working_dir;  // empty: the process's current directory
  // The shell's own files and folders (the single-instance lock and socket, the updater's
  // settings and downloads, the window state), which no command may write over, like the data
  // folder's own (own_data_files).
  std::vector<std::filesystem::path> shell_files;
  std::vector<std::filesystem::path> shell_folders;
  EventSink* events = nullptr;   // the shell; must outlive the RunningApp
  const Clock* clock = nullptr;  // null: the system clock
  // The audio output devices; none: the machine's (PortAudio, or the null device without a
  // sound card).
  std::shared_ptr<playback::output::AudioHost> audio_host;
  // The windows the preview places; none headless.
  shell::desktop::WindowHost* windows = nullptr;
  // Creates the windows, last; none without windows (headless).
  std::function<std::expected<void, std::string>()> create_windows;

  // The pacing of the background work; tests shorten it.
  std::chrono::milliseconds autosave_interval{3000};
  std::chrono::milliseconds presence_interval{30000};
  std::chrono::milliseconds reparse_delay{20000};
  std::chrono::milliseconds missing_library_delay{3000};
  std::chrono::milliseconds library_debounce{2000};
  std::chrono::milliseconds playback_tick = playback::kPlaybackTick;
  std::chrono::milliseconds publisher_interval = playback::kPublisherInterval;
};

class RunningApp {
 public:
  RunningApp(AppPaths paths, AppStates states);
  // Stops the background threads, the library watcher and a running song-length pass, without
  // a last save; nothing reports to the event sink afterwards, except a thread whose stop did
  // not finish within kShutdownStepLimit (core/bounded_wait.hpp), which is left behind: the
  // program then ends without unwinding.
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  const AppPaths& paths() const { return paths_; }
  const AppStates& states() const { return states_; }
  BackgroundThreads& threads() { return threads_; }
  void set_dj_state(std::shared_ptr<DjHostState> dj) { states_.dj = std::move(dj); }

  // The preview player, registered with the other states and stopped with the threads.
  void set_preview(std::shared_ptr<PreviewPlayerState> preview);

  // Work that must happen when the show ends, after the session file is saved (stopping the
  // local server, for one). Steps run in the order they were added, each waited for at most
  // kShutdownStepLimit (core/bounded_wait.hpp); `name` is what stderr calls one left behind.
  void add_close_step(std::function<void()> step);
  void add_close_step(std::string name, std::function<void()> step);

  // The first step of the end, before the calls still running are waited for: the DJ host's
  // work (decoding a track to load, analyse or draw) and a running identification stop, so
  // they end at once instead of holding the exit. Idempotent.
  void begin_close();

  // Ends the show: stops the presence watcher and the autosave (a cycle in progress finishes),
  // writes the session file once, synchronously, so the last seconds of the show are kept,
  // then runs the close steps. Only the first call does anything. Never throws. When that last
  // write fails, the changes since the previous save are lost: the answer is then the text
  // (naming the file and the reason) also written to stderr, for the program's exit status.
  std::expected<void, std::string> close_show();

 private:
  AppPaths paths_;
  AppStates states_;
  BackgroundThreads threads_;
  std::mutex close_mutex_;
  bool closed_ = false;
  struct CloseStep {
    std::string name;
    std::function<void()> fn;
  };
  std::vector<CloseStep> close_steps_;
};

// Runs the routine, registering the states in `registry`. The error is the text of the thread
// or window that could not be created.
std::expected<std::unique_ptr<RunningApp>, std::string> setup_app(States& registry,
                                                                  SetupOptions options);

}  // namespace orv::app
