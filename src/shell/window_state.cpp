/*
 * Turns window states into JSON text and back, and keeps the set for one run in memory. Loading
 * goes from file text through the parser into the map, dropping excluded labels on the way; saving
 * serialises the whole map and replaces the file. Single records are validated all or nothing, so
 * one bad record costs only its own window. The dirty flag links the two directions: a differing
 * state raises it, and a load or a successful save lowers it.
 */
#include "shell/window_state.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/log.hpp"

namespace orv::shell {

namespace {

using nlohmann::ordered_json;

// None for a missing key, a non-integer such as 300.0, or a value that does not fit T. The library
// keeps unsigned and signed integers apart, hence the two branches: -5 read as uint32 takes the
// signed one and fails against the minimum of 0.
template <typename T>
std::optional<T> integer_field(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  // Compare in the widest types so a huge value never wraps into range.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(v);
}

std::optional<bool> bool_field(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowState> read_record(const ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  auto x = integer_field<std::int32_t>(record, "x");
  auto y = integer_field<std::int32_t>(record, "y");
  auto width = integer_field<std::uint32_t>(record, "width");
  auto height = integer_field<std::uint32_t>(record, "height");
  auto maximized = bool_field(record, "maximized");
  auto visible = bool_field(record, "visible");
  auto decorated = bool_field(record, "decorated");
  auto fullscreen = bool_field(record, "fullscreen");
  // No field falls back to a default, so a record lacking just "decorated" is refused as a whole.
  if (!x || !y || !width || !height || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  if (*width == 0 || *height == 0) return std::nullopt;
  return WindowState{*x, *y, *width, *height, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

std::string window_states_json(const WindowStates& states) {
  ordered_json doc = ordered_json::object();
  for (const auto& [label, s] : states) {
    ordered_json r;
    r["x"] = s.x;
    r["y"] = s.y;
    r["width"] = s.width;
    r["height"] = s.height;
    r["maximized"] = s.maximized;
    r["visible"] = s.visible;
    r["decorated"] = s.decorated;
    r["fullscreen"] = s.fullscreen;
    doc[label] = std::move(r);
  }
  // The replace handler substitutes invalid UTF-8 in a label; the default handler would throw from
  // here.
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::expected<ParsedWindowStates, std::string> parse_window_states(std::string_view text) {
  // With exceptions turned off, bad syntax comes back as a discarded value, which has to be tested
  // before anything else.
  ordered_json doc = ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("not valid JSON");
  if (!doc.is_object()) return std::unexpected("not a JSON object");
  ParsedWindowStates out;
  for (const auto& [label, record] : doc.items()) {
    if (auto s = read_record(record)) {
      out.states.insert_or_assign(label, *s);
    } else {
      out.skipped.push_back(label);
    }
  }
  return out;
}

WindowStateStore::WindowStateStore(std::filesystem::path file,
                                   std::set<std::string, std::less<>> excluded)
    : file_(std::move(file)), excluded_(std::move(excluded)) {}

void WindowStateStore::load() {
  // Cleared before the file is touched, so every early return below leaves an empty, unchanged
  // store and not the states of an earlier load.
  states_.clear();
  dirty_ = false;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  auto text = read_file(file_);
  if (!text) {
    orv::logf("window-state", "cannot read {}: {}", file_.string(), text.error());
    return;
  }
  auto parsed = parse_window_states(*text);
  if (!parsed) {
    orv::logf("window-state", "ignoring {}: {}", file_.string(), parsed.error());
    return;
  }
  for (const auto& label : parsed->skipped) {
    orv::logf("window-state", "ignoring the unusable state of window \"{}\"", label);
  }
  // Excluded labels are filtered here as well as in put, so a file that holds one loses it at the
  // next save.
  for (auto& [label, s] : parsed->states) {
    if (remembers(label)) states_.insert_or_assign(label, s);
  }
}

std::expected<void, std::string> WindowStateStore::save() {
  auto r = write_file_atomic(file_, window_states_json(states_));
  // A failed write leaves the flag up, so the states still count as unsaved.
  if (r) dirty_ = false;
  return r;
}

bool WindowStateStore::remembers(std::string_view label) const {
  return !excluded_.contains(label);
}

std::optional<WindowState> WindowStateStore::get(std::string_view label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::put(std::string_view label, const WindowState& state) {
  if (!remembers(label)) return;
  auto it = states_.find(label);
  if (it != states_.end()) {
    // An equal state returns before the flag is raised, so repeated reports of an unmoved window
    // cause no need to save.
    if (it->second == state) return;
    it->second = state;
  } else {
    states_.emplace(std::string(label), state);
  }
  dirty_ = true;
}

}  // namespace orv::shell
