#include "shell/ipc_message.hpp"

#include <fmt/format.h>

#include "core/json/any.hpp"

namespace orv::shell {

std::expected<json::Document, std::string> parse_json_body(std::string_view text) {
  auto doc = json::parse(text.empty() ? std::string_view("null") : text);
  if (!doc) return std::unexpected("invalid JSON body: " + doc.error().text());
  return std::move(*doc);
}

std::expected<IpcRequest, IpcFault> parse_ipc_request(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(IpcFault{nullptr, "invalid message: " + doc.error().text()});
  const json::Value& root = doc->root();
  if (!root.is_object()) {
    return std::unexpected(IpcFault{nullptr, "invalid message: expected a JSON object"});
  }
  IpcRequest req;
  if (const json::Value* id = root.find("id")) req.id = json::to_ordered_nlohmann(*id);
  const json::Value* cmd = root.find("cmd");
  if (!cmd || !cmd->is_string()) {
    return std::unexpected(IpcFault{req.id, "invalid message: `cmd` must be a string"});
  }
  req.cmd = std::string(cmd->as_string());
  req.args = root.find("args");
  req.doc = std::move(*doc);  // values stay where they are
  return req;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ipc_answer_text(const nlohmann::ordered_json& id, const Answer& answer) {
  nlohmann::ordered_json out;
  out["id"] = id;
  out[answer.ok ? "ok" : "error"] = answer.value;
  return dump_json(out);
}

std::string http_answer_text(const Answer& answer) {
  nlohmann::ordered_json out;
  out[answer.ok ? "ok" : "error"] = answer.value;
  return dump_json(out);
}

std::string ipc_event_text(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json out;
  out["event"] = event;
  out["payload"] = payload;
  return dump_json(out);
}

}  // namespace orv::shell
