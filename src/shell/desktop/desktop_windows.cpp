// The windows: creating them from the configuration, remembering their state, and the window
// operations of WindowHost.
#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/desktop/desktop_impl.hpp"
#include "shell/desktop/page_script.hpp"
#include "shell/window_placement.hpp"
#include "shell/windows.hpp"

namespace orv::shell::desktop {

GCallback script_message_callback();  // desktop_shell.cpp

namespace {

constexpr std::string_view kLog = "desktop";
// The longest a change waits before it is written, since later changes do not restart the timer.
constexpr guint kSaveDelaySeconds = 1;

std::string not_found(std::string_view label) {
  return fmt::format("window not found: {}", label);
}

// TRUE tells GTK the close request is dealt with and the window stays; FALSE lets GTK go on and
// destroy it, which leads to on_destroy.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  return w->shell->on_delete(*w) ? TRUE : FALSE;
}

// Frees the Window behind the data pointer, so nothing may use w after this call.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->forget_window(w);
}

// Runs on each move or resize. Returning FALSE lets GTK handle the event as well.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->remember(*w);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The flags must be stored before remember runs, since it reads them to decide whether the
  // present size and position count as the normal ones.
  w->flags = event->new_window_state;
  w->shell->remember(*w);
  return FALSE;
}

// Connected to both show and hide; which of them happened is read from the widget.
void on_visibility(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->remember(*w);
  w->shell->visibility_changed(*w);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->fit_on_screen(*w);
  return FALSE;
}

gboolean save_soon(gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  // Cleared first because this source is the one running: save_states_now would otherwise try to
  // remove it, and the return value already does that.
  impl->save_source = 0;
  impl->save_states_now();
  return G_SOURCE_REMOVE;
}

// The slash added to the origin makes the match end at the host name, so a longer host that merely
// begins with the same text is not taken for the interface. A null address counts as foreign.
bool is_own_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kAppOrigin) + "/") || u == "about:blank";
}

// Pages stay on the interface's own origin; links elsewhere open nothing (the interface opens
// web pages in the system browser through its own command).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default handling. The cast below is valid only for the
  // other types, so this test has to stay ahead of it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Only a navigation within an existing page can be let through. A request for a new window
  // through this signal is ignored even for the interface's own address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The interface records from the microphone and lists audio devices; nothing else is granted.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The page's present address is what counts, so a view showing anything else is refused even
  // though it was created for the interface. Returning TRUE tells WebKit that the request has been
  // answered.
  const bool own = is_own_page(webkit_web_view_get_uri(view));
  if (own && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
              WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A window a page opens (a printable report) needs no device.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// WebKit loads the new page into the view returned here.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  return GTK_WIDGET(impl->open_popup(view, action));
}

// Converts GDK's logical pixels to device pixels for callers of WindowHost. At a scale of 2, a
// work area of 1920 by 1040 at (0, 40) becomes 3840 by 2080 at (0, 80). Negative sizes are raised
// to 0, as they would wrap in the unsigned fields.
WorkArea work_area_of(GdkMonitor* monitor) {
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return WorkArea{{r.x * scale, r.y * scale},
                  {static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                   static_cast<std::uint32_t>(std::max(0, r.height * scale))}};
}

// The work areas of the display's monitors, in logical pixels as GTK places windows.
std::vector<Rect> work_areas() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    out.push_back(Rect{r.x, r.y, r.width, r.height});
  }
  return out;
}

// The work area of the monitor a window at `frame` opens on.
std::optional<Rect> work_area_for(const Rect& frame) {
  const auto areas = work_areas();
  const auto i = monitor_for(frame, areas);
  if (!i) return std::nullopt;
  return areas[*i];
}

// Runs `fn` with the window of `label` on the loop thread.
template <typename T, typename F>
WindowHost::Result<T> with_window(DesktopShell::Impl& impl, std::string_view label, F fn) {
  // The lookup happens inside the loop call, so the pointer is found and used in the same step and
  // cannot go stale in between. The closure keeps its own copy of the label, and fn never sees a
  // null window.
  return impl.on_loop<T>(
      [&impl, label = std::string(label), fn = std::move(fn)]() -> WindowHost::Result<T> {
        Window* w = impl.find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        return fn(w);
      });
}

}  // namespace

