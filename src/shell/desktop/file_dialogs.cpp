/*
 * Turns the JSON options a page passes for a native dialog into plain structs, and the paths the
 * user chose back into JSON. The readers check one option after another and stop at the first bad
 * one with an error text. Their helpers write into variables that already hold the defaults, so an
 * absent option needs no handling of its own.
 */
#include "shell/desktop/file_dialogs.hpp"

#include <fmt/format.h>

namespace orv::shell::desktop {

namespace {

using nlohmann::ordered_json;

std::string wrong_type(std::string_view key, std::string_view expected) {
  return fmt::format("dialog option `{}` must be {}", key, expected);
}

// Reads an optional string member into `out`; false (with `error` set) for a wrong type.
bool read_string(const ordered_json& args, const char* key, std::string& out, std::string& error) {
  auto it = args.find(key);
  // A JSON null counts as absent: `out` keeps what the caller put there, so the caller's default
  // stands.
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = wrong_type(key, "text");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool read_bool(const ordered_json& args, const char* key, bool& out, std::string& error) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_boolean()) {
    error = wrong_type(key, "true or false");
    return false;
  }
  out = it->get<bool>();
  return true;
}

}  // namespace

std::expected<FileDialogOptions, std::string> read_file_dialog_options(const ordered_json& args,
                                                                       bool save) {
  FileDialogOptions o;
  o.save = save;
  if (args.is_null()) return o;
  if (!args.is_object()) return std::unexpected("dialog options must be an object");
  std::string error;
  if (!read_string(args, "title", o.title, error) ||
      !read_string(args, "defaultPath", o.default_path, error)) {
    return std::unexpected(error);
  }
  // For a save dialog these two keys are not looked at, so both flags stay false and
  // file_dialog_answer gives a single path.
  if (!save && (!read_bool(args, "directory", o.directory, error) ||
                !read_bool(args, "multiple", o.multiple, error))) {
    return std::unexpected(error);
  }
  auto filters = args.find("filters");
  if (filters != args.end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected(wrong_type("filters", "a list"));
    for (const auto& f : *filters) {
      // One text serves for the faults inside a filter, so the error from read_string, which would
      // name only `name`, is dropped.
      const std::string bad = wrong_type("filters", "a list of {name, extensions}");
      if (!f.is_object()) return std::unexpected(bad);
      FileFilter filter;
      if (!read_string(f, "name", filter.name, error)) return std::unexpected(bad);
      auto ext = f.find("extensions");
      // Unlike the name, the extensions are required: {"name": "CSV"} is refused, while an empty
      // list passes.
      if (ext == f.end() || !ext->is_array()) return std::unexpected(bad);
      for (const auto& e : *ext) {
        if (!e.is_string() || e.get<std::string>().empty()) return std::unexpected(bad);
        filter.extensions.push_back(e.get<std::string>());
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

std::expected<MessageDialogOptions, std::string> read_message_dialog_options(
    const ordered_json& args) {
  MessageDialogOptions o;
  // Null is refused here, though the file dialogs take it as "all defaults".
  if (!args.is_object()) return std::unexpected("dialog options must be an object");
  std::string error;
  // Starting from the default words sends absent keys through the same comparisons below. The
  // match is exact, so "Info" or an empty text is refused.
  std::string kind = "info";
  std::string buttons = "ok";
  if (!read_string(args, "message", o.message, error) ||
      !read_string(args, "title", o.title, error) || !read_string(args, "kind", kind, error) ||
      !read_string(args, "buttons", buttons, error)) {
    return std::unexpected(error);
  }
  if (kind == "info") {
    o.kind = MessageKind::info;
  } else if (kind == "warning") {
    o.kind = MessageKind::warning;
  } else if (kind == "error") {
    o.kind = MessageKind::error;
  } else {
    return std::unexpected(wrong_type("kind", "\"info\", \"warning\" or \"error\""));
  }
  if (buttons == "ok") {
    o.buttons = MessageButtons::ok;
  } else if (buttons == "ok_cancel") {
    o.buttons = MessageButtons::ok_cancel;
  } else if (buttons == "yes_no") {
    o.buttons = MessageButtons::yes_no;
  } else {
    return std::unexpected(wrong_type("buttons", "\"ok\", \"ok_cancel\" or \"yes_no\""));
  }
  return o;
}

ordered_json file_dialog_answer(const FileDialogOptions& options,
                                const std::vector<std::string>& chosen) {
  if (chosen.empty()) return nullptr;
  // With `multiple` set, a single choice still gives a list: "/a" is answered as ["/a"].
  if (options.multiple) return ordered_json(chosen);
  return chosen.front();
}

}  // namespace orv::shell::desktop
