// The shell's own operations that pages use through window.__ORVELLA__: window queries and
// control, events between pages, native dialogs, exit and relaunch, application information.
#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include "core/log.hpp"
#include "shell/desktop/desktop_impl.hpp"
#include "shell/desktop/file_dialogs.hpp"
#include "shell/ipc_message.hpp"
#include "shell/single_instance.hpp"

// Carries out the operation a page asked for and sends the result back through its PageReply.
// shell_op takes socket messages aside first and passes them to the invoke handler; the rest must
// pass the per-window permission check and then run down a chain of name comparisons, where the
// first match answers and returns. Dialogs are the exception: they hand the reply to a GTK
// response handler, which answers when the user is done. Exit and relaunch answer first and then
// close the main window. The code calls GTK directly, so it belongs on the event-loop thread.
extern char** environ;

namespace orv::shell::desktop {

namespace {

using nlohmann::ordered_json;
constexpr std::string_view kLog = "desktop";

void answer(const std::shared_ptr<PageReply>& reply, const ordered_json& value) {
  PageReply::send(reply, ok_text(value));
}
void refuse(const std::shared_ptr<PageReply>& reply, std::string_view text) {
  PageReply::send(reply, error_text(text));
}

// Turns a window call's result into an answer: a failure becomes {"error": text}, success without
// a value {"ok": null}, and otherwise {"ok": value}. The choice is made at compile time because a
// void result has nothing to convert to JSON.
template <typename T>
void answer(const std::shared_ptr<PageReply>& reply, const WindowHost::Result<T>& r) {
  if (!r) {
    refuse(reply, r.error());
  } else if constexpr (std::is_void_v<T>) {
    answer(reply, ordered_json(nullptr));
  } else {
    answer(reply, ordered_json(*r));
  }
}

ordered_json size_json(int width, int height) {
  ordered_json j;
  j["width"] = width;
  j["height"] = height;
  return j;
}

ordered_json position_json(int x, int y) {
  ordered_json j;
  j["x"] = x;
  j["y"] = y;
  return j;
}

// Falls back when the arguments are not an object, the key is missing or its value is not a
// string. An empty string that is present is returned as it is, not replaced by the fallback.
std::string text_arg(const ordered_json& args, const char* key, std::string fallback = {}) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// What must outlive open_file_dialog until the user responds. It travels through GTK as a raw
// pointer, and the response handler owns and frees it.
struct DialogCall {
  FileDialogOptions options;
  std::shared_ptr<PageReply> reply;
};

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  std::vector<std::string> chosen;
  // Any other response, such as cancelling or closing the dialog, leaves the list empty, and the
  // page is still answered.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // GTK hands over both the names and the list, so each name is freed after copying and the list
    // nodes afterwards.
    for (GSList* f = files; f != nullptr; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  answer(call->reply, file_dialog_answer(call->options, chosen));
  // A native dialog is not a widget that a parent would own; this drops the reference taken when
  // it was created.
  g_object_unref(dialog);
}

void open_file_dialog(GtkWindow* parent, FileDialogOptions options,
                      std::shared_ptr<PageReply> reply) {
  const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  // May point into options.title, so options must not be moved before the dialog has been created
  // with it.
  const char* title = !options.title.empty() ? options.title.c_str()
                      : options.save         ? "Save"
                                             : "Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title, parent, action, options.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // "png" becomes "*.png". A lone "*" is passed unchanged, since "*.*" would leave out names
      // without a dot.
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  if (!options.default_path.empty()) {
    const std::filesystem::path p(options.default_path);
    // The error_code overloads report a missing or unreadable path as "not a directory" instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // For a path that is not a directory, the dialog starts in its parent if that exists. Saving
      // to /home/u/a.txt opens /home/u with "a.txt" filled in; an open dialog uses only the
      // folder.
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      }
      if (options.save && p.has_filename()) {
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Moved only now, after the title, filters and path have been read from options.
  auto* call = new DialogCall{std::move(options), std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<PageReply>> reply(static_cast<std::shared_ptr<PageReply>*>(data));
  // Dismissing the dialog by other means than OK or Yes answers false, even when OK is the only
  // button.
  answer(*reply, ordered_json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
  // A GtkDialog stays up after its response, so it has to be destroyed here.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void open_message_dialog(GtkWindow* parent, const MessageDialogOptions& o,
                         std::shared_ptr<PageReply> reply) {
  const GtkMessageType type = o.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : o.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = o.buttons == MessageButtons::yes_no      ? GTK_BUTTONS_YES_NO
                                 : o.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_OK;
  // The message goes in as an argument to "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
      "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  // The signal carries only a raw pointer, so the shared reply is wrapped in a heap object, which
  // on_message_response frees.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new std::shared_ptr<PageReply>(std::move(reply)));
  gtk_widget_show(dialog);
}

}  // namespace

void DesktopShell::Impl::shell_op(Window& from, std::string_view op, const ordered_json& args,
                                  std::shared_ptr<PageReply> reply) {
  // A bridge page's socket message, carried over this channel: answered in the socket's form.
  if (op == "socket") {
    if (!args.is_string()) {
      refuse(reply, "invalid message: expected the socket message as text");
      return;
    }
    auto request = parse_ipc_request(args.get<std::string>());
    if (!request) {
      // Sent as a success of this channel whose value is the socket's own failure text, so the
      // page can match it by id. The non-text case above has no id to answer to and is refused
      // outright.
      answer(reply, ordered_json(
                        ipc_answer_text(request.error().id, Answer{false, request.error().text})));
      return;
    }
    Call call;
    call.name = std::move(request->cmd);
    call.body = message_body(std::move(request->doc), request->args, std::move(request->raw));
    call.headers = std::move(request->headers);
    call.window = from.label;
    // Uses call.name because request->cmd has already been moved from. The callback may run on
    // another thread, which PageReply::send allows.
    call.reply = Reply(call.name, [reply, id = std::move(request->id)](Answer a) {
      PageReply::send(reply, ok_text(ordered_json(ipc_answer_text(id, a))));
    });
    deliver_call(invoke_handler, std::move(call));
    return;
  }

  // Judges the window that asks, not the one named in the arguments.
  if (!shell_op_allowed(from.label, op)) {
    refuse(reply, fmt::format("{} is not allowed in the \"{}\" window", op, from.label));
    return;
  }
  // Without a "label" the operation applies to the calling window itself.
  const std::string target = text_arg(args, "label", from.label);

  if (op == "app.name") return answer(reply, ordered_json(kProductName));
  if (op == "app.version") return answer(reply, ordered_json(kVersion));
  if (op == "app.identifier") return answer(reply, ordered_json(kIdentifier));
  if (op == "app.shell_version") {
    return answer(
        reply, ordered_json(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                                        webkit_get_minor_version(), webkit_get_micro_version())));
  }

  if (op == "event.emit" || op == "event.emit_to") {
    const std::string event = text_arg(args, "event");
    // Covers a missing name and one that is not a string as well, since text_arg returns an empty
    // text for both.
    if (event.empty()) return refuse(reply, "an event needs a name");
    ordered_json payload =
        args.is_object() && args.contains("payload") ? args["payload"] : ordered_json(nullptr);
    if (op == "event.emit") {
      self->emit(event, payload);
    } else {
      self->emit_to(text_arg(args, "target"), event, payload);
    }
    return answer(reply, ordered_json(nullptr));
  }

  if (op == "window.list") return answer(reply, ordered_json(self->window_labels()));
  if (op == "window.show") return answer(reply, self->show(target));
  if (op == "window.hide") return answer(reply, self->hide(target));
  if (op == "window.unminimize") return answer(reply, self->unminimize(target));
  if (op == "window.set_focus") return answer(reply, self->set_focus(target));
  if (op == "window.is_visible") return answer(reply, self->is_visible(target));
  if (op == "window.is_minimized") return answer(reply, self->is_minimized(target));
  if (op == "window.is_fullscreen") return answer(reply, self->is_fullscreen(target));

  // The remaining window operations read or change the GTK window directly, so it has to be found
  // first.
  if (op.starts_with("window.")) {
    Window* w = find(target);
    if (w == nullptr) return refuse(reply, fmt::format("window not found: {}", target));
    GtkWindow* gw = w->window;
    // GTK measures in logical pixels while pages are given device pixels: a view of 800 by 600 at
    // scale 2 is reported as 1600 by 1200.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    int a = 0, b = 0;
    if (op == "window.is_maximized") {
      return answer(reply, ordered_json((w->flags & GDK_WINDOW_STATE_MAXIMIZED) != 0));
    }
    if (op == "window.is_focused")
      return answer(reply, ordered_json(gtk_window_is_active(gw) != 0));
    if (op == "window.is_decorated") {
      return answer(reply, ordered_json(gtk_window_get_decorated(gw) != 0));
    }
    if (op == "window.is_resizable") {
      return answer(reply, ordered_json(gtk_window_get_resizable(gw) != 0));
    }
    if (op == "window.title") {
      // GTK returns null for a window whose title was never set, which cannot be turned into a
      // JSON string.
      const char* title = gtk_window_get_title(gw);
      return answer(reply, ordered_json(title ? title : ""));
    }
    if (op == "window.scale_factor") return answer(reply, ordered_json(scale));
    if (op == "window.inner_size") {
      GtkAllocation alloc;
      gtk_widget_get_allocation(GTK_WIDGET(w->view), &alloc);
      return answer(reply, size_json(alloc.width * scale, alloc.height * scale));
    }
    if (op == "window.outer_size") {
      gtk_window_get_size(gw, &a, &b);
      return answer(reply, size_json(a * scale, b * scale));
    }
    if (op == "window.inner_position" || op == "window.outer_position") {
      gtk_window_get_position(gw, &a, &b);
      return answer(reply, position_json(a * scale, b * scale));
    }
    if (op == "window.toggle_maximize") {
      // The flags hold the last state the window system reported; the request below takes effect
      // later and does not change them itself.
      if (w->flags & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(gw);
      } else {
        gtk_window_maximize(gw);
      }
      return answer(reply, ordered_json(nullptr));
    }
  }

  if (op == "dialog.open" || op == "dialog.save") {
    auto options = read_file_dialog_options(args, op == "dialog.save");
    // The reply is still held here, so bad options can be refused; past this point it belongs to
    // the dialog.
    if (!options) return refuse(reply, options.error());
    open_file_dialog(from.window, std::move(*options), std::move(reply));
    return;
  }
  if (op == "dialog.message") {
    auto options = read_message_dialog_options(args);
    if (!options) return refuse(reply, options.error());
    open_message_dialog(from.window, *options, std::move(reply));
    return;
  }

  if (op == "process.exit") {
    int code = 0;
    // A missing code, a text or a fraction such as 1.5 leaves the exit code at 0.
    if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
      code = args["code"].get<int>();
    }
    // Answered before the closing starts, because the page that waits for it goes away with its
    // window.
    answer(reply, ordered_json(nullptr));
    close_main(code);
    // Looked up only after close_main has run, and skipped if the window is no longer there.
    if (Window* main = find("main")) gtk_widget_destroy(GTK_WIDGET(main->window));
    return;
  }
  if (op == "process.relaunch") {
    answer(reply, ordered_json(nullptr));
    relaunch();
    return;
  }
  // Only the main window gets this far; the others have already been refused by the permission
  // check.
  if (op.starts_with("updater.")) {
    return refuse(reply, "updates are not available in this build");
  }
  // Catches an operation that passed the check but has no branch above, so the page's promise is
  // still settled.
  refuse(reply, fmt::format("{} is not allowed in the \"{}\" window", op, from.label));
}

void DesktopShell::Impl::relaunch() {
  if (options.argv.empty()) {
    orv::log_line(kLog, "cannot relaunch: the command line is unknown");
    return;
  }
  // The new process waits for this one's single-instance lock instead of handing over to it.
  std::vector<std::string> env_text;
  // Drops an inherited marker before adding a fresh one, as a process that was itself relaunched
  // may carry it. Comparing up to the "=" keeps variables whose names merely begin the same way.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kRelaunchEnv) + "="))
      env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kRelaunchEnv) + "=1");
  std::vector<char*> env;
  // Collected in a second pass, once env_text is complete: growing that vector could move its
  // strings and leave these pointers dangling. The null added afterwards ends the array, as
  // posix_spawn requires.
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = options.argv;
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // /proc/self/exe starts the running program's own binary whatever argv[0], the search path or
  // the working directory say. The error comes back as the return value, not in errno.
  const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data());
  if (rc != 0) {
    orv::logf(kLog, "cannot relaunch: {}", std::error_code(rc, std::generic_category()).message());
    return;
  }
  // Reached only once the new process has been started; after a failed start this one keeps
  // running.
  close_main(0);
  if (Window* main = find("main")) gtk_widget_destroy(GTK_WIDGET(main->window));
}

}  // namespace orv::shell::desktop
