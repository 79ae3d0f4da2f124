/*
 * Runs the GTK event loop that hosts the web views and carries work onto its thread. Events, close
 * requests and focus requests enter through post, which queues them on the loop's context. A
 * page's message is checked for its origin and key, then goes to shell_op or the invoke handler,
 * and the answer travels back to the loop thread through a PageReply. The main window's close and
 * the stop signals both lead to close_main, which tears down the windows and quits the loop. Only
 * the media handler is guarded by a mutex, so the others should be set before run() starts.
 */
#include "shell/desktop/desktop_shell.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/bounded_wait.hpp"
#include "core/json/any.hpp"
#include "core/log.hpp"
#include "shell/desktop/desktop_impl.hpp"
#include "shell/desktop/desktop_test_hook.hpp"
#include "shell/desktop/page_script.hpp"
#include "shell/ipc_message.hpp"

namespace orv::shell::desktop {

namespace {

constexpr std::string_view kLog = "desktop";
constexpr auto kExitWatchdog = std::chrono::milliseconds(500);

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  // GLib calls this from C, so an exception has to end here; a failed task does not stop the loop.
  try {
    (*task)();
  } catch (const std::exception& e) {
    orv::logf(kLog, "a window task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran, so a queued task is
// freed even if the loop never reaches it.
void drop_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void queue_on(GMainContext* context, std::function<void()> task) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, behind input and redraws; at the default priority a
  // busy page does not hold tasks back, and they keep their order of posting.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), drop_task);
  // Attaching may be done from any thread and wakes the loop if it sleeps.
  g_source_attach(source, context);
  g_source_unref(source);
}

// GLib runs this as an ordinary source on the loop, not inside the signal handler, so GTK calls
// and logging are allowed here.
gboolean on_stop_signal(gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  orv::log_line(kLog, "stop signal received; closing the main window");
  // The end from here is bounded as a whole (core/bounded_wait.hpp), as the headless run's is.
  orv::start_exit_clock();
  if (Window* main = impl->find("main"); main != nullptr && !impl->closing) {
    gtk_window_close(main->window);
  } else {
    // Reached without a main window or with the close already under way. In the second case
    // close_main returns at once, so exit is called here as well to make sure the loop quits.
    impl->close_main(0);
    impl->self->exit(0);
  }
  // Keeps the source installed: a second signal is still handled, and run() can remove it by its
  // id.
  return G_SOURCE_CONTINUE;
}

gboolean on_script_message_signal(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->on_script_message(*w, value, reply);
  // TRUE tells WebKit that the reply will be given, possibly after this handler has returned;
  // PageReply holds the reference that allows it.
  return TRUE;
}

}  // namespace

std::string ok_text(const nlohmann::ordered_json& value) {
  return http_answer_text(Answer{true, value});
}

std::string error_text(std::string_view text) {
  return http_answer_text(Answer{false, std::string(text)});
}

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, GMainContext* loop)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      loop_(g_main_context_ref(loop)) {}

PageReply::~PageReply() {
  // Unanswered, the page's promise gets an undefined value, which its script turns into an
  // error.
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
  g_main_context_unref(loop_);
}

// Static and given the shared pointer, so that a queued answer keeps its PageReply alive until the
// loop has sent it.
void PageReply::send(std::shared_ptr<PageReply> self, std::string text) {
  // Read before self is moved into the closure below; the order in which call arguments are
  // evaluated is not fixed.
  GMainContext* loop = self->loop_;
  // True only on the thread that owns the context at this moment. Elsewhere, or while no loop is
  // running, the answer is queued.
  if (g_main_context_is_owner(loop)) {
    self->send_now(text);
    return;
  }
  queue_on(loop, [self = std::move(self), text = std::move(text)] { self->send_now(text); });
}

void PageReply::send_now(const std::string& text) {
  // The first answer counts and a later one is ignored, as a script message reply can be given
  // once.
  std::call_once(once_, [&] {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  });
}

DesktopShell::Impl::Impl(DesktopOptions o)
    : options(std::move(o)), states(options.data_dir / std::string(kWindowStateFile)) {}

DesktopShell::Impl::~Impl() {
  // A save still pending would otherwise fire on a destroyed object.
  if (save_source != 0) g_source_remove(save_source);
  tracking = false;
  // From here open_popup refuses new windows and close_main returns at once, so the teardown below
  // cannot start either of them.
  closing = true;
  test_hook.reset();
  destroy_popups();
  // Each round reads back() afresh and ends only because the handler shortens the list; a window
  // that stayed in it would make this loop endless.
  while (!windows.empty()) {
    GtkWidget* widget = GTK_WIDGET(windows.back()->window);
    gtk_widget_destroy(widget);  // its "destroy" handler forgets it
  }
  if (web_context) g_object_unref(web_context);
  if (loop) g_main_loop_unref(loop);
}

void DesktopShell::Impl::post(std::function<void()> task) {
  // A task that outlives the shell (an event emitted while it shuts down) is dropped unrun.
  queue_on(context, [alive = std::weak_ptr<int>(alive_token), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

Window* DesktopShell::Impl::find(std::string_view label) {
  for (auto& w : windows) {
    // The pointer is good until the window leaves the list, so look it up again in each task
    // instead of keeping it.
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void DesktopShell::Impl::on_script_message(Window& from, JSCValue* value,
                                           WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<PageReply>(raw_reply, jsc_value_get_context(value), context);
  // Only the interface's own pages hold the key, but a page that navigated elsewhere must not
  // reach the core even with it.
  const char* uri = webkit_web_view_get_uri(from.view);
  if (uri == nullptr || !std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) {
    PageReply::send(reply, error_text("calls are accepted only from the interface's own pages"));
    return;
  }
  if (!jsc_value_is_string(value)) {
    PageReply::send(reply, error_text("invalid message: expected JSON text"));
    return;
  }
  gchar* raw_text = jsc_value_to_string(value);
  std::string text = raw_text ? raw_text : "";
  g_free(raw_text);

  auto message = parse_page_message(text, options.key);
  if (!message) {
    PageReply::send(reply, error_text(message.error()));
    return;
  }
  if (message->is_shell_op()) {
    const std::string op(message->shell_op());
    // A call without arguments passes a null JSON value on to shell_op.
    nlohmann::ordered_json args =
        message->args ? json::to_ordered_nlohmann(*message->args) : nlohmann::ordered_json();
    shell_op(from, op, args, std::move(reply));
    return;
  }
  Call call;
  call.name = std::move(message->cmd);
  if (auto& raw = message->raw) {
    call.body = Body::from_bytes(std::move(*raw));
  } else {
    call.body = Body::from_json(std::move(message->doc), message->args);
  }
  call.headers = std::move(message->headers);
  call.window = from.label;
  // The handler may answer from any thread and at any later time: the closure shares the
  // PageReply, and send moves the text to the loop.
  call.reply = Reply(call.name,
                     [reply](Answer answer) { PageReply::send(reply, http_answer_text(answer)); });
  deliver_call(invoke_handler, std::move(call));
}

void DesktopShell::Impl::deliver_event(const std::string& text,
                                       const std::optional<std::string>& label) {
  // Without a label every window in the list gets the event; popups are kept in a list of their
  // own and get none.
  for (auto& w : windows) {
    if (label && w->label != *label) continue;
    GVariantBuilder args;
    // The text goes in as the argument m, not as part of the script, so quotes in it need no
    // escaping. Ending the builder uses it up, hence a new one for each window.
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__orvella_event) window.__orvella_event(m);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void DesktopShell::Impl::close_main(int code) {
  // A second close, such as a stop signal after the close button, must not run the handler or
  // start the watchdog twice.
  if (closing) return;
  closing = true;
  // Remember the windows as they are now, before they go.
  for (auto& w : windows) remember(*w);
  save_states_now();
  tracking = false;

  destroy_popups();
  // Collected first, because destroying a window removes it from windows, which would break a loop
  // running over that list.
  std::vector<GtkWidget*> others;
  for (auto& w : windows) {
    if (w->label != "main") others.push_back(GTK_WIDGET(w->window));
  }
  for (GtkWidget* widget : others) gtk_widget_destroy(widget);

  if (main_close_handler) {
    // A failing handler is logged, and the exit below still takes place.
    try {
      main_close_handler();
    } catch (const std::exception& e) {
      orv::logf(kLog, "closing the show failed: {}", e.what());
    }
  }
  self->exit(code);
  if (options.exit_watchdog) {
    // The shell goes last when the program ends, so the watchdog covers the whole way out;
    // the shell's end stops it.
    watchdog.start([code](std::stop_token stop) {
      // When 500 ms pass without a stop, _Exit ends the process with the same code, running no
      // destructors and no atexit handlers that could hang as well.
      if (ThreadGroup::sleep_for(stop, kExitWatchdog)) std::_Exit(code);
    });
  }
}

bool DesktopShell::Impl::on_delete(Window& w) {
  if (w.label != "main") {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return true;  // the close is stopped: the window and its page live on
  }
  close_main(0);
  return false;  // the main window closes
}

DesktopShell::DesktopShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // Posted tasks, close_main and run() go through self, so nothing that needs it may run before
  // this point.
  impl_->self = this;
}

DesktopShell::~DesktopShell() = default;

std::expected<std::unique_ptr<DesktopShell>, std::string> DesktopShell::create(
    DesktopOptions options) {
  // Reports a missing display as false, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open the display");
  }
  // The names belong to the process, so they are set once even if several shells are created in
  // turn.
  static std::once_flag named;
  std::call_once(named, [] {
    g_set_prgname(std::string(kIdentifier).c_str());
    g_set_application_name(std::string(kProductName).c_str());
  });
  auto impl = std::make_unique<Impl>(std::move(options));
  impl->loop_thread = std::this_thread::get_id();
  impl->context = g_main_context_default();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->states.load();

  const auto web_data = impl->options.data_dir / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (web_data / "data").c_str(), "base-cache-directory",
      (web_data / "cache").c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The schemes must be known before the first web view loads a page. They keep the Impl's
  // address, which stays the same when the unique_ptr is moved below.
  impl->register_schemes();
  return std::unique_ptr<DesktopShell>(new DesktopShell(std::move(impl)));
}

void DesktopShell::set_invoke_handler(InvokeHandler handler) {
  impl_->invoke_handler = std::move(handler);
}

void DesktopShell::set_setup(std::function<std::expected<void, std::string>()> setup) {
  impl_->setup = std::move(setup);
}

void DesktopShell::set_main_close_handler(std::function<void()> handler) {
  impl_->main_close_handler = std::move(handler);
}

void DesktopShell::set_media_handler(SchemeHandler handler) {
  std::lock_guard<std::mutex> g(impl_->media_mutex);
  impl_->media_handler = std::move(handler);
}

int DesktopShell::run() {
  Impl& d = *impl_;
  bool failed = false;
  // Queued first, so it runs as the loop starts, ahead of tasks posted later. It writes to failed
  // on this stack frame, which stays in place while the loop runs.
  d.post([&d, &failed] {
    std::expected<void, std::string> r;
    try {
      r = d.setup ? d.setup() : d.self->create_windows();
    } catch (const std::exception& e) {
      r = std::unexpected(std::string(e.what()));
    }
    if (!r) {
      orv::logf(kLog, "Failed to setup app: {}", r.error());
      // Kept apart from exit_code so that run() returns 1 even if another exit call stores a
      // different code.
      failed = true;
      d.self->exit(1);
    }
  });
  guint signal_sources[2] = {0, 0};
  if (d.options.handle_stop_signals) {
    signal_sources[0] = g_unix_signal_add(SIGINT, on_stop_signal, &d);
    signal_sources[1] = g_unix_signal_add(SIGTERM, on_stop_signal, &d);
  }
  if (!d.test_hook) {
    std::filesystem::path hook = d.options.test_hook;
    // A path in the options wins; the environment variable is read only when that path is empty.
    if (const char* env = std::getenv(kTestHookEnv); hook.empty() && env != nullptr) hook = env;
    if (!hook.empty()) d.test_hook = TestHook::start(d, hook);
  }
  // g_main_loop_run would forget a quit made before it started, so an exit called earlier has to
  // be caught by this flag.
  if (!d.quit_requested) g_main_loop_run(d.loop);
  d.loop_ended = true;
  // Zero means that the signal source was never installed.
  for (guint source : signal_sources) {
    if (source != 0) g_source_remove(source);
  }
  // Late answers and events still queued go out now, within reason.
  for (int i = 0; i < 1000 && g_main_context_iteration(d.context, FALSE); ++i) {
  }
  return failed ? 1 : d.exit_code.load();
}

void DesktopShell::focus_main_window() {
  post([this] {
    if (!impl_->find("main")) return;
    // Each step on its own: a refusal of one does not stop the next.
    (void)show("main");
    (void)unminimize("main");
    (void)set_focus("main");
  });
}

void DesktopShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The text is built on the caller's thread, so payload need not outlive this call.
  post([this, text = ipc_event_text(event, payload)] { impl_->deliver_event(text, std::nullopt); });
}

void DesktopShell::emit_to(std::string_view window_label, std::string_view event,
                           const nlohmann::ordered_json& payload) {
  // The label is copied because the view may point to text that is gone by the time the task runs.
  post([this, text = ipc_event_text(event, payload), label = std::string(window_label)] {
    impl_->deliver_event(text, label);
  });
}

void DesktopShell::post(std::function<void()> task) {
  impl_->post(std::move(task));
}

void DesktopShell::exit(int code) {
  // GMainLoop may be quit from any thread.
  impl_->exit_code = code;
  // Set before the quit, like the code above, so that run() finds both when the loop returns.
  impl_->quit_requested = true;
  g_main_loop_quit(impl_->loop);
}

void DesktopShell::request_close(std::string_view label) {
  post([this, label = std::string(label)] {
    // Goes through the same path as the close button: a secondary window is hidden, while "main"
    // ends the shell. An unknown label is ignored.
    if (Window* w = impl_->find(label)) gtk_window_close(w->window);
  });
}

// Connected per window in desktop_windows.cpp.
GCallback script_message_callback() {
  return G_CALLBACK(on_script_message_signal);
}

}  // namespace orv::shell::desktop
