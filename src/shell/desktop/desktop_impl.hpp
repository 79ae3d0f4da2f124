#pragma once
// Inside the desktop shell: the GTK side shared by its source files. Everything here runs on the
// event-loop thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_group.hpp"
#include "shell/desktop/app_config.hpp"
#include "shell/desktop/desktop_shell.hpp"
#include "shell/window_state.hpp"

namespace orv::shell::desktop {

struct Window {
  std::string label;
  const WindowSpec* spec = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  DesktopShell::Impl* shell = nullptr;

  GdkWindowState flags = GdkWindowState(0);  // the latest state the window system reported
  WindowState normal;                        // geometry while neither maximised nor full screen
  // Asked to come up maximised or full screen: the window system sizes it, not the placement.
  bool opens_filling = false;
  bool announced_visible = false;  // the visibility the pages were last told
};

// A window a page opened (window.open): its own top-level window with a web view that shares
// the opener's web process, so the opener can write into it and have it print. It is closed by
// its close button or by the page (window.close()).
struct Popup {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  DesktopShell::Impl* shell = nullptr;
};

class TestHook;

// Answers a script message, from any thread: the answer is handed to the loop.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, GMainContext* loop);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  // The text becomes the resolved value of the page's postMessage promise.
  static void send(std::shared_ptr<PageReply> self, std::string text);

 private:
  void send_now(const std::string& text);
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  GMainContext* loop_;
  std::once_flag once_;  // an answer goes out once
};

struct DesktopShell::Impl {
  // First, so it is the last to go: the exit watchdog runs until the rest has been torn down.
  ThreadGroup watchdog;
  DesktopShell* self = nullptr;
  DesktopOptions options;
  std::thread::id loop_thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_ended{false};
  std::atomic<bool> quit_requested{false};  // exit() may come before the loop runs
  std::shared_ptr<int> alive_token = std::make_shared<int>(0);
  bool closing = false;  // the main-close sequence has started

  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Popup>> popups;  // in the order they opened
  std::unique_ptr<TestHook> test_hook;
  InvokeHandler invoke_handler;
  std::function<std::expected<void, std::string>()> setup;
  std::function<void()> main_close_handler;

  std::mutex media_mutex;
  SchemeHandler media_handler;

  WindowStateStore states;
  bool tracking = true;  // window changes update the store
  guint save_source = 0;

  explicit Impl(DesktopOptions o);
  ~Impl();

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }
  // Queues `task` on the loop, never running it in place.
  void post(std::function<void()> task);
  // Runs `fn` on the loop and waits for its result (at once when already there).
  template <typename T>
  std::expected<T, std::string> on_loop(std::function<std::expected<T, std::string>()> fn);

  Window* find(std::string_view label);

  // desktop_windows.cpp
  WindowHost::Result<void> create_window(const WindowSpec& spec);
  void apply_saved_state(Window& w);
  WindowState current_state(const Window& w) const;
  void remember(Window& w);
  void schedule_save();
  void save_states_now();
  void forget_window(Window* w);
  void visibility_changed(Window& w);
  // Moves a window that has just come up partly off screen into its monitor's work area.
  void fit_on_screen(Window& w);
  void connect_page_handlers(WebKitWebView* view, bool interface_page);

  // desktop_popups.cpp
  WebKitWebView* open_popup(WebKitWebView* opener, WebKitNavigationAction* action);
  void forget_popup(Popup* p);
  void destroy_popups();

  // desktop_shell.cpp
  void on_script_message(Window& from, JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver_event(const std::string& text, const std::optional<std::string>& label);
  void close_main(int code);
  bool on_delete(Window& w);

  // desktop_ops.cpp: the shell's own operations a page may use.
  void shell_op(Window& from, std::string_view op, const nlohmann::ordered_json& args,
                std::shared_ptr<PageReply> reply);
  void relaunch();

  // desktop_schemes.cpp
  void register_schemes();
};

template <typename T>
std::expected<T, std::string> DesktopShell::Impl::on_loop(
    std::function<std::expected<T, std::string>()> fn) {
  if (on_loop_thread()) return fn();
  if (loop_ended) return std::unexpected("the window system has shut down");
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = promise->get_future();
  post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return std::unexpected("the window system did not answer");
  }
  return future.get();
}

// {"ok": value} / {"error": text} as the page's promise sees it.
std::string ok_text(const nlohmann::ordered_json& value);
std::string error_text(std::string_view text);

}  // namespace orv::shell::desktop