// Builds one window in the order its parts depend on: script and command channel, web view, GTK
// window, signals, then the page load and the saved state. The spec is kept by pointer and must
// outlive the window.
WindowHost::Result<void> DesktopShell::Impl::create_window(const WindowSpec& spec) {
  auto w = std::make_unique<Window>();
  w->label = std::string(spec.label);
  w->spec = &spec;
  w->shell = this;
  // The starting geometry, used until a saved state or the first report from GTK replaces it.
  w->normal = WindowState{0, 0, spec.width, spec.height, false, spec.visible, true, false};

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so it runs before the page's own scripts, and in the top frame
  // only, so embedded frames do not get it.
  const std::string script = page_script(options.key.str(), spec.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, nullptr)) {
    g_object_unref(content);
    return std::unexpected(
        fmt::format("the {} window's command channel could not be set up", spec.label));
  }
  // The handlers get the address of the heap object, which stays the same when the unique_ptr is
  // moved into windows below.
  g_signal_connect(content, "script-message-with-reply-received::orvella",
                   script_message_callback(), w.get());

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", options.development ? TRUE : FALSE,
      "media-playback-requires-user-gesture", FALSE, "enable-media-stream", TRUE, "enable-webaudio",
      TRUE, "javascript-can-access-clipboard", TRUE,
      // The pages are the interface's own: a window one opens (its printable report) is let
      // through without waiting for a click.
      "javascript-can-open-windows-automatically", TRUE, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                              "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references to both objects, so the local ones are given up here whether
  // or not it was created.
  g_object_unref(settings);
  g_object_unref(content);
  if (view == nullptr) {
    return std::unexpected(
        fmt::format("the {} window's web view could not be created", spec.label));
  }
  w->view = WEBKIT_WEB_VIEW(view);
  connect_page_handlers(w->view, true);
  // Where the shell takes the drops, the page never sees them (and a dropped file never
  // replaces the page).
  if (spec.shell_takes_drops) gtk_drag_dest_unset(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) {
    gtk_widget_destroy(view);
    return std::unexpected(fmt::format("the {} window could not be created", spec.label));
  }
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, std::string(spec.title).c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(spec.width),
                              static_cast<int>(spec.height));
  gtk_window_set_resizable(w->window, TRUE);
  // The minimum is set on the view, so it applies to the page's area and not to the frame. A
  // min_width of 0 means no minimum, and min_height is then not used either.
  if (spec.min_width > 0) {
    gtk_widget_set_size_request(view, static_cast<int>(spec.min_width),
                                static_cast<int>(spec.min_height));
  }
  if (spec.always_on_top) gtk_window_set_keep_above(w->window, TRUE);
  if (spec.skip_taskbar) gtk_window_set_skip_taskbar_hint(w->window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  // All of these receive the Window as data, and it lives until the destroy signal removes it from
  // the list.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(window, "show", G_CALLBACK(on_visibility), w.get());
  g_signal_connect(window, "hide", G_CALLBACK(on_visibility), w.get());
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), w.get());

  // The reference is taken before the move empties w. The window joins the list before it loads or
  // shows anything, so a handler that looks it up by label finds it.
  Window& ref = *w;
  windows.push_back(std::move(w));
  const std::string uri = fmt::format("{}/?window={}", kAppOrigin, spec.label);
  webkit_web_view_load_uri(ref.view, uri.c_str());
  apply_saved_state(ref);
  return {};
}

