/*
 * Serves a line-based JSON protocol on a Unix socket, so that a test can inspect and drive the
 * shell's real GTK windows. TestHook::start binds the socket, and each accepted connection runs a
 * loop in which read_next waits for a line, on_line hands it to handle, and the next read begins.
 * Most operations answer before handle returns; a script run answers later from on_eval_done, so
 * its answer can arrive after those of later requests, and the id tells them apart. Connections
 * are shared by pending callbacks and can outlive the hook, so they share its cancellable, which
 * must be cancelled before the shell goes away.
 */
#include "shell/desktop/desktop_test_hook.hpp"

#include <fmt/format.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "shell/desktop/desktop_impl.hpp"

namespace orv::shell::desktop {

namespace {

using nlohmann::ordered_json;
constexpr std::string_view kLog = "desktop";

// One test's connection. Shared by its read loop and the script runs it waits for.
struct Connection {
  // Borrowed from the shell that started the hook; on_line checks stopped() before handle follows
  // this pointer.
  DesktopShell::Impl* shell = nullptr;
  GSocketConnection* socket = nullptr;
  GDataInputStream* in = nullptr;
  GCancellable* cancel = nullptr;  // the hook's: cancelled when the hook stops

  // Each of these is a reference the connection owns, released when the last pending read or
  // script run lets go of it.
  ~Connection() {
    if (in) g_object_unref(in);
    if (socket) g_object_unref(socket);
    if (cancel) g_object_unref(cancel);
  }
  bool stopped() const { return g_cancellable_is_cancelled(cancel); }

  // Compact dumping escapes line breaks inside strings, so an answer stays on one line. The
  // replace handler turns invalid UTF-8, say in a page's title, into a replacement character,
  // where the default would throw. Once the hook has stopped, the answer is dropped.
  void send(const ordered_json& answer) {
    if (stopped()) return;
    const std::string line =
        answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(socket));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, cancel, nullptr);
  }
};

using ConnectionPtr = std::shared_ptr<Connection>;

ordered_json rect_json(int x, int y, int width, int height) {
  return ordered_json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The geometry is what GTK reports in logical pixels. The keys frame, client and work_area appear
// only for a mapped window, so a test has to expect them to be missing for a hidden one.
ordered_json window_json(GtkWindow* window, const std::string& label, const char* kind,
                         WebKitWebView* view) {
  ordered_json j;
  j["label"] = label;
  j["kind"] = kind;
  const char* title = gtk_window_get_title(window);
  j["title"] = title ? title : "";
  j["visible"] = gtk_widget_get_visible(GTK_WIDGET(window)) != 0;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  j["uri"] = uri ? uri : "";
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  j["position"] = ordered_json{{"x", x}, {"y", y}};
  j["size"] = ordered_json{{"width", width}, {"height", height}};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    GdkRectangle f;
    // The frame extents include the window manager's title bar and borders, while the client
    // rectangle below starts at the content's own corner. The difference between the two is the
    // decoration.
    gdk_window_get_frame_extents(gdk, &f);
    j["frame"] = rect_json(f.x, f.y, f.width, f.height);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    j["client"] = rect_json(ox, oy, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    GdkDisplay* display = gdk_display_get_default();
    if (GdkMonitor* m = display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr) {
      GdkRectangle a;
      gdk_monitor_get_workarea(m, &a);
      j["work_area"] = rect_json(a.x, a.y, a.width, a.height);
    }
  }
  return j;
}

bool is_own(DesktopShell::Impl& shell, GtkWindow* window) {
  for (auto& w : shell.windows) {
    if (w->window == window) return true;
  }
  for (auto& p : shell.popups) {
    if (p->window == window) return true;
  }
  return false;
}

// The other top-level windows on screen: the print dialog, file choosers, message boxes.
std::vector<GtkWindow*> dialogs(DesktopShell::Impl& shell) {
  // The result is a snapshot of borrowed pointers, so close_dialogs can close windows without
  // walking a list that GTK is changing.
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (!is_own(shell, window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      out.push_back(window);
    }
  }
  // Frees the list alone: GTK keeps ownership of the windows in it.
  g_list_free(all);
  return out;
}

// What a script run needs when it ends: the shared pointer keeps the connection alive until then,
// and the id marks the answer.
struct EvalCall {
  ConnectionPtr connection;
  ordered_json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the object handle allocated, so it is freed on both the error and the success path.
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  ordered_json answer{{"id", call->id}};
  if (value == nullptr) {
    answer["error"] = error ? error->message : "the script failed";
    g_clear_error(&error);
  } else {
    // A script that returns undefined, null or something with no JSON form answers {"ok": null}.
    // Parsing runs without exceptions, so a text that cannot be parsed comes back as a discarded
    // value and is turned into null too.
    ordered_json v = nullptr;
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      gchar* text = jsc_value_to_json(value, 0);
      if (text != nullptr) v = ordered_json::parse(text, nullptr, false);
      g_free(text);
      if (v.is_discarded()) v = nullptr;
    }
    answer["ok"] = std::move(v);
    g_object_unref(value);
  }
  call->connection->send(answer);
}

