/*
 * Translates between the text of the command channel and the values the shell works with. Incoming
 * text is parsed into a document, checked member by member and returned as a request or as a fault
 * carrying the id to answer. message_body then picks the body to deliver from the parts. Outgoing
 * answers and events are put together as strings around values written by dump_json, so their text
 * goes through one set of encoding rules.
 */
#include "shell/ipc_message.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/json/any.hpp"

namespace orv::shell {

std::expected<json::Document, std::string> parse_json_body(std::string_view text) {
  auto doc = json::parse(text.empty() ? std::string_view("null") : text);
  if (!doc) return std::unexpected("invalid JSON body: " + doc.error().text());
  return std::move(*doc);
}

std::expected<IpcRequest, IpcFault> parse_ipc_request(std::string_view text) {
  auto doc = json::parse(text);
  // No id has been read at this point, so the fault carries null.
  if (!doc) return std::unexpected(IpcFault{nullptr, "invalid message: " + doc.error().text()});
  const json::Value& root = doc->root();
  if (!root.is_object()) {
    return std::unexpected(IpcFault{nullptr, "invalid message: expected a JSON object"});
  }
  IpcRequest req;
  // Read before the other members, so that the later faults can echo it.
  if (const json::Value* id = root.find("id")) req.id = json::to_ordered_nlohmann(*id);
  const json::Value* cmd = root.find("cmd");
  if (!cmd || !cmd->is_string()) {
    return std::unexpected(IpcFault{req.id, "invalid message: `cmd` must be a string"});
  }
  req.cmd = std::string(cmd->as_string());
  // This points into the document's tree, so req.doc must be kept for as long as args is used.
  req.args = root.find("args");
  if (auto extras = read_raw_and_headers(root, req.raw, req.headers); !extras) {
    return std::unexpected(IpcFault{req.id, extras.error()});
  }
  req.doc = std::move(*doc);  // values stay where they are
  return req;
}

// args must point into the same doc that is passed here. With raw bytes present, both are ignored.
Body message_body(json::Document doc, const json::Value* args, std::optional<std::string> raw) {
  if (raw) return Body::from_bytes(std::move(*raw));
  return Body::from_json(std::move(doc), args);
}

std::expected<void, std::string> read_raw_and_headers(const json::Value& message,
                                                      std::optional<std::string>& raw,
                                                      Headers& headers) {
  // A null here is an error because it is not a string, whereas null headers count as absent.
  if (const json::Value* r = message.find("raw")) {
    if (!r->is_string()) return std::unexpected("invalid message: `raw` must be base64 text");
    auto bytes = decode_base64(r->as_string());
    if (!bytes) return std::unexpected("invalid message: `raw` must be base64 text");
    raw = std::move(*bytes);
  }
  if (const json::Value* h = message.find("headers"); h && !h->is_null()) {
    constexpr const char* kBadHeaders = "invalid message: `headers` must be an object of strings";
    if (!h->is_object()) return std::unexpected(kBadHeaders);
    for (const auto& member : h->members()) {
      if (!member.value.is_string()) return std::unexpected(kBadHeaders);
      // Entries are appended in the order of the members. Names that differ only in case stay
      // separate entries with the same lower-cased name.
      headers.emplace_back(ascii_lower(member.key()), std::string(member.value.as_string()));
    }
  }
  return {};
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Room for three bytes per started group of four characters: 10 characters give (2 + 1) * 3 = 9.
  // The surplus is cut off at the end.
  std::string out((text.size() / 4 + 1) * 3, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  EVP_DecodeInit(ctx);
  int n = 0;
  int total = 0;
  // The decoder returns 0 at the end of the data and 1 when more could follow; only a negative
  // result is an error.
  bool ok = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())) >= 0;
  total = n;
  if (ok) {
    // Fails when characters are left that do not fill a group: "QUJD" gives "ABC", but "QUJ" ends
    // here without a result.
    ok = EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n) == 1;
    total += n;
  }
  EVP_ENCODE_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  // With the library's default handler, ill-formed UTF-8 would throw instead.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The answer's member as text: "ok" with the result, "raw" with a binary result's bytes, or
// "error". The envelopes are written around the value's own text: a copy of a long result (a
// line of hundreds) into an envelope object cost more than writing it out.
std::string answer_member_text(const Answer& answer) {
  // The library would write a binary value as an object listing its bytes as numbers, so it is
  // turned into base64 text first.
  if (answer.ok && answer.value.is_binary()) {
    const auto& bytes = answer.value.get_binary();
    return "\"raw\":" + dump_json(base64_encode(std::span(bytes.data(), bytes.size())));
  }
  return (answer.ok ? "\"ok\":" : "\"error\":") + dump_json(answer.value);
}

}  // namespace

// The id 7 with the successful result true gives {"id":7,"ok":true}.
std::string ipc_answer_text(const nlohmann::ordered_json& id, const Answer& answer) {
  return "{\"id\":" + dump_json(id) + "," + answer_member_text(answer) + "}";
}

std::string http_answer_text(const Answer& answer) {
  return "{" + answer_member_text(answer) + "}";
}

std::string ipc_event_text(std::string_view event, const nlohmann::ordered_json& payload) {
  return "{\"event\":" + dump_json(event) + ",\"payload\":" + dump_json(payload) + "}";
}

}  // namespace orv::shell