// Without a saved state the window keeps the default size from create_window, is not moved, and
// follows the spec's visibility.
void DesktopShell::Impl::apply_saved_state(Window& w) {
  const auto saved = states.remembers(w.label) ? states.get(w.label) : std::nullopt;
  bool visible = w.spec->visible;
  if (saved) {
    w.normal = *saved;
    // A position on a monitor that is gone, or half off one, would put the window out of
    // reach: it comes up inside the work area of the monitor it was nearest.
    const Rect kept{saved->x, saved->y, static_cast<int>(saved->width),
                    static_cast<int>(saved->height)};
    // When no monitor is found, the saved rectangle stands in as its own work area.
    const Rect placed = fit_inside(kept, work_area_for(kept).value_or(kept));
    gtk_window_resize(w.window, placed.width, placed.height);
    gtk_window_move(w.window, placed.x, placed.y);
    gtk_window_set_decorated(w.window, saved->decorated ? TRUE : FALSE);
    // Tells fit_on_screen to skip the first map, when GDK may not yet report the maximized or
    // fullscreen state just asked for.
    w.opens_filling = saved->maximized || saved->fullscreen;
    if (saved->maximized) gtk_window_maximize(w.window);
    if (saved->fullscreen) gtk_window_fullscreen(w.window);
    // The console always opens: a hidden console would leave nothing to close the program with.
    if (w.label != "main") visible = saved->visible;
  }
  // A new GTK window starts hidden, so nothing needs doing when it should stay so.
  if (visible) gtk_widget_show(GTK_WIDGET(w.window));
}

// Joins the last normal geometry with the live flags. A maximized window is thus stored as
// maximized together with the size it had before, not the size of the screen.
WindowState DesktopShell::Impl::current_state(const Window& w) const {
  WindowState s = w.normal;
  s.maximized = (w.flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (w.flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
  s.decorated = gtk_window_get_decorated(w.window);
  return s;
}

// Called on each move, state change, show and hide. Does nothing until tracking is on.
void DesktopShell::Impl::remember(Window& w) {
  if (!tracking) return;
  // A maximized, fullscreen or minimized window keeps its earlier normal geometry. If a window of
  // 1000 by 700 is maximized to 1920 by 1040, w.normal stays 1000 by 700.
  const bool normal_geometry =
      (w.flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                  GDK_WINDOW_STATE_ICONIFIED)) == 0;
  if (normal_geometry && gtk_widget_get_realized(GTK_WIDGET(w.window))) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w.window, &x, &y);
    gtk_window_get_size(w.window, &width, &height);
    if (width > 0 && height > 0) {
      w.normal.x = x;
      w.normal.y = y;
      w.normal.width = static_cast<std::uint32_t>(width);
      w.normal.height = static_cast<std::uint32_t>(height);
    }
  }
  // The geometry above is kept up to date for every window, but only the labels the store
  // remembers go any further.
  if (!states.remembers(w.label)) return;
  states.put(w.label, current_state(w));
  if (states.dirty()) schedule_save();
}

// A pending timer is left alone, so a drag that sends many events leads to one write per delay,
// not one per event.
void DesktopShell::Impl::schedule_save() {
  if (save_source == 0) save_source = g_timeout_add_seconds(kSaveDelaySeconds, save_soon, this);
}

void DesktopShell::Impl::save_states_now() {
  // A direct call cancels the pending timer, which would otherwise fire later with nothing new to
  // write.
  if (save_source != 0) {
    g_source_remove(save_source);
    save_source = 0;
  }
  if (!states.dirty()) return;
  // A failed write is only logged; the program goes on without the saved file.
  if (auto r = states.save(); !r) orv::logf(kLog, "cannot save the window states: {}", r.error());
}

// Matches by address and destroys the Window it finds. A pointer that is not in the list changes
// nothing.
void DesktopShell::Impl::forget_window(Window* w) {
  std::erase_if(windows, [w](const std::unique_ptr<Window>& p) { return p.get() == w; });
}

// Pages of both kinds share the navigation rule and may open windows; only interface pages can be
// granted a device.
void DesktopShell::Impl::connect_page_handlers(WebKitWebView* view, bool interface_page) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request",
                   interface_page ? G_CALLBACK(on_permission) : G_CALLBACK(deny_permission),
                   nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
}

void DesktopShell::Impl::visibility_changed(Window& w) {
  // The windows going away at the end are no news to anyone.
  if (closing) return;
  const bool visible = gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0;
  // Announces changes only: showing a window that is already announced as visible emits nothing.
  if (visible == w.announced_visible) return;
  w.announced_visible = visible;
  // However the window was shown or hidden (a command, its close button, the window
  // manager), every page hears it the same way.
  nlohmann::ordered_json payload;
  payload["label"] = w.label;
  payload["visible"] = visible;
  self->emit(kWindowVisibilityEvent, payload);
}