// Carries out one request. The id is echoed as it came, whatever its JSON type, and is null when
// the request has none.
void handle(const ConnectionPtr& c, const std::string& line) {
  DesktopShell::Impl& shell = *c->shell;
  const ordered_json request = ordered_json::parse(line, nullptr, false);
  if (!request.is_object()) {
    c->send(ordered_json{{"id", nullptr}, {"error", "a request is one JSON object per line"}});
    return;
  }
  const ordered_json id = request.value("id", ordered_json(nullptr));
  const std::string op = request.value("op", "");
  // Both helpers return nothing, which lets a branch send its answer and leave with one return
  // statement.
  auto fail = [&](std::string text) { c->send(ordered_json{{"id", id}, {"error", text}}); };
  auto ok = [&](ordered_json value) {
    c->send(ordered_json{{"id", id}, {"ok", std::move(value)}});
  };

  if (op == "eval") {
    const std::string label = request.value("window", "main");
    const std::string script = request.value("script", "");
    WebKitWebView* view = nullptr;
    // The name popup means the one opened last; with none open the view stays null and the request
    // fails like an unknown label.
    if (label == "popup") {
      if (!shell.popups.empty()) view = shell.popups.back()->view;
    } else if (Window* w = shell.find(label)) {
      view = w->view;
    }
    if (view == nullptr) return fail(fmt::format("no window {}", label));
    // The call returns at once and the next request is read while the script runs. Passing the
    // hook's cancellable ends the wait when the hook stops.
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, c->cancel, on_eval_done,
                                                   new EvalCall{c, id});
    return;
  }
  if (op == "windows") {
    ordered_json list = ordered_json::array();
    for (auto& w : shell.windows)
      list.push_back(window_json(w->window, w->label, "window", w->view));
    for (auto& p : shell.popups) list.push_back(window_json(p->window, "", "popup", p->view));
    return ok(std::move(list));
  }
  if (op == "dialogs") {
    ordered_json list = ordered_json::array();
    for (GtkWindow* d : dialogs(shell)) {
      // Here kind is the window's GTK type name, for example GtkFileChooserDialog, and the uri
      // stays empty because there is no view.
      ordered_json j = window_json(d, "", G_OBJECT_TYPE_NAME(d), nullptr);
      list.push_back(std::move(j));
    }
    return ok(std::move(list));
  }
  if (op == "close_dialogs") {
    int closed = 0;
    for (GtkWindow* d : dialogs(shell)) {
      // A dialog gets the response its Cancel button would give, so the code waiting on it takes
      // its usual path. Other windows get an ordinary close request. The answer counts the windows
      // asked, not those already gone.
      if (GTK_IS_DIALOG(d)) {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      } else {
        gtk_window_close(d);
      }
      ++closed;
    }
    return ok(closed);
  }
  if (op == "pixels") {
    const ordered_json points = request.value("points", ordered_json::array());
    if (!points.is_array()) return fail("pixels needs a list of points");
    GdkWindow* root = gdk_get_default_root_window();
    const int width = gdk_window_get_width(root);
    const int height = gdk_window_get_height(root);
    // One picture serves all the points, so the colours belong to the same moment.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (shot == nullptr) return fail("the screen could not be read");
    const guchar* data = gdk_pixbuf_read_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    ordered_json colours = ordered_json::array();
    for (const auto& p : points) {
      // Anything but a pair of numbers, such as [10] or ["a", 2], becomes (-1, -1) and is refused
      // by the same range check as a point off the screen. One bad point fails the whole request.
      const bool point = p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number();
      const int x = point ? p[0].get<int>() : -1;
      const int y = point ? p[1].get<int>() : -1;
      if (x < 0 || y < 0 || x >= width || y >= height) {
        g_object_unref(shot);
        return fail(fmt::format("{} is not a point on the screen", p.dump()));
      }
      // Rows may be padded, so the row offset uses the stride in bytes, not width times channels.
      // With a stride of 5760 and 3 channels, point (10, 2) lies at 2 * 5760 + 10 * 3 = 11550. The
      // cast keeps the row product from overflowing an int.
      const guchar* at = data + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      colours.push_back(ordered_json::array({at[0], at[1], at[2]}));
    }
    g_object_unref(shot);
    return ok(std::move(colours));
  }
  if (op == "screenshot") {
    const std::string path = request.value("path", "");
    if (path.empty()) return fail("a screenshot needs a path");
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (shot == nullptr) return fail("the screen could not be read");
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
    g_object_unref(shot);
    if (!saved) {
      std::string text = error ? error->message : "the picture could not be written";
      g_clear_error(&error);
      return fail(text);
    }
    return ok(nullptr);
  }
  fail(fmt::format("unknown op {}", op));
}

