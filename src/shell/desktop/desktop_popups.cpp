// Windows that pages open: window.open, and links that ask for a new window. The interface
// opens one for its printable report: an empty page the opener writes the report into and asks
// to print. Such a page gets a top-level window of its own whose web view is related to the
// opener's (the same web process, so the opener reaches its document). It may show only what
// the interface's pages may: its own pages and the empty page.
#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/desktop/desktop_impl.hpp"
#include "shell/window_placement.hpp"

namespace orv::shell::desktop {

namespace {

constexpr std::string_view kLog = "desktop";
// When the page names no size: a portrait page that fits a report.
constexpr int kDefaultWidth = 820;
constexpr int kDefaultHeight = 900;

// What a page may open in a window of its own: an empty page it fills itself, or a page of
// the interface. Web pages elsewhere go to the system browser through the interface's command.
bool may_open(const char* uri) {
  if (uri == nullptr || *uri == '\0') return true;
  const std::string_view u(uri);
  return u == "about:blank" || u.starts_with(std::string(kAppOrigin) + "/");
}

void on_popup_destroy(GtkWidget*, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  p->shell->forget_popup(p);
}

void on_popup_close(WebKitWebView*, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  gtk_widget_destroy(GTK_WIDGET(p->window));
}

void on_popup_title(GObject*, GParamSpec*, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  const char* title = webkit_web_view_get_title(p->view);
  gtk_window_set_title(p->window, title != nullptr && *title != '\0' ? title : "Orvella");
}

// The window comes up once the page is ready, at the size it asked for, over the opener and
// inside the opener's monitor.
void on_popup_ready(WebKitWebView* view, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
  GdkRectangle asked{0, 0, 0, 0};
  webkit_window_properties_get_geometry(props, &asked);
  const int width = asked.width > 0 ? asked.width : kDefaultWidth;
  const int height = asked.height > 0 ? asked.height : kDefaultHeight;

  GdkDisplay* display = gdk_display_get_default();
  GtkWindow* opener = gtk_window_get_transient_for(p->window);
  GdkWindow* opener_gdk = opener ? gtk_widget_get_window(GTK_WIDGET(opener)) : nullptr;
  GdkMonitor* monitor = nullptr;
  if (display != nullptr) {
    monitor = opener_gdk ? gdk_display_get_monitor_at_window(display, opener_gdk)
                         : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
  }
  if (monitor != nullptr) {
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    const Rect area{r.x, r.y, r.width, r.height};
    // Centred on the work area unless the page asked for a place.
    const Rect wanted{asked.width > 0 ? asked.x : r.x + (r.width - width) / 2,
                      asked.height > 0 ? asked.y : r.y + (r.height - height) / 2, width, height};
    const Rect placed = fit_inside(wanted, area);
    gtk_window_set_default_size(p->window, placed.width, placed.height);
    gtk_window_move(p->window, placed.x, placed.y);
  } else {
    gtk_window_set_default_size(p->window, width, height);
  }
  // A report is a window of its own, not a dialog of the console: it is not kept above it.
  gtk_window_set_transient_for(p->window, nullptr);
  gtk_widget_show_all(GTK_WIDGET(p->window));
  gtk_window_present(p->window);
}

}  // namespace

WebKitWebView* DesktopShell::Impl::open_popup(WebKitWebView* opener,
                                              WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (closing || !may_open(uri)) {
    orv::logf(kLog, "a page's new window for {} was not opened", uri ? uri : "(none)");
    return nullptr;  // the page's window.open answers null
  }
  auto p = std::make_unique<Popup>();
  p->shell = this;
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  if (view == nullptr) return nullptr;
  p->view = WEBKIT_WEB_VIEW(view);
  connect_page_handlers(p->view, false);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_popup_ready), p.get());
  g_signal_connect(view, "close", G_CALLBACK(on_popup_close), p.get());
  g_signal_connect(view, "notify::title", G_CALLBACK(on_popup_title), p.get());

  p->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(p->window, "Orvella");
  // Remembered until it is shown, to find the opener's monitor.
  if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener)); GTK_IS_WINDOW(top)) {
    gtk_window_set_transient_for(p->window, GTK_WINDOW(top));
  }
  gtk_container_add(GTK_CONTAINER(p->window), view);
  g_signal_connect(p->window, "destroy", G_CALLBACK(on_popup_destroy), p.get());
  WebKitWebView* out = p->view;
  popups.push_back(std::move(p));
  return out;
}

void DesktopShell::Impl::forget_popup(Popup* p) {
  std::erase_if(popups, [p](const std::unique_ptr<Popup>& q) { return q.get() == p; });
}

void DesktopShell::Impl::destroy_popups() {
  while (!popups.empty()) gtk_widget_destroy(GTK_WIDGET(popups.back()->window));
}

}  // namespace orv::shell::desktop
