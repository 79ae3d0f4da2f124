#include "core/shell/call.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/shell/shell.hpp"
#include "core/text.hpp"

namespace orv::shell {

namespace {
const json::Value kNull{};
}

Body Body::from_json(json::Document doc) {
  Body b;
  b.doc_ = std::move(doc);
  b.value_ = &b.doc_.root();
  return b;
}

Body Body::from_json(json::Document doc, const json::Value* part) {
  Body b;
  b.doc_ = std::move(doc);  // values live in the document's storage, so `part` stays valid
  b.value_ = part;
  return b;
}

Body Body::from_bytes(std::string bytes) {
  Body b;
  b.raw_ = true;
  b.bytes_ = std::move(bytes);
  return b;
}

const json::Value& Body::json() const {
  return value_ ? *value_ : kNull;
}

const std::string* Call::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", echoed(name));
}

void deliver_call(const InvokeHandler& handler, Call&& call) {
  std::string name = call.name;
  try {
    if (handler && handler(std::move(call))) return;
  } catch (const std::exception& e) {
    orv::logf("shell", "delivering command {} failed: {}", name, e.what());
    call.reply.error(fmt::format("Command {} failed: {}", name, e.what()));
    return;
  } catch (...) {
    orv::logf("shell", "delivering command {} failed", name);
    call.reply.error(fmt::format("Command {} failed: unknown error", name));
    return;
  }
  // Not a command: the call is still ours to answer (the handler takes it by reference and
  // answers false only when it left it alone).
  call.reply.error(command_not_found_text(name));  // NOLINT(bugprone-use-after-move)
}

}  // namespace orv::shell