void read_next(ConnectionPtr c);

void on_line(GObject*, GAsyncResult* result, gpointer data) {
  // The heap-allocated pointer from read_next is owned here, so every return frees it. Returning
  // without another read_next drops this reference, and the connection closes once no script run
  // holds it.
  std::unique_ptr<ConnectionPtr> holder(static_cast<ConnectionPtr*>(data));
  ConnectionPtr c = *holder;
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish_utf8(c->in, result, &length, nullptr);
  // The stop check has to come before handle, because a read can finish after the hook is gone,
  // when the shell may be gone too.
  if (line == nullptr || c->stopped()) {  // the test hung up, or the hook stops
    g_free(line);
    return;
  }
  const std::string text(line, length);
  g_free(line);
  handle(c, text);
  read_next(std::move(c));
}

void read_next(ConnectionPtr c) {
  // Both pointers are copied out first: the order in which arguments are evaluated is unspecified,
  // and c is empty once it has been moved from.
  GDataInputStream* in = c->in;
  GCancellable* cancel = c->cancel;
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, cancel, on_line,
                                      new ConnectionPtr(std::move(c)));
}

struct Listening {
  DesktopShell::Impl* shell;
  GCancellable* cancel;
};

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* l = static_cast<Listening*>(data);
  auto c = std::make_shared<Connection>();
  c->shell = l->shell;
  // The service drops its own reference after the signal, so the connection takes one to keep the
  // socket open.
  c->socket = G_SOCKET_CONNECTION(g_object_ref(socket));
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
  c->cancel = G_CANCELLABLE(g_object_ref(l->cancel));
  read_next(std::move(c));
  return TRUE;
}

}  // namespace

// Kept on the heap at a fixed address, because the signal handler holds a pointer to listening
// while the TestHook itself is still being built.
struct TestHook::State {
  Listening listening;
};

std::unique_ptr<TestHook> TestHook::start(DesktopShell::Impl& shell,
                                          const std::filesystem::path& path) {
  std::error_code ec;
  // An existing path is never replaced, whatever it is. The destructor removes the socket file, so
  // a normal stop leaves the path free for the next start.
  if (std::filesystem::exists(path, ec)) {
    orv::logf(kLog, "test hook: {} exists already", path.string());
    return nullptr;
  }
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  const bool bound =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!bound) {
    orv::logf(kLog, "test hook: cannot listen on {}: {}", path.string(),
              error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(service);
    return nullptr;
  }
  // Whoever may connect may run scripts in the console: this user only.
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  auto state = std::make_unique<State>(State{Listening{&shell, g_cancellable_new()}});
  // The handler is connected before the service starts, so no connection arrives without one.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &state->listening);
  g_socket_service_start(service);
  orv::logf(kLog, "test hook listening on {}", path.string());
  return std::unique_ptr<TestHook>(new TestHook(service, path, std::move(state)));
}

TestHook::TestHook(GSocketService* service, std::filesystem::path path,
                   std::unique_ptr<State> state)
    : service_(service), path_(std::move(path)), state_(std::move(state)) {}

TestHook::~TestHook() {
  // Cancelling comes first: pending reads and script waits then end, and connections that live on
  // see stopped() through their own reference to the cancellable.
  g_cancellable_cancel(state_->listening.cancel);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  // The handler's data is part of state_, which is freed right after this destructor, so the
  // handler must not outlast it.
  g_signal_handlers_disconnect_by_data(service_, &state_->listening);
  g_object_unref(service_);
  g_object_unref(state_->listening.cancel);
  std::error_code ec;
  // The error code overload keeps a file that is already gone from throwing out of the destructor.
  std::filesystem::remove(path_, ec);
}

}  // namespace orv::shell::desktop
