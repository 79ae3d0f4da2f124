#pragma once
// The native dialogs a page may open: choose files or a folder to open, choose where to save,
// and a message box. Options arrive as the page's JSON object:
//   open:    {"title", "defaultPath", "directory": bool, "multiple": bool,
//             "filters": [{"name", "extensions": ["csv", ...]}]}
//   save:    {"title", "defaultPath", "filters"}
//   message: {"message", "title", "kind": "info"|"warning"|"error",
//             "buttons": "ok"|"ok_cancel"|"yes_no"}
// Every key is optional; a key of the wrong type is an error naming it.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orv::shell::desktop {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  bool save = false;
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
};

std::expected<FileDialogOptions, std::string> read_file_dialog_options(
    const nlohmann::ordered_json& args, bool save);
std::expected<MessageDialogOptions, std::string> read_message_dialog_options(
    const nlohmann::ordered_json& args);

// The page's answer: null when cancelled, the path, or (multiple) the list of paths.
nlohmann::ordered_json file_dialog_answer(const FileDialogOptions& options,
                                          const std::vector<std::string>& chosen);

}  // namespace orv::shell::desktop