// Runs on each map and brings a window that reaches beyond its monitor's work area back inside. A
// window that fills the screen is left alone.
void DesktopShell::Impl::fit_on_screen(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (gdk == nullptr) return;
  // Joins the last reported flags with GDK's present state, so a window counts as filling the
  // screen if either says so.
  const auto state = GdkWindowState(w.flags | gdk_window_get_state(gdk));
  if (w.opens_filling || (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    // Good for one map only: if the window is later restored, hidden and shown again, it is fitted
    // like the others.
    w.opens_filling = false;
    return;
  }
  // The frame, title bar included, is what must stay within reach.
  GdkRectangle f;
  gdk_window_get_frame_extents(gdk, &f);
  const Rect frame{f.x, f.y, f.width, f.height};
  const auto area = work_area_for(frame);
  if (!area) return;
  const Rect placed = fit_inside(frame, *area);
  // A frame that already fits is not touched, so no needless move or resize event follows.
  if (placed == frame) return;
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  if (placed.width != frame.width || placed.height != frame.height) {
    // GTK sizes the content without the frame, so the content gives up what the frame has to lose.
    // If a frame of 1000 by 700 around content of 1000 by 670 must become 800 by 600, the content
    // becomes 800 by 570 and the 30 pixels of title bar are kept.
    gtk_window_resize(w.window, std::max(1, width - (frame.width - placed.width)),
                      std::max(1, height - (frame.height - placed.height)));
  }
  // With the default gravity a window's position is that of its frame's top-left corner.
  gtk_window_move(w.window, placed.x, placed.y);
}

WindowHost::Result<void> DesktopShell::create_windows() {
  return impl_->on_loop<void>([this]() -> Result<void> {
    for (const auto& spec : kWindowSpecs) {
      // Windows that exist are skipped, so a repeated call creates just the missing ones. The
      // first failure ends the loop and leaves the windows made before it in place.
      if (impl_->find(spec.label)) continue;
      if (auto r = impl_->create_window(spec); !r) return r;
    }
    return {};
  });
}

std::vector<std::string> DesktopShell::window_labels() {
  auto r = impl_->on_loop<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto& w : impl_->windows) out.push_back(w->label);
    return out;
  });
  // A failed loop call gives an empty list, which looks the same to the caller as having no
  // windows.
  return r ? *r : std::vector<std::string>{};
}

WindowHost::Result<bool> DesktopShell::is_visible(std::string_view label) {
  return with_window<bool>(*impl_, label, [](Window* w) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(w->window)) != 0;
  });
}

