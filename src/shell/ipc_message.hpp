#pragma once
// The texts of the command channel: request bodies and socket messages in, answers and events
// out.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/shell/call.hpp"
#include "core/shell/reply.hpp"

namespace orv::shell {

// A request body as the arguments document: an empty body counts as JSON null. The error is
// "invalid JSON body: <reader's text>".
std::expected<json::Document, std::string> parse_json_body(std::string_view text);

// {"id":N,"cmd":"name","args":{...},"raw":"<base64>","headers":{...}}: id any JSON value
// (echoed back as sent), cmd a string, args optional (absent means null); raw, when present,
// is a bytes body that replaces args, and headers an object of strings, as an HTTP call's.
struct IpcRequest {
  nlohmann::ordered_json id;
  std::string cmd;
  json::Document doc;
  const json::Value* args = nullptr;  // into doc, or null when absent
  std::optional<std::string> raw;
  Headers headers;  // names lower-cased
};
struct IpcFault {
  nlohmann::ordered_json id;  // null when the message had no readable id
  std::string text;
};
std::expected<IpcRequest, IpcFault> parse_ipc_request(std::string_view text);

// The body a message delivers: its raw bytes when it has them, else its args.
Body message_body(json::Document doc, const json::Value* args, std::optional<std::string> raw);

// Reads the optional "raw" and "headers" members of a message object. The errors are
// "invalid message: `raw` must be base64 text" and
// "invalid message: `headers` must be an object of strings".
std::expected<void, std::string> read_raw_and_headers(const json::Value& message,
                                                      std::optional<std::string>& raw,
                                                      Headers& headers);

// Standard base64 (padding and line breaks accepted); none when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

// {"id":N,"ok":...} or {"id":N,"error":"..."}; a result of raw bytes (a JSON binary value) goes
// as {"id":N,"raw":"<base64>"}, which the page turns back into a byte buffer.
std::string ipc_answer_text(const nlohmann::ordered_json& id, const Answer& answer);
// {"ok":...}, {"raw":"<base64>"} or {"error":"..."}
std::string http_answer_text(const Answer& answer);
// {"event":"name","payload":...}
std::string ipc_event_text(std::string_view event, const nlohmann::ordered_json& payload);

// Compact JSON text that never fails: ill-formed UTF-8 in strings becomes U+FFFD.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace orv::shell