WindowHost::Result<bool> DesktopShell::is_minimized(std::string_view label) {
  return with_window<bool>(*impl_, label, [](Window* w) -> Result<bool> {
    // Reads the flags from the last state event, so a change shows here only once GTK has reported
    // it.
    return (w->flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

WindowHost::Result<bool> DesktopShell::is_fullscreen(std::string_view label) {
  return with_window<bool>(*impl_, label, [](Window* w) -> Result<bool> {
    return (w->flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

WindowHost::Result<void> DesktopShell::show(std::string_view label) {
  return with_window<void>(*impl_, label, [](Window* w) -> Result<void> {
    // The show signal leads to on_visibility, which records and announces the change; nothing more
    // is needed here. Hiding works the same way.
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
  });
}

WindowHost::Result<void> DesktopShell::hide(std::string_view label) {
  return with_window<void>(*impl_, label, [](Window* w) -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(w->window));
    return {};
  });
}

WindowHost::Result<void> DesktopShell::unminimize(std::string_view label) {
  return with_window<void>(*impl_, label, [](Window* w) -> Result<void> {
    gtk_window_deiconify(w->window);
    return {};
  });
}

WindowHost::Result<void> DesktopShell::set_focus(std::string_view label) {
  return with_window<void>(*impl_, label, [](Window* w) -> Result<void> {
    gtk_window_present(w->window);
    // Presenting raises the window; the keyboard focus must also go to the view for key presses to
    // reach the page.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  });
}

WindowHost::Result<void> DesktopShell::set_fullscreen(std::string_view label, bool fullscreen) {
  return impl_->on_loop<void>([this, label = std::string(label), fullscreen]() -> Result<void> {
    Window* w = impl_->find(label);
    if (w == nullptr) return std::unexpected(not_found(label));
    if (fullscreen) {
      gtk_window_fullscreen(w->window);
      // The flag is set without waiting for the state event, so is_fullscreen answers with the new
      // state at once and remember does not take the screen's size for the normal one. The event
      // later overwrites it with the real state.
      w->flags = GdkWindowState(w->flags | GDK_WINDOW_STATE_FULLSCREEN);
    } else {
      gtk_window_unfullscreen(w->window);
      w->flags = GdkWindowState(w->flags & ~GDK_WINDOW_STATE_FULLSCREEN);
    }
    return {};
  });
}

WindowHost::Result<void> DesktopShell::set_always_on_top(std::string_view label, bool on_top) {
  return impl_->on_loop<void>([this, label = std::string(label), on_top]() -> Result<void> {
    Window* w = impl_->find(label);
    if (w == nullptr) return std::unexpected(not_found(label));
    gtk_window_set_keep_above(w->window, on_top ? TRUE : FALSE);
    return {};
  });
}

WindowHost::Result<Position> DesktopShell::outer_position(std::string_view label) {
  return with_window<Position>(*impl_, label, [](Window* w) -> Result<Position> {
    int x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    // GTK answers in logical pixels and WindowHost deals in device pixels: at a scale of 2, (100,
    // 50) is returned as (200, 100).
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    return Position{x * scale, y * scale};
  });
}

WindowHost::Result<Size> DesktopShell::outer_size(std::string_view label) {
  return with_window<Size>(*impl_, label, [](Window* w) -> Result<Size> {
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    return Size{static_cast<std::uint32_t>(std::max(0, width * scale)),
                static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

WindowHost::Result<void> DesktopShell::set_position(std::string_view label, Position position) {
  return impl_->on_loop<void>([this, label = std::string(label), position]() -> Result<void> {
    Window* w = impl_->find(label);
    if (w == nullptr) return std::unexpected(not_found(label));
    // The reverse of outer_position. Integer division drops the remainder, so at a scale of 2 an x
    // of 101 moves the window to 50. The lower bound of 1 rules out a division by zero.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
    gtk_window_move(w->window, position.x / scale, position.y / scale);
    return {};
  });
}

WindowHost::Result<void> DesktopShell::destroy(std::string_view label) {
  return with_window<void>(*impl_, label, [](Window* w) -> Result<void> {
    // Skips the delete-event, so on_delete has no say. The destroy signal frees the Window during
    // this call, and w must not be used after it.
    gtk_widget_destroy(GTK_WIDGET(w->window));
    return {};
  });
}

std::optional<WorkArea> DesktopShell::current_monitor(std::string_view label) {
  auto r = with_window<std::optional<WorkArea>>(
      *impl_, label, [](Window* w) -> Result<std::optional<WorkArea>> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
        GdkDisplay* display = gdk_display_get_default();
        // A window that has not been realized has no GdkWindow and so no monitor yet. The caller
        // gets an empty value, as it does for an unknown label.
        if (gdk == nullptr || display == nullptr) return std::optional<WorkArea>{};
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (monitor == nullptr) return std::optional<WorkArea>{};
        return std::optional<WorkArea>{work_area_of(monitor)};
      });
  return r ? *r : std::nullopt;
}

std::optional<WorkArea> DesktopShell::primary_monitor() {
  auto r = impl_->on_loop<std::optional<WorkArea>>([]() -> Result<std::optional<WorkArea>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::optional<WorkArea>{};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may have no primary monitor set; the first one then takes its place.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) return std::optional<WorkArea>{};
    return std::optional<WorkArea>{work_area_of(monitor)};
  });
  return r ? *r : std::nullopt;
}

}  // namespace orv::shell::desktop
